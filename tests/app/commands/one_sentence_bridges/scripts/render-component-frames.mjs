// A stand-in for the component script: COMPONENT_MODE "stdout" prints only
// to stdout and exits 2; "bare" writes a manifest without assets or canvas;
// "none" exits 0 without a manifest.
import fs from 'node:fs';
import path from 'node:path';

const [, , project, output] = process.argv;
const mode = process.env.COMPONENT_MODE;
if (mode === 'stdout') {
  process.stdout.write(`no frames for ${path.basename(project)}\n`);
  process.exit(2);
}
if (mode === 'bare') fs.writeFileSync(path.join(output, 'component-frame-manifest.json'), '{"schema": "x"}');
