/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The native app serves the built files from bwc://localhost/, so every asset path is relative.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  preview: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    // Node.js 25 and later have a localStorage of their own, which is empty without a file and
    // hides jsdom's: the tests use the page's, as the web view gives it.
    execArgv: ['--no-experimental-webstorage'],
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // The first test of a file also pays for loading the page's modules into jsdom: on a busy
    // two-core machine that alone has passed the default 5 s.
    testTimeout: 20000,
  },
});
