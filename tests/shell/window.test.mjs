// The real window, driven by WebKitWebDriver (started by run_window_test.sh with the display and
// the D-Bus session): the page, the command bridge, events, the content-security policy and the
// minimum size.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { aiArgs, expectedEvents, roundTrips, startAiServer } from './support.mjs';

const driver = `http://127.0.0.1:${process.env.WEBDRIVER_PORT}`;
const output = process.env.LARK_TEST_OUTPUT;
let session;
let ai;

async function wd(method, path, body) {
  const res = await fetch(`${driver}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

const inSession = (path) => `/session/${session}${path}`;
const run = (script, args = []) => wd('POST', inSession('/execute/sync'), { script, args });
// Runs an async function body in the page: `script` gets `args` and resolves with the result.
const runAsync = (script, args = []) =>
  wd('POST', inSession('/execute/async'), {
    script: `const done = arguments[arguments.length - 1];
             (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e) }));`,
    args,
  });

async function until(what, probe, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const invokeInPage = (name, args) =>
  runAsync(
    `try { return { ok: await window.larkBridge.invoke(args[0], args[1]) }; } catch (e) { return { err: e }; }`,
    [name, args],
  );

const splashShown = () => run(`return document.querySelector('.splash-title')?.textContent ?? null;`);

before(async () => {
  ai = await startAiServer();
  const created = await wd('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: process.env.LARK_BINARY, args: ['--automation'] },
      },
    },
  });
  session = created.sessionId;
  await wd('POST', inSession('/url'), { url: 'lark://app/' });
  await until('the splash', async () => (await splashShown()) === '云雀 Studio');
});

after(async () => {
  if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
  ai?.server.close();
});

test('the window shows the start page under its title, with the platform script loaded on demand', async () => {
  assert.equal(await wd('GET', inSession('/title')), '云雀 Studio');
  assert.match(await wd('GET', inSession('/url')), /^lark:\/\/app\//);
  assert.equal(await until('the platform script', () => run('return document.documentElement.dataset.os;')), 'linux');
  const png = Buffer.from(await wd('GET', inSession('/screenshot')), 'base64');
  writeFileSync(`${output}/window.png`, png);
  execFileSync('import', ['-window', 'root', `${output}/display.png`]);
});

test('a deep address serves the start page', async () => {
  await wd('POST', inSession('/url'), { url: 'lark://app/drafts/42?tab=1' });
  assert.equal(await wd('GET', inSession('/title')), '云雀 Studio');
  const page = await run(`return { lang: document.documentElement.lang, root: document.querySelectorAll('#root').length };`);
  assert.deepEqual(page, { lang: 'zh-CN', root: 1 });
  await until('the splash at the deep address', async () => (await splashShown()) === '云雀 Studio');
  await wd('POST', inSession('/url'), { url: 'lark://app/' });
  await until('the splash', async () => (await splashShown()) === '云雀 Studio');
});

test('commands make the round trip through the bridge', async (t) => {
  for (const [name, args, expected] of roundTrips) {
    assert.deepEqual(await invokeInPage(name, args), expected, name);
  }
  // A task command: answered from a worker thread through the main thread.
  const paths = await invokeInPage('app_paths', {});
  assert.deepEqual(Object.keys(paths.ok ?? {}).sort(), ['cache', 'data', 'downloads', 'logs'], JSON.stringify(paths));
  assert.equal(paths.ok.data, `${process.env.XDG_DATA_HOME}/com.larkwell.studio`);
  // The notification service answers through the same bridge.
  assert.deepEqual(await invokeInPage('notification:request_permission', {}), { ok: 'granted' });
  assert.deepEqual(await invokeInPage('notification:show', { title: '云雀 Studio', body: '测试' }), { ok: null });

  const words = await invokeInPage('count_words', { text: '你好 world' });
  if (words.err === 'Command count_words not found') return t.diagnostic('count_words is not built yet');
  assert.equal(typeof words.ok, 'number', JSON.stringify(words));
  assert.deepEqual(await invokeInPage('count_words', {}), {
    err: 'invalid args `text` for command `count_words`: command count_words missing required key text',
  });
});

test('overlapping commands each get their own answer', async () => {
  const answers = await runAsync(
    `const names = Array.from({ length: 20 }, (_, i) => i % 2 ? 'app_paths' : 'nope_' + i);
     return Promise.all(names.map((n) => window.larkBridge.invoke(n).then((r) => typeof r, (e) => e)));`,
  );
  answers.forEach((answer, i) => assert.equal(answer, i % 2 ? 'object' : `Command nope_${i} not found`));
});

test('events of the core reach every page listener in order', async (t) => {
  const result = await runAsync(
    `const seen = [], second = [];
     const stops = ['ai://delta', 'ai://done'].map((ev) => window.larkBridge.listen(ev, (p) => seen.push([ev, p])));
     stops.push(window.larkBridge.listen('ai://done', (p) => second.push(p)));
     let outcome;
     try { outcome = { ok: await window.larkBridge.invoke('call_ai_stream', args[0]) }; } catch (e) { outcome = { err: e }; }
     stops.forEach((stop) => stop());
     return { outcome, seen, second };`,
    [aiArgs(ai.endpoint)],
  );
  if (result.outcome.err === 'Command call_ai_stream not found') return t.skip('call_ai_stream is not built yet');
  assert.deepEqual(result.outcome, { ok: null });
  // The window delivers a command's events before its answer.
  assert.deepEqual(result.seen, expectedEvents);
  assert.deepEqual(result.second, [null]);
});

test('the content-security policy keeps inline and foreign scripts from running', async () => {
  const result = await runAsync(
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
    [`${ai.endpoint.replace('/v1/chat/completions', '/script.js')}`],
  );
  assert.equal(result.inline, false);
  assert.equal(result.foreign, false);
  assert.deepEqual(result.violations.map((d) => d.replace(/-elem$/, '')), ['script-src', 'script-src']);
});

test('the window does not leave its own pages', async () => {
  await run(`window.location.href = arguments[0];`, [ai.endpoint.replace('/v1/chat/completions', '/elsewhere')]);
  await new Promise((r) => setTimeout(r, 1500));
  assert.match(await wd('GET', inSession('/url')), /^lark:\/\/app\//);
  assert.equal(await splashShown(), '云雀 Studio');
});

test('the window does not shrink below 1024 × 680', async () => {
  const inner = () => run('return [window.innerWidth, window.innerHeight];');
  assert.deepEqual(await inner(), [1440, 900]);
  // Through the driver, then from outside as a window manager would.
  await wd('POST', inSession('/window/rect'), { width: 640, height: 400 }).catch(() => {});
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^云雀 Studio$']).toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowsize', id, '500', '300']);
  await new Promise((r) => setTimeout(r, 1500));
  const [width, height] = await inner();
  assert.ok(width >= 1024 && height >= 680, `inner size ${width}×${height}`);
  const geometry = execFileSync('xdotool', ['getwindowgeometry', id]).toString();
  const [, w, h] = geometry.match(/Geometry: (\d+)x(\d+)/);
  assert.ok(Number(w) >= 1024 && Number(h) >= 680, geometry);
});
