// The real window, driven by WebKitWebDriver: the light theme chosen on the settings page is still
// on after the program is closed and started again; the keyboard (Ctrl+S saves at once, Ctrl+K
// opens the palette, Escape closes it); back up, delete a draft, restore it; and the diagnostics
// name the keyring the test session provides, or the fallback file when no keyring can be reached.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, beforeAll, expect, it } from 'vitest';

import { registerAccount, startCloud, type Cloud } from './support';
import { openWindow, until, wd, windowShot, type WindowSession } from './supportWindow';

const CONTROL = '\uE009';
const ESCAPE = '\uE00C';
const ENTER = '\uE007';
const END = '\uE010';

let win: WindowSession | undefined;
let cloud: Cloud;
let work: string;

interface StoredDraft {
  id: string;
  title: string;
  content: string;
}

const exists = (w: WindowSession, selector: string) =>
  w.run<boolean>('return document.querySelector(arguments[0]) !== null;', [selector]);
const theme = (w: WindowSession) => w.run<string | null>('return document.documentElement.dataset.theme ?? null;');
const textOf = (w: WindowSession, selector: string) =>
  w.run<string>('const el = document.querySelector(arguments[0]); return el ? el.textContent : "";', [selector]);

async function ok<T>(w: WindowSession, name: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = await w.invoke(name, args);
  if (!('ok' in answer)) throw new Error(`${name}: ${String(answer.err)}`);
  return answer.ok as T;
}

async function start(env: Record<string, string> = {}): Promise<WindowSession> {
  const w = await openWindow({ ...env, LARK_API_BASE: cloud.base });
  await wd('POST', w.path('/url'), { url: 'lark://app/' });
  await until('the interface', () => exists(w, '#root > *'));
  return w;
}

/** A full load at `fragment`, so the page reads everything afresh; waits for `ready`. */
async function load(w: WindowSession, fragment: string, ready: string): Promise<void> {
  await wd('POST', w.path('/url'), { url: `lark://app/#${fragment}` });
  await wd('POST', w.path('/refresh'), {});
  await until(ready, () => exists(w, ready));
}

async function elementId(w: WindowSession, selector: string): Promise<string> {
  const found = await wd<Record<string, string>>('POST', w.path('/element'), { using: 'css selector', value: selector });
  return Object.values(found)[0] ?? '';
}

/** Registers a new account and stores its session where this window's core keeps secrets. */
async function signIn(w: WindowSession): Promise<void> {
  const { token } = await registerAccount(cloud);
  expect(await w.invoke('store_secret', { key: 'auth.session.token', value: token })).toEqual({ ok: null });
  await wd('POST', w.path('/refresh'), {});
  await until('the signed-in frame', () => exists(w, '.shell-nav'));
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
  await signIn(win);
  await wd('POST', win.path('/url'), { url: 'lark://app/#/settings' });
  await until('the settings page', () => exists(win!, '.settings-theme'));
  await win.click('.settings-theme input[value="light"]');
  expect(await theme(win)).toBe('light');
  const credential = await until('the credential store', () =>
    win!.run<string>(`const el = document.querySelector('[data-testid="diag-credential"]');
      return el && el.textContent.includes('Secret Service') ? el.textContent : '';`),
  );
  expect(credential).toContain('可以写入');
  expect(await textOf(win, '[data-testid="credential-caption"]')).toContain('系统密钥环');
  await win.close();

  win = await start();
  expect(await theme(win)).toBe('light');
});

it('Ctrl+S stores the typed change at once, with the default of the key stopped', async () => {
  const w = win!;
  const draft = await ok<StoredDraft>(w, 'draft_create', { payload: { title: '按键保存的稿件', content: '<p>第一段</p>' } });
  await load(w, `/drafts/${draft.id}`, '.ProseMirror');
  await w.run(`window.addEventListener('keydown', (e) => {
    if (e.key === 's' && e.ctrlKey) window.saveDefaultPrevented = e.defaultPrevented;
  }, true);`);
  await w.click('.ProseMirror');
  await w.press(END);
  await w.typeKeys(' typed');
  const typedAt = Date.now();
  await w.press(CONTROL, 's');
  const storedAt = await until('the stored change', async () => {
    const stored = await ok<StoredDraft>(w, 'draft_get', { id: draft.id });
    return stored.content.includes('第一段 typed') ? Date.now() : 0;
  });
  console.log(`Ctrl+S in the window: stored ${storedAt - typedAt} ms after the last keystroke`);
  // Stored before the 800 ms pause of the autosave could have sent it.
  expect(storedAt - typedAt).toBeLessThan(800);
  expect(await w.run<boolean>('return window.saveDefaultPrevented === true;')).toBe(true);
});

