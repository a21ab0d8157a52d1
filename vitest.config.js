import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: { jsx: 'automatic' },
  define: {
    __VELK_PIN_INICIAL__: JSON.stringify('1234'),
    __VELK_APP_ID__: JSON.stringify('com.velk.raruzu'),
    __VELK_WA_URL__: JSON.stringify('https://wa.me/'),
  },
  test: {
    include: ['ui/**/*.test.{js,jsx}'],
    environment: 'jsdom',
    setupFiles: ['ui/test-setup.js'],
    pool: 'threads',
    maxWorkers: 2,
    // A few tests hash PINs (PBKDF2) several times over in jsdom; under load that passes 5 s.
    testTimeout: 20000,
    expect: { poll: { timeout: 5000 } },
  },
});
