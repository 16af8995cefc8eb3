import { fileURLToPath } from 'node:url';

import { defineConfig } from 'vitest/config';

// Interface benchmarks: like the end-to-end tests, each file starts the real program, a real
// lark-cloud and chromium, and prints its figures. Not part of the test suite.
export default defineConfig({
  test: {
    name: 'bench',
    root: fileURLToPath(new URL('..', import.meta.url)),
    environment: 'node',
    include: ['bench/**/*.bench.ts'],
    fileParallelism: false,
    testTimeout: 600_000,
    hookTimeout: 90_000,
    reporters: ['verbose'],
  },
});
