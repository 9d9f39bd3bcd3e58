// One progress record and two other lines, then exit 3.
process.stdout.write('plain line\n');
process.stdout.write('{"type":"render-progress","frame":5,"totalFrames":10}\n');
process.stdout.write('{broken\n');
process.exitCode = 3;
