// How long the topic market and the spot pool take to draw once their data has arrived: the whole
// seeded catalogue (8 domains, 53 topics) and a spot pool of 100 spots, in chromium against the
// browser mode and a real lark-cloud. Prints the median and the spread of each.
//
//   LARK_PROGRAM=build/src/larkwell-studio LARK_CLOUD=build/cloud/lark-cloud \
//     tests/secrets/session.sh unlocked \
//     sh -c 'cd ui && node_modules/.bin/vitest run --config bench/vitest.bench.config.ts bench/topics.bench.ts'
import { execFileSync } from 'node:child_process';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';

import type { Domain, Spot } from '../src/services/types';
import { freshUser, invokeInPage, registerAccount, startStack, type Stack } from '../e2e/support';

const runs = Number(process.env.LARK_BENCH_RUNS ?? 15);

let stack: Stack;
let page: Page;
let token: string;

// Runs in the page before its own script: notes when each cloud answer has been read off the
// relay, and watches every frame for the awaited number of elements; the draw counts as done
// after the frame in which they are present has been painted.
function instrument() {
  type Bench = {
    arrivals: Record<string, number>;
    target: { selector: string; count: number } | null;
    drawnAt: number | null;
  };
  const bench: Bench = { arrivals: {}, target: null, drawnAt: null };
  (window as unknown as { __bench: Bench }).__bench = bench;
  const original = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await original(input, init);
    if (!String(input instanceof Request ? input.url : input).endsWith('/ipc/cloud_http_request')) return response;
    const text = await response.text();
    const body = typeof init?.body === 'string' ? init.body : '{}';
    const { path } = JSON.parse(body) as { path?: string };
    bench.arrivals[String(path)] = performance.now();
    return new Response(text, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
  const watch = () => {
    const target = bench.target;
    if (target && document.querySelectorAll(target.selector).length === target.count) {
      // the frame with the elements is painted before the next task runs
      setTimeout(() => (bench.drawnAt = performance.now()), 0);
      return;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}

/** Loads the page at `fragment` and yields the time from the last of `paths` arriving to the draw. */
async function drawTime(fragment: string, selector: string, count: number, paths: string[]): Promise<number> {
  await page.goto('about:blank');
  await page.goto(`${stack.program.origin}/#${fragment}`);
  await page.evaluate((target) => {
    (window as unknown as { __bench: { target: unknown } }).__bench.target = target;
  }, { selector, count });
  await page.waitForFunction(() => (window as unknown as { __bench: { drawnAt: number | null } }).__bench.drawnAt !== null);
  return page.evaluate((wanted) => {
    const bench = (window as unknown as { __bench: { arrivals: Record<string, number>; drawnAt: number } }).__bench;
    const arrived = Math.max(...wanted.map((p) => bench.arrivals[p] ?? Number.NaN));
    return bench.drawnAt - arrived;
  }, paths);
}

function summary(label: string, times: number[]): number {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)]!;
  console.log(
    `${label}: median ${median.toFixed(1)} ms, min ${sorted[0]!.toFixed(1)} ms, max ${sorted.at(-1)!.toFixed(1)} ms (${runs} runs)`,
  );
  return median;
}

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
  const account = await registerAccount(stack.cloud, freshUser());
  token = account.token;
  // every seeded topic needs the team plan (100 topics); plans are changed in the database
  execFileSync('sqlite3', [
    stack.cloud.dbPath,
    `PRAGMA busy_timeout = 5000; UPDATE users SET plan_code = 'team' WHERE email_key = '${account.user.email.toLowerCase()}';`,
  ]);
  const stored = await invokeInPage(page, 'store_secret', { key: 'auth.session.token', value: token });
  if ('err' in stored) throw new Error(`store_secret: ${String(stored.err)}`);
  await page.addInitScript(instrument);
});

afterAll(async () => {
  await stack?.stop();
});

async function cloud<T>(method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${stack.cloud.base}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
  return (await res.json()) as T;
}

it('draws the whole catalogue and 100 spots after their data arrives', async () => {
  const domains = await cloud<Domain[]>('GET', '/api/v1/domains');
  const topics = await cloud<{ code: string }[]>('GET', '/api/v1/topics');
  await cloud('POST', '/api/v1/me/topics', { topic_codes: topics.map((t) => t.code) });
  expect((await cloud<Spot[]>('GET', '/api/v1/spots?mine=1&limit=100')).length).toBe(100);

  const market: number[] = [];
  for (let i = 0; i < runs; i++) {
    market.push(await drawTime('/topics', '.domain-card', domains.length, ['/api/v1/domains', '/api/v1/me/topics']));
  }

  // The pool asks for 30 spots; the benchmark widens that request to 100 on its way to the core.
  await page.route('**/ipc/cloud_http_request', async (route) => {
    const body = route.request().postData() ?? '';
    await route.continue({ postData: body.replace('mine=1&limit=30', 'mine=1&limit=100') });
  });
  const pool: number[] = [];
  for (let i = 0; i < runs; i++) {
    // the page still names its own request
    pool.push(await drawTime('/spots', '.spot-card', 100, ['/api/v1/spots?mine=1&limit=30']));
  }
  await page.unroute('**/ipc/cloud_http_request');

  expect(summary('topic market, 8 domains', market)).toBeLessThan(100);
  expect(summary('spot pool, 100 spots', pool)).toBeLessThan(100);
});
