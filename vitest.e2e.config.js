import { defineConfig } from 'vitest/config';

// Browser and real-window tests: one file at a time, they start processes of their own.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.test.js'],
    environment: 'node',
    setupFiles: ['e2e/reloj-setup.js'],
    fileParallelism: false,
    testTimeout: 60000,
    // A screen is waited for as long as a person would on a loaded machine, not one second.
    expect: { poll: { timeout: 10000 } },
    hookTimeout: 90000,
  },
});
