// Prints one line, then hangs: the stall watchdog must stop it.
process.stdout.write('starting\n');
setInterval(() => {}, 1000);
