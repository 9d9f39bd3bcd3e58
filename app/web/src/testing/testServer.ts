// Page tests talk to a fixed server address of their own; in the window the
// address is the back end's, handed over by the shell (config/localConfig).
// Imported by a test file after its mocks, so it sees the mocked bridge.
import { setApiBaseUrl } from '@/config/localConfig'

export const TEST_SERVER_ORIGIN = 'http://127.0.0.1:8787'

setApiBaseUrl(TEST_SERVER_ORIGIN)
