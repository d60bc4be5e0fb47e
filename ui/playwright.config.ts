import { defineConfig } from '@playwright/test';

// Browser tests: Debian's Chromium (no browser downloads) against the built interface served at
// the development address, which a development build of the Agent admits as an origin.
export default defineConfig({
  testDir: 'e2e',
  testMatch: '*.e2e.ts',
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 60_000,
  expect: { timeout: 15_000 },
  reporter: [['list']],
  outputDir: 'test-results',
  use: {
    baseURL: 'http://127.0.0.1:5173/',
    viewport: { width: 820, height: 900 },
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
  },
  webServer: {
    // The build normally exists already (CMake builds it before the tests); build it when missing.
    command: 'test -f dist/index.html || npm run build --silent; exec npx vite preview',
    url: 'http://127.0.0.1:5173/',
    reuseExistingServer: false,
    timeout: 120_000,
  },
});
