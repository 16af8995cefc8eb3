// The size of the embedded interface, and how long the login page and the dashboard take to draw
// in the browser mode (chromium against the real program and a real lark-cloud). Prints each
// embedded file raw and Brotli-compressed (quality 11, as the build embeds them), and the median
// of the navigation times, measured from the start of the navigation to the first frame that
// holds the page (the dashboard with the plan from the cloud).
//
//   LARK_PROGRAM=build/src/larkwell-studio LARK_CLOUD=build/cloud/lark-cloud LARK_UI_DIST=build/src/shell/ui/dist \
//     tests/secrets/session.sh unlocked \
//     sh -c 'cd ui && node_modules/.bin/vitest run --config bench/vitest.bench.config.ts bench/shell.bench.ts'
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

import { afterAll, beforeAll, expect, it } from 'vitest';

import { freshUser, invokeInPage, registerAccount, startStack, type Stack } from '../e2e/support';
import { loginDrawn, dashboardDrawn, summary } from './shellMeasures';

const runs = Number(process.env.LARK_BENCH_RUNS ?? 10);
let stack: Stack;

beforeAll(async () => {
  stack = await startStack();
});

afterAll(async () => {
  await stack?.stop();
});

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

it('embeds four files within 250 KB compressed', () => {
  const dist = process.env.LARK_UI_DIST ?? '../build/src/shell/ui/dist';
  let raw = 0;
  let packed = 0;
  const rows = files(dist)
    .sort()
    .map((path) => {
      const bytes = readFileSync(path);
      const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
      raw += bytes.length;
      packed += br;
      return `| ${relative(dist, path)} | ${(bytes.length / 1024).toFixed(1)} KB | ${(br / 1024).toFixed(1)} KB |`;
    });
  console.log(['| file | raw | Brotli |', '|---|---|---|', ...rows, `| all | ${(raw / 1024).toFixed(1)} KB | ${(packed / 1024).toFixed(1)} KB |`].join('\n'));
  expect(rows).toHaveLength(4);
  expect(packed).toBeLessThanOrEqual(250 * 1024);
});

it('draws the login page and the dashboard in the browser mode', async () => {
  const { page } = stack;
  const login: number[] = [];
  for (let i = 0; i < runs; i++) {
    await page.goto('about:blank');
    await page.goto(`${stack.program.origin}/#/login`);
    login.push(await page.evaluate(loginDrawn));
  }
  const { token } = await registerAccount(stack.cloud, freshUser());
  await invokeInPage(page, 'store_secret', { key: 'auth.session.token', value: token });
  const dashboard: number[] = [];
  for (let i = 0; i < runs; i++) {
    await page.goto('about:blank');
    await page.goto(`${stack.program.origin}/#/`);
    dashboard.push(await page.evaluate(dashboardDrawn));
  }
  summary('browser mode, login page drawn', login);
  summary('browser mode, dashboard with plan drawn', dashboard);
});
