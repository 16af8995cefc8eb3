import { defineConfig } from 'vitest/config';

// End-to-end tests: each file starts the real program, a real lark-cloud and chromium. Files run
// one at a time (CTest runs each file as its own test; this keeps a local run of all of them calm).
export default defineConfig({
  test: {
    name: 'e2e',
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 90_000,
    reporters: ['verbose'],
  },
});
