// The real window: the light theme chosen on the settings page is still on after the program is
// closed and started again, and the settings page shows the keyring the test session provides.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, beforeAll, expect, it } from 'vitest';

import { registerAccount, startCloud, type Cloud } from './support';
import { openWindow, until, wd, type WindowSession } from './supportWindow';

let win: WindowSession | undefined;
let cloud: Cloud;
let work: string;

const exists = (w: WindowSession, selector: string) =>
  w.run<boolean>('return document.querySelector(arguments[0]) !== null;', [selector]);
const theme = (w: WindowSession) => w.run<string | null>('return document.documentElement.dataset.theme ?? null;');

async function start(): Promise<WindowSession> {
  const w = await openWindow({ LARK_API_BASE: cloud.base });
  await wd('POST', w.path('/url'), { url: 'lark://app/' });
  await until('the interface', () => exists(w, '#root > *'));
  return w;
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'lark-window-settings-'));
  cloud = await startCloud(work);
});

afterAll(async () => {
  await win?.close();
  await cloud?.stop();
  rmSync(work, { recursive: true, force: true });
});

it('keeps the light theme across a restart and names the keyring in use', async () => {
  win = await start();
  const { token } = await registerAccount(cloud);
  expect(await win.invoke('store_secret', { key: 'auth.session.token', value: token })).toEqual({ ok: null });
  await wd('POST', win.path('/refresh'), {});
  await until('the signed-in frame', () => exists(win!, '.shell-nav'));
  await wd('POST', win.path('/url'), { url: 'lark://app/#/settings' });
  await until('the settings page', () => exists(win!, '.settings-theme'));
  await win.click('.settings-theme input[value="light"]');
  expect(await theme(win)).toBe('light');
  const credential = await until('the credential store', () =>
    win!.run<string>(`const el = document.querySelector('[data-testid="diag-credential"]');
      return el && el.textContent.includes('Secret Service') ? el.textContent : '';`),
  );
  expect(credential).toContain('可以写入');
  await win.close();

  win = await start();
  expect(await theme(win)).toBe('light');
});
