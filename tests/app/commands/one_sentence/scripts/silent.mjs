// Prints nothing and hangs: only the overall time limit stops it.
setInterval(() => {}, 1000);
