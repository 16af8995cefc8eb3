// Driving the program's own window through WebKitWebDriver (started by run_window_test.sh, which
// also provides the display and the D-Bus session with an unlocked keyring).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { expect } from 'vitest';

import { outputDir, registerAccount, startCloud, type Cloud } from './support';

const driver = `http://127.0.0.1:${process.env.WEBDRIVER_PORT ?? ''}`;

export async function wd<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${driver}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = (await res.json()) as { value: T };
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

export interface WindowSession {
  id: string;
  path(suffix: string): string;
  /** Runs a function body synchronously in the page with `arguments`. */
  run<T = unknown>(script: string, args?: unknown[]): Promise<T>;
  /** Runs an async function body in the page: `args` holds the arguments; resolves with its result. */
  runAsync<T = unknown>(script: string, args?: unknown[]): Promise<T>;
  invoke(name: string, args?: Record<string, unknown>): Promise<{ ok?: unknown; err?: unknown }>;
  /** Finds one element by CSS selector and clicks it. */
  click(selector: string): Promise<void>;
  /** Clicks the button whose text is `name` (spaces around it aside). */
  clickButton(name: string): Promise<void>;
  /**
   * Presses a chord through the driver's input actions, as a person would: every key down in
   * order, then up in reverse ("\uE009" is Control, "\uE00C" Escape, "\uE007" Enter).
   */
  press(...keys: string[]): Promise<void>;
  /** Types `text` key by key into whatever has the focus. */
  typeKeys(text: string): Promise<void>;
  /** Waits until the page's visible text contains `text`. */
  waitForText(text: string, timeoutMs?: number): Promise<void>;
  /** Types into the element of the CSS selector (after clearing it). */
  type(selector: string, text: string): Promise<void>;
  screenshot(): Promise<Buffer>;
  close(): Promise<void>;
}

/** Starts the program through the driver with `env` added to its environment. */
export async function openWindow(env: Record<string, string> = {}): Promise<WindowSession> {
  const created = await wd<{ sessionId: string }>('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': {
          binary: '/usr/bin/env',
          args: [...Object.entries(env).map(([k, v]) => `${k}=${v}`), process.env.LARK_PROGRAM ?? '', '--automation'],
        },
      },
    },
  });
  const id = created.sessionId;
  const path = (suffix: string) => `/session/${id}${suffix}`;
  const run = <T>(script: string, args: unknown[] = []) => wd<T>('POST', path('/execute/sync'), { script, args });
  const runAsync = <T>(script: string, args: unknown[] = []) =>
    wd<T>('POST', path('/execute/async'), {
      script: `const done = arguments[arguments.length - 1];
               (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e) }));`,
      args,
    });
  const element = async (selector: string, using = 'css selector') => {
    const found = await wd<Record<string, string>>('POST', path('/element'), { using, value: selector });
    return Object.values(found)[0] ?? '';
  };
  return {
    id,
    path,
    run,
    runAsync,
    invoke: (name, args = {}) =>
      runAsync(`try { return { ok: await window.larkBridge.invoke(args[0], args[1]) }; } catch (e) { return { err: e }; }`, [
        name,
        args,
      ]),
    click: async (selector) => {
      await wd('POST', path(`/element/${await element(selector)}/click`), {});
    },
    clickButton: async (name) => {
      const el = await until(`the button ${name}`, () =>
        element(`//button[normalize-space(.)=${JSON.stringify(name)}]`, 'xpath').catch(() => ''),
      );
      await wd('POST', path(`/element/${el}/click`), {});
    },
    press: async (...keys) => {
      const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))];
      await wd('POST', path('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await wd('DELETE', path('/actions'));
    },
    typeKeys: async (text) => {
      const actions = [...text].flatMap((value) => [
        { type: 'keyDown', value },
        { type: 'keyUp', value },
      ]);
      await wd('POST', path('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
    },
    waitForText: async (text, timeoutMs) => {
      await until(`the text ${text}`, () => run<boolean>('return document.body.innerText.includes(arguments[0]);', [text]), timeoutMs);
    },
    type: async (selector, text) => {
      const el = await element(selector);
      await wd('POST', path(`/element/${el}/clear`), {});
      await wd('POST', path(`/element/${el}/value`), { text });
    },
    screenshot: async () => Buffer.from(await wd<string>('GET', path('/screenshot')), 'base64'),
    close: async () => {
      await wd('DELETE', `/session/${id}`).catch(() => undefined);
    },
  };
}

/** Polls `probe` until it yields a truthy value; fails the test after `timeoutMs`. */
export async function until<T>(what: string, probe: () => Promise<T>, timeoutMs = 20000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) expect.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * A screenshot of the window at `width` × `height` into the test output, once it has painted at
 * that size; the window goes back to 1440 × 900 afterwards. Yields the file's path.
 */
export async function windowShot(win: WindowSession, name: string, width: number, height: number): Promise<string> {
  const inner = () => win.run<[number, number]>('return [window.innerWidth, window.innerHeight];');
  await wd('POST', win.path('/window/rect'), { width, height });
  await until(`the window at ${width} × ${height}`, async () => {
    const [w, h] = await inner();
    return w === width && h === height;
  });
  await win.runAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  const path = join(outputDir(), `${name}.png`);
  writeFileSync(path, await win.screenshot());
  await wd('POST', win.path('/window/rect'), { width: 1440, height: 900 });
  return path;
}

/** A fresh lark-cloud, the program's window on the interface, and a new account whose session
 * token is already stored, so that the next full load of the page starts signed in. */
export interface SignedInWindow {
  win: WindowSession;
  cloud: Cloud;
  close(): Promise<void>;
}

/** `env` is added to the program's environment beside the cloud's address. */
export async function openSignedInWindow(prefix: string, env: Record<string, string> = {}): Promise<SignedInWindow> {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const cloud = await startCloud(work);
  const win = await openWindow({ ...env, LARK_API_BASE: cloud.base });
  await wd('POST', win.path('/url'), { url: 'lark://app/' });
  await until('the interface', () =>
    win.run<boolean>("return document.querySelector('#root > *') !== null;"),
  );
  const { token } = await registerAccount(cloud);
  expect(await win.invoke('store_secret', { key: 'auth.session.token', value: token })).toEqual({ ok: null });
  return {
    win,
    cloud,
    async close() {
      await win.close();
      await cloud.stop();
      rmSync(work, { recursive: true, force: true });
    },
  };
}
