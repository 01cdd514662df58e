import { defineConfig } from '@playwright/test';

// End-to-end flows: the real program (build/bin/pellix-web, serving the built page and the same
// command table as the window) in a fresh temporary home with the stand-in tools, driven in
// Debian's Chromium; and window.spec.ts, the real window (build/bin/pellix-desktop) in its own
// virtual display, driven through WebKitWebDriver.
export default defineConfig({
  testDir: 'e2e',
  testMatch: '*.spec.ts',
  outputDir: '../build/e2e-artifacts',
  timeout: 120_000,
  expect: { timeout: 20_000 },
  fullyParallel: false,
  workers: 2,
  retries: 0,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    launchOptions: {
      executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    },
    viewport: { width: 600, height: 900 },
    actionTimeout: 20_000,
  },
});
