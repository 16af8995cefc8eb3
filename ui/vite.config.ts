import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Relative asset addresses, so the build loads under the program's own scheme and over loopback.
  base: './',
  plugins: [react()],
  build: {
    // One style sheet, one main script and the chunks loaded on demand; nothing inlined, since the
    // content-security policy refuses inline scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
