// The browser mode in Debian's chromium: the page, the command bridge, events, the policy header
// and the requests the server refuses.
import http from 'node:http';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { invokeInPage, startStack, type Stack } from './support';
import { aiArgs, expectedEvents, fullPolicy, roundTrips, startAiServer } from './supportAi';

let stack: Stack;
let ai: Awaited<ReturnType<typeof startAiServer>>;
let origin: string;
let token: string;

// One raw request, so that Host, Origin and Cookie are exactly what the test says.
function request(method: string, path: string, headers: Record<string, string> = {}, body?: string) {
  const url = new URL(origin);
  return new Promise<{ status: number; headers: http.IncomingHttpHeaders; body: string }>((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: url.port, method, path, headers: { Host: url.host, ...headers } },
      (res) => {
        let text = '';
        res.on('data', (c: Buffer) => (text += c.toString()));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: text }));
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const drawn = () => stack.page.waitForSelector('#root > *');

beforeAll(async () => {
  ai = await startAiServer();
  stack = await startStack();
  origin = stack.program.origin;
  token = new URL(stack.program.address).searchParams.get('token') ?? '';
  await drawn();
});

afterAll(async () => {
  await stack?.stop();
  ai?.server.close();
});

describe('browser mode', () => {
  it('hands the token over with the printed address and leaves it out of the address bar', async () => {
    const { page, context, program } = stack;
    expect(program.address).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
    expect(page.url()).toMatch(new RegExp(`^${origin}/(#.*)?$`));
    expect(await page.title()).toBe('云雀 Studio');
    const [cookie] = await context.cookies(origin);
    expect(cookie?.value).toBe(token);
    expect(cookie?.httpOnly).toBe(true);
    expect(cookie?.sameSite).toBe('Strict');
    expect(await page.evaluate(() => document.cookie)).toBe('');
  });

  it('carries the content-security policy on every page; a deep address serves the start page', async () => {
    const { page } = stack;
    for (const path of ['/', '/drafts/42']) {
      const response = await page.goto(`${origin}${path}`);
      expect(response?.status(), path).toBe(200);
      expect(response?.headers()['content-security-policy'], path).toBe(fullPolicy);
      expect(await page.title(), path).toBe('云雀 Studio');
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('zh-CN');
      await drawn(); // the scripts load at a deep address too
    }
    await page.goto(`${origin}/`);
    await drawn();
    const src = await page.evaluate(() => document.querySelector<HTMLScriptElement>('script[type=module]')?.src ?? '');
    const script = await request('GET', src.replace(origin, ''));
    expect(script.headers['content-security-policy']).toBe(fullPolicy);
    expect(script.headers['content-type']).toMatch(/^text\/javascript/);
  });

  it('makes the round trip of commands', async () => {
    for (const [name, args, expected] of roundTrips) {
      expect(await invokeInPage(stack.page, name, args), name).toEqual(expected);
    }
    const paths = (await invokeInPage(stack.page, 'app_paths')) as { ok?: { data?: string } };
    expect(paths.ok?.data).toBe(`${stack.program.dataHome}/com.larkwell.studio`);
  });

  it('delivers the events of the core to every page listener in order', async () => {
    const result = await stack.page.evaluate(async (args) => {
      const bridge = window.larkBridge!;
      const seen: [string, unknown][] = [];
      const second: unknown[] = [];
      const stops = ['ai://delta', 'ai://done'].map((ev) => bridge.listen(ev, (p) => seen.push([ev, p])));
      stops.push(bridge.listen('ai://done', (p) => second.push(p)));
      let outcome: { ok?: unknown; err?: unknown };
      try {
        outcome = { ok: await bridge.invoke('call_ai_stream', args) };
      } catch (e) {
        outcome = { err: e };
      }
      // The events travel on their own connection; the last may still be on its way.
      const deadline = Date.now() + 10000;
      while ('ok' in outcome && second.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      stops.forEach((stop) => stop());
      return { outcome, seen, second };
    }, aiArgs(ai.endpoint));
    expect(result.outcome).toEqual({ ok: null });
    expect(result.seen).toEqual(expectedEvents);
    expect(result.second).toEqual([null]);
  });

  it('does not run an inline script', async () => {
    const ran = await stack.page.evaluate(async () => {
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.appendChild(s);
      await new Promise((r) => setTimeout(r, 300));
      return window.__inlineRan;
    });
    expect(ran).toBe(false);
  });

  it('refuses requests without the token, from a foreign origin or for a foreign host', async () => {
    const port = new URL(origin).port;
    const cookie = `lark_token_${port}=${token}`;
    const json = { 'Content-Type': 'application/json' };
    const cases: [string, string, string, Record<string, string>, number][] = [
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
      expect(res.status, `${what}: ${res.body}`).toBe(status);
      if (status !== 200) expect(res.body.includes('"ok"'), what).toBe(false);
    }
  });
});
