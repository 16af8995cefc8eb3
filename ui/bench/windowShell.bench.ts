// How long the login page and the dashboard take to draw in the real window (WebKitGTK), from
// the start of the navigation to the first frame that holds the page. Needs the display, the
// session and the driver that tests/shell/run_window_test.sh provides:
//
//   cd ui && LARK_PROGRAM=../build/src/larkwell-studio LARK_CLOUD=../build/cloud/lark-cloud \
//     LARK_TEST_OUTPUT=/tmp/bench-window LARK_VITEST_CONFIG=bench/vitest.bench.config.ts \
//     ../tests/shell/run_window_test.sh bench/windowShell.bench.ts
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, beforeAll, expect, it } from 'vitest';

import { freshUser, registerAccount, startCloud, type Cloud } from '../e2e/support';
import { openWindow, wd, type WindowSession } from '../e2e/supportWindow';
import { dashboardDrawn, loginDrawn, summary } from './shellMeasures';

const runs = Number(process.env.LARK_BENCH_RUNS ?? 10);
let win: WindowSession;
let cloud: Cloud;
let work: string;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'lark-bench-window-'));
  cloud = await startCloud(work);
  win = await openWindow({ LARK_API_BASE: cloud.base });
});

afterAll(async () => {
  await win?.close();
  await cloud?.stop();
  rmSync(work, { recursive: true, force: true });
});

// Loads the start page afresh at `fragment` (a new query makes it a full load) and measures.
async function measure(fragment: string, drawn: () => Promise<number>, i: number): Promise<number> {
  await wd('POST', win.path('/url'), { url: `lark://app/?run=${i}#${fragment}` });
  return win.runAsync<number>(`return (${drawn.toString()})();`);
}

it('draws the login page and the dashboard in the window', async () => {
  const login: number[] = [];
  for (let i = 0; i < runs; i++) login.push(await measure('/login', loginDrawn, i));
  const { token } = await registerAccount(cloud, freshUser());
  expect(await win.invoke('store_secret', { key: 'auth.session.token', value: token })).toEqual({ ok: null });
  const dashboard: number[] = [];
  for (let i = 0; i < runs; i++) dashboard.push(await measure('/', dashboardDrawn, runs + i));
  summary('window, login page drawn', login);
  summary('window, dashboard with plan drawn', dashboard);
});
