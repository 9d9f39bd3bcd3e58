// Starts a child in a session of its own (as a browser may), notes its pid in
// <folder>/child.pid and keeps printing: only a cancel stops it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
const child = spawn('sleep', ['60'], { detached: true, stdio: 'ignore' });
fs.writeFileSync(path.join(process.argv[2], 'child.pid'), String(child.pid));
setInterval(() => process.stdout.write('tick\n'), 100);
