// The real window, driven by WebKitWebDriver: the page, the command bridge, events, the
// content-security policy and the minimum size.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { outputDir, startCloud, type Cloud } from './support';
import { aiArgs, expectedEvents, roundTrips, startAiServer } from './supportAi';
import { openWindow, until, wd, type WindowSession } from './supportWindow';

let win: WindowSession;
let ai: Awaited<ReturnType<typeof startAiServer>>;
let cloud: Cloud;
let work: string;

const drawn = () => win.run<boolean>(`return document.querySelector('#root > *') !== null;`);

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'lark-window-'));
  ai = await startAiServer();
  cloud = await startCloud(work);
  win = await openWindow({ LARK_API_BASE: cloud.base });
  await wd('POST', win.path('/url'), { url: 'lark://app/' });
  await until('the interface', drawn);
});

afterAll(async () => {
  await win?.close();
  ai?.server.close();
  await cloud?.stop();
  rmSync(work, { recursive: true, force: true });
});

describe('the window', () => {
  it('shows the start page under its title, with the platform script loaded on demand', async () => {
    expect(await wd('GET', win.path('/title'))).toBe('云雀 Studio');
    expect(await wd('GET', win.path('/url'))).toMatch(/^lark:\/\/app\//);
    expect(await until('the platform script', () => win.run<string | null>('return document.documentElement.dataset.os ?? null;'))).toBe('linux');
    writeFileSync(join(outputDir(), 'window.png'), await win.screenshot());
    execFileSync('import', ['-window', 'root', join(outputDir(), 'display.png')]);
  });

  it('serves the start page at a deep address', async () => {
    await wd('POST', win.path('/url'), { url: 'lark://app/drafts/42?tab=1' });
    expect(await wd('GET', win.path('/title'))).toBe('云雀 Studio');
    const page = await win.run(`return { lang: document.documentElement.lang, root: document.querySelectorAll('#root').length };`);
    expect(page).toEqual({ lang: 'zh-CN', root: 1 });
    await until('the interface at the deep address', drawn);
    await wd('POST', win.path('/url'), { url: 'lark://app/' });
    await until('the interface', drawn);
  });

  it('makes the round trip of commands through the bridge', async () => {
    for (const [name, args, expected] of roundTrips) {
      expect(await win.invoke(name, args), name).toEqual(expected);
    }
    // A task command: answered from a worker thread through the main thread.
    const paths = (await win.invoke('app_paths')) as { ok?: Record<string, string> };
    expect(Object.keys(paths.ok ?? {}).sort()).toEqual(['cache', 'data', 'downloads', 'logs']);
    expect(paths.ok?.data).toBe(`${process.env.XDG_DATA_HOME}/com.larkwell.studio`);
    // The notification service answers through the same bridge.
    expect(await win.invoke('notification:request_permission')).toEqual({ ok: 'granted' });
    expect(await win.invoke('notification:show', { title: '云雀 Studio', body: '测试' })).toEqual({ ok: null });
    const words = await win.invoke('count_words', { text: '你好 world' });
    expect(typeof words.ok).toBe('number');
    expect(await win.invoke('count_words', {})).toEqual({
      err: 'invalid args `text` for command `count_words`: command count_words missing required key text',
    });
  });

  it('gives overlapping commands each their own answer', async () => {
    const answers = await win.runAsync<string[]>(
      `const names = Array.from({ length: 20 }, (_, i) => i % 2 ? 'app_paths' : 'nope_' + i);
       return Promise.all(names.map((n) => window.larkBridge.invoke(n).then((r) => typeof r, (e) => e)));`,
    );
    answers.forEach((answer, i) => expect(answer).toBe(i % 2 ? 'object' : `Command nope_${i} not found`));
  });

  it('delivers the events of the core to every page listener in order', async () => {
    const result = await win.runAsync<{ outcome: unknown; seen: unknown; second: unknown }>(
      `const seen = [], second = [];
       const stops = ['ai://delta', 'ai://done'].map((ev) => window.larkBridge.listen(ev, (p) => seen.push([ev, p])));
       stops.push(window.larkBridge.listen('ai://done', (p) => second.push(p)));
       let outcome;
       try { outcome = { ok: await window.larkBridge.invoke('call_ai_stream', args[0]) }; } catch (e) { outcome = { err: e }; }
       stops.forEach((stop) => stop());
       return { outcome, seen, second };`,
      [aiArgs(ai.endpoint)],
    );
    expect(result.outcome).toEqual({ ok: null });
    // The window delivers a command's events before its answer.
    expect(result.seen).toEqual(expectedEvents);
    expect(result.second).toEqual([null]);
  });

  it('keeps inline and foreign scripts from running', async () => {
    const result = await win.runAsync<{ inline: boolean; foreign: boolean; violations: string[] }>(
      `const violations = [];
       document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
       window.__inlineRan = false;
       window.__foreignRan = false;
       const inline = document.createElement('script');
       inline.textContent = 'window.__inlineRan = true';
       document.head.appendChild(inline);
       const foreign = document.createElement('script');
       foreign.src = args[0];
       document.head.appendChild(foreign);
       const deadline = Date.now() + 10000;
       while (violations.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
       return { inline: window.__inlineRan, foreign: window.__foreignRan, violations };`,
      [ai.endpoint.replace('/v1/chat/completions', '/script.js')],
    );
    expect(result.inline).toBe(false);
    expect(result.foreign).toBe(false);
    expect(result.violations.map((d) => d.replace(/-elem$/, ''))).toEqual(['script-src', 'script-src']);
  });

  it('does not leave its own pages', async () => {
    await win.run(`window.location.href = arguments[0];`, [ai.endpoint.replace('/v1/chat/completions', '/elsewhere')]);
    await new Promise((r) => setTimeout(r, 1500));
    expect(await wd('GET', win.path('/url'))).toMatch(/^lark:\/\/app\//);
    expect(await drawn()).toBe(true);
  });

  it('does not shrink below 1024 × 680', async () => {
    const inner = () => win.run<[number, number]>('return [window.innerWidth, window.innerHeight];');
    expect(await inner()).toEqual([1440, 900]);
    // Through the driver, then from outside as a window manager would.
    await wd('POST', win.path('/window/rect'), { width: 640, height: 400 }).catch(() => undefined);
    const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^云雀 Studio$']).toString().trim().split('\n')[0] ?? '';
    execFileSync('xdotool', ['windowsize', id, '500', '300']);
    await new Promise((r) => setTimeout(r, 1500));
    const [width, height] = await inner();
    expect(width >= 1024 && height >= 680, `inner size ${width}×${height}`).toBe(true);
    const geometry = execFileSync('xdotool', ['getwindowgeometry', id]).toString();
    const [, w, h] = geometry.match(/Geometry: (\d+)x(\d+)/) ?? [];
    expect(Number(w) >= 1024 && Number(h) >= 680, geometry).toBe(true);
  });
});

describe('a new author in the window', () => {
  const text = (selector: string) => win.run<string | null>(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);

  it('registers, sees the dashboard with the plan, and logs out', async () => {
    await wd('POST', win.path('/url'), { url: 'lark://app/#/login' });
    await until('the login page', async () => (await text('.login-tab[aria-selected="true"]')) === '登录');
    await win.click('.login-tab:nth-child(2)');
    await until('the register form', async () => (await text('.login-submit')) === '注册并进入');
    const email = `window${Date.now()}@example.cn`;
    await win.type('input[name=email]', email);
    await win.type('input[name=nickname]', '窗口作者');
    await win.type('input[name=password]', 'lark-pass-1');
    await win.click('.login-submit');
    await until('the plan on the dashboard', async () => (await text('.card-row dd')) === '免费版');
    const rows = await win.run<string[]>(`return [...document.querySelectorAll('.card-row')].map((r) => r.textContent);`);
    expect(rows.slice(0, 4)).toEqual(['套餐免费版', 'AI 调用0 / 20', '推草稿箱0 / 3', '公众号上限1']);
    expect(await win.invoke('get_secret', { key: 'auth.session.token' })).toMatchObject({ ok: expect.any(String) as unknown });
    // The driver's snapshot can lag behind the page by a few frames under Xvfb.
    await new Promise((r) => setTimeout(r, 1000));
    writeFileSync(join(outputDir(), 'window-dashboard.png'), await win.screenshot());

    await win.click('.account-button');
    await until('the account menu', async () => (await text('.account-popover .account-email')) === email);
    await win.click('.account-logout');
    await until('the login page after logging out', async () => (await text('.login-tab[aria-selected="true"]')) === '登录');
    expect(await win.run('return location.hash;')).toBe('#/login');
    expect(await win.invoke('get_secret', { key: 'auth.session.token' })).toEqual({ ok: null });
  });
});
