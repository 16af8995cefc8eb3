import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Asset addresses from the root of the origin (lark://app/ in the window, the loopback origin in
  // the browser mode), so that a deep address, which is answered with the start page, still
  // finds the scripts and draws the interface.
  base: '/',
  plugins: [
    react(),
    {
      // The main script blocks the first paint, so the remembered theme is on the page before
      // anything is drawn (a light theme never flashes dark).
      name: 'render-blocking-main-script',
      transformIndexHtml: {
        order: 'post',
        handler: (html) => html.replace('<script type="module" crossorigin', '<script type="module" blocking="render" crossorigin'),
      },
    },
  ],
  build: {
    // One style sheet, one main script and the platform script loaded on demand; nothing inlined,
    // since the content-security policy refuses inline scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    cssCodeSplit: false,
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          include: ['src/**/*.test.ts'],
        },
      },
      {
        extends: true,
        test: {
          name: 'component',
          environment: 'jsdom',
          include: ['src/**/*.test.tsx'],
          setupFiles: ['src/testing/componentSetup.ts'],
        },
      },
    ],
  },
});
