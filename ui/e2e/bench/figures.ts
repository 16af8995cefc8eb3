// What the interface benchmarks measure with: order statistics, milliseconds as the tables print
// them, and a page runner that evaluates a script string in the page (the driver evaluates it, so
// the page's content policy needs no eval).
import type { Page } from 'playwright-core';

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
export const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))] ?? NaN;
export const ms = (x: number) => `${x.toFixed(2)} ms`;

export const pageRunner =
  (page: Page) =>
  <T>(script: string, args: unknown[]) =>
    page.evaluate<T>(`(async (args) => { ${script} })(${JSON.stringify(args)})`);
