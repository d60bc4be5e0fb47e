// Stays up until TERM; replaced by the real manager.
process.on('SIGTERM', () => process.exit(0));
setInterval(() => {}, 1 << 30);
