// Waits until a condition of the code under test holds, checking again after
// every few milliseconds of other work. It sets no deadline of its own: on a
// busy machine a step may take far longer than usual, and a wait that never
// ends is ended by the test's own time-out (vite.config.ts).
export async function until(check: () => unknown): Promise<void> {
  while (!check()) await new Promise((resolve) => setTimeout(resolve, 5))
}