it('Ctrl+K opens the palette, Escape closes it, part of a title opens that draft', async () => {
  const w = win!;
  const draft = await ok<StoredDraft>(w, 'draft_create', { payload: { title: '秋日散步的十个理由', content: '<p>正文</p>' } });
  await load(w, '/', '.shell-nav');
  const palette = '[role="dialog"][aria-label="命令面板"]';
  await w.press(CONTROL, 'k');
  await until('the palette', () => exists(w, palette));
  // The search field has the focus: typing goes straight into it.
  expect(await w.run<boolean>("return document.activeElement?.classList.contains('palette-input') ?? false;")).toBe(true);
  await w.press(ESCAPE);
  await until('the palette to close', async () => !(await exists(w, palette)));

  await w.press(CONTROL, 'k');
  await until('the palette', () => exists(w, palette));
  // The characters apart, in order: fuzzy matching, not a substring.
  await wd('POST', w.path(`/element/${await elementId(w, '.palette-input')}/value`), { text: '秋散理' });
  await until('the draft as the selected result', () =>
    w.run<boolean>(
      `const el = document.querySelector('[role="option"][aria-selected="true"]');
       return !!el && el.textContent.includes('秋日散步的十个理由');`,
    ),
  );
  await w.press(ENTER);
  await until('the draft page', () => w.run<boolean>('return location.hash === arguments[0];', [`#/drafts/${draft.id}`]));
  await until('the draft title', () =>
    w.run<boolean>(`return [...document.querySelectorAll('input')].some((i) => i.value === '秋日散步的十个理由');`),
  );
  expect(await exists(w, palette)).toBe(false);
});

it('backs up, and a restore brings a deleted draft back with its revisions', async () => {
  const w = win!;
  const draft = await ok<StoredDraft>(w, 'draft_create', { payload: { title: '会被删掉的稿件', content: '<p>第一版</p>' } });
  await ok(w, 'draft_update', { id: draft.id, patch: { content: '<p>第二版</p>' } });
  const revisions = await ok<unknown[]>(w, 'draft_revisions', { id: draft.id });
  expect(revisions.length).toBeGreaterThan(1);

  await load(w, '/settings', '.settings-theme');
  await w.clickButton('立即备份');
  await w.waitForText('已备份');
  await ok(w, 'draft_delete', { id: draft.id });

  // The newest backup is listed first; confirm, then read the report.
  await w.click('button[aria-label$="的备份恢复"]');
  await w.clickButton('确认恢复');
  await w.waitForText('恢复完成', 30_000);
  expect(await w.run<string>("return [...document.querySelectorAll('[role=status]')].map((e) => e.textContent).join(' ');")).toMatch(
    /新增 1 篇/,
  );
  const back = (await ok<StoredDraft[]>(w, 'draft_list', { status: null })).find((d) => d.id === draft.id);
  expect(back?.title).toBe('会被删掉的稿件');
  expect(back?.content).toBe('<p>第二版</p>');
  await windowShot(w, 'window-settings-1440', 1440, 900);
  await windowShot(w, 'window-settings-1024', 1024, 680);
  expect(await ok<unknown[]>(w, 'draft_revisions', { id: draft.id })).toHaveLength(revisions.length);
});

it('names the fallback file when no keyring can be reached', async () => {
  await win?.close();
  // A session bus address that leads nowhere: every secret goes to the fallback file.
  win = await start({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/lark-no-bus' });
  await signIn(win);
  await load(win, '/settings', '.settings-theme');
  const row = await until('the fallback store', () =>
    win!.run<string>(`const el = document.querySelector('[data-testid="diag-credential"]');
      return el && el.textContent.includes('系统密钥环不可用') ? el.textContent : '';`),
  );
  expect(row).toContain('机密保存在文件');
  await until('the caption', async () => (await textOf(win!, '[data-testid="credential-caption"]')).includes('本地备用文件'));
});
