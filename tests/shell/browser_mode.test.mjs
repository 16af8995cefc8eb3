// The browser mode in Debian's chromium through playwright-core: the page, the command bridge,
// events, the policy header and the requests the server refuses.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { aiArgs, expectedEvents, fullPolicy, roundTrips, startAiServer } from './support.mjs';

const require = createRequire(join(process.env.LARK_SOURCE_DIR, 'ui', 'package.json'));
const { chromium } = require('playwright-core');

const work = mkdtempSync(join(tmpdir(), 'lark-browser-'));
const dataHome = join(work, 'data');
let program;
let address; // http://127.0.0.1:PORT/?token=…
let origin;
let token;
let context;
let page;
let ai;

// Starts `larkwell-studio --serve --port 0` and reads the address it prints.
function startProgram() {
  return new Promise((resolve, reject) => {
    program = spawn(process.env.LARK_BINARY, ['--serve', '--port', '0'], {
      env: { ...process.env, HOME: work, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: join(work, 'cache') },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    program.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.match(/^serving (\S+)\n/);
      if (line) resolve(line[1]);
    });
    program.on('exit', (code) => reject(new Error(`the program ended with ${code} before serving`)));
  });
}

// One raw request, so that Host, Origin and Cookie are exactly what the test says.
function request(method, path, headers = {}, body) {
  const url = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: url.port, method, path, headers: { Host: url.host, ...headers } },
      (res) => {
        let text = '';
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const invokeInPage = (name, args) =>
  page.evaluate(
    async ([n, a]) => {
      try {
        return { ok: await window.larkBridge.invoke(n, a) };
      } catch (e) {
        return { err: e };
      }
    },
    [name, args],
  );

before(async () => {
  ai = await startAiServer();
  address = await startProgram();
  origin = new URL(address).origin;
  token = new URL(address).searchParams.get('token');
  const profile = join(work, 'profile');
  mkdirSync(profile);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(address);
  await page.waitForSelector('.splash-title');
});

after(async () => {
  await context?.close();
  if (program && program.exitCode === null) {
    const ended = new Promise((r) => program.once('exit', r));
    program.kill('SIGTERM');
    await ended;
  }
  ai?.server.close();
  rmSync(work, { recursive: true, force: true });
});

test('the printed address hands the token over and leaves it out of the address bar', async () => {
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
  assert.equal(page.url(), `${origin}/`);
  assert.equal(await page.title(), '云雀 Studio');
  const [cookie] = await context.cookies(origin);
  assert.equal(cookie.value, token);
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie), '');
});

test('every page carries the content-security policy; a deep address serves the start page', async () => {
  for (const path of ['/', '/drafts/42']) {
    const response = await page.goto(`${origin}${path}`);
    assert.equal(response.status(), 200, path);
    assert.equal(response.headers()['content-security-policy'], fullPolicy, path);
    assert.equal(await page.title(), '云雀 Studio', path);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    await page.waitForSelector('.splash-title');  // the scripts load at a deep address too
  }
  await page.goto(`${origin}/`);
  await page.waitForSelector('.splash-title');
  const script = await request('GET', (await page.evaluate(() => document.querySelector('script[type=module]').src)).replace(origin, ''));
  assert.equal(script.headers['content-security-policy'], fullPolicy);
  assert.match(script.headers['content-type'], /^text\/javascript/);
});

test('commands make the round trip', async () => {
  for (const [name, args, expected] of roundTrips) {
    assert.deepEqual(await invokeInPage(name, args), expected, name);
  }
  const paths = await invokeInPage('app_paths', {});
  assert.equal(paths.ok?.data, `${dataHome}/com.larkwell.studio`, JSON.stringify(paths));
});

test('events of the core reach every page listener in order', async (t) => {
  const result = await page.evaluate(async (args) => {
    const seen = [];
    const second = [];
    const stops = ['ai://delta', 'ai://done'].map((ev) => window.larkBridge.listen(ev, (p) => seen.push([ev, p])));
    stops.push(window.larkBridge.listen('ai://done', (p) => second.push(p)));
    let outcome;
    try {
      outcome = { ok: await window.larkBridge.invoke('call_ai_stream', args) };
    } catch (e) {
      outcome = { err: e };
    }
    // The events travel on their own connection; the last may still be on its way.
    const deadline = Date.now() + 10000;
    while ('ok' in outcome && second.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    stops.forEach((stop) => stop());
    return { outcome, seen, second };
  }, aiArgs(ai.endpoint));
  if (result.outcome.err === 'Command call_ai_stream not found') return t.skip('call_ai_stream is not built yet');
  assert.deepEqual(result.outcome, { ok: null });
  assert.deepEqual(result.seen, expectedEvents);
  assert.deepEqual(result.second, [null]);
});

test('an inline script does not run', async () => {
  const ran = await page.evaluate(async () => {
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 300));
    return window.__inlineRan;
  });
  assert.equal(ran, false);
});

test('requests without the token, from a foreign origin or for a foreign host are refused', async () => {
  const port = new URL(origin).port;
  const cookie = `lark_token_${port}=${token}`;
  const json = { 'Content-Type': 'application/json' };
  const cases = [
    ['no token', 'POST', '/ipc/app_paths', { ...json, Origin: origin }, 401],
    ['no token for events', 'GET', '/events', {}, 401],
    ['wrong token', 'GET', `/?token=${'0'.repeat(64)}`, {}, 401],
    ['foreign origin', 'POST', '/ipc/app_paths', { ...json, Cookie: cookie, Origin: 'https://evil.example' }, 403],
    ['foreign host', 'POST', '/ipc/app_paths', { ...json, Cookie: cookie, Host: `evil.example:${port}` }, 403],
    ['foreign host for a page', 'GET', '/', { Host: 'rebound.example' }, 403],
    ['the token itself', 'POST', '/ipc/app_paths', { ...json, Cookie: cookie, Origin: origin }, 200],
  ];
  for (const [what, method, path, headers, status] of cases) {
    const res = await request(method, path, headers, method === 'POST' ? '{}' : undefined);
    assert.equal(res.status, status, `${what}: ${res.body}`);
    if (status !== 200) assert.ok(!res.body.includes('"ok"'), what);
  }
});
