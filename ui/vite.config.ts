import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Asset addresses from the root of the origin (lark://app/ in the window, the loopback origin in
  // the browser mode), so that a deep address, which is answered with the start page, still
  // finds the scripts and draws the interface.
  base: '/',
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
