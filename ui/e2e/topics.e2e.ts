// The topic market and the spot pool in chromium, against the browser mode and a real lark-cloud
// on the free plan (5 topics).
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import type { Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import type { Domain, Spot } from '../src/services/types';
import { freshUser, invokeInPage, registerAccount, screenshot, startStack, type Stack } from './support';

let stack: Stack;
let page: Page;

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
});

afterAll(async () => {
  await stack?.stop();
});

/** A new account on the free plan, signed in through the stored token, with the page at `fragment`. */
async function signIn(fragment: string): Promise<string> {
  const { token } = await registerAccount(stack.cloud, freshUser());
  const stored = await invokeInPage(page, 'store_secret', { key: 'auth.session.token', value: token });
  if ('err' in stored) throw new Error(`store_secret: ${String(stored.err)}`);
  await stack.open(fragment);
  return token;
}

/** The cloud's own answer, asked directly with the user's token. */
async function cloud<T>(token: string, method: string, path: string, body?: unknown): Promise<{ status: number; body: T }> {
  const res = await fetch(`${stack.cloud.base}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: (await res.json()) as T };
}

/** The cloud paths the page asked the relay for. */
function watchCloudPaths(): { paths: string[]; stop(): void } {
  const paths: string[] = [];
  const listener = (request: Request) => {
    if (!request.url().endsWith('/ipc/cloud_http_request')) return;
    const args = JSON.parse(request.postData() ?? '{}') as { method?: string; path?: string };
    paths.push(`${args.method} ${args.path}`);
  };
  page.on('request', listener);
  return { paths, stop: () => page.off('request', listener) };
}

const docsDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../docs');

/** Screenshots at both window sizes into the test output, and into docs/ when asked to. */
async function shoot(name: string): Promise<void> {
  for (const [width, height] of [
    [1440, 900],
    [1024, 680],
  ] as const) {
    await page.setViewportSize({ width, height });
    const path = await screenshot(page, `${name}-${width}`);
    if (process.env.LARK_DOCS_SCREENSHOTS) {
      mkdirSync(docsDir, { recursive: true });
      copyFileSync(path, join(docsDir, `${name}-${width}.png`));
    }
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

const cards = () => page.getByRole('article');
const cardNames = () => cards().evaluateAll((all) => all.map((a) => a.getAttribute('aria-label')));
const badge = () => page.getByRole('navigation').getByRole('link', { name: /领域市场/ });

describe('topic market and spot pool', () => {
  let token: string;
  let domains: Domain[];
  const subscribed: string[] = [];

  it('lists the seeded domains and narrows them by search', async () => {
    token = await signIn('/topics');
    domains = (await cloud<Domain[]>(token, 'GET', '/api/v1/domains')).body;
    expect(domains.length).toBe(8);

    await expect.poll(cardNames).toEqual(domains.map((d) => d.name));
    await page.getByText('8 个领域 · 已订阅 0 个主题').waitFor();

    // a topic name that only one domain lists, and that its name and description do not hold
    const texts = (d: Domain) => [d.name, d.description, ...d.top_topics.map((t) => t.name)];
    const holders = (q: string) => domains.filter((d) => texts(d).some((x) => x.toLowerCase().includes(q.toLowerCase())));
    const probe = domains
      .flatMap((d) => d.top_topics.map((t) => ({ d, name: t.name })))
      .find(({ d, name }) => holders(name).length === 1 && !`${d.name}${d.description}`.includes(name));
    expect(probe).toBeDefined();
    await page.getByRole('searchbox').fill(probe!.name);
    await expect.poll(cardNames).toEqual([probe!.d.name]);

    await page.getByRole('searchbox').fill('没有这样的领域');
    await page.getByText('没有匹配「没有这样的领域」的领域').waitFor();
    await page.getByRole('searchbox').fill('');
    await expect.poll(cardNames).toHaveLength(8);
  });

  it('marks a subscription at once, counts it in the navigation and takes back one past the limit', async () => {
    const domain = domains[0]!;
    const card = page.getByRole('article', { name: domain.name });
    await card.getByRole('button', { name: '浏览主题' }).click();
    const chip = (name: string) => card.getByRole('button', { name: new RegExp(`^(${name}|…)( ✓)?$`) });

    // hold the first subscription at the relay to see what shows before the cloud answers
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    await page.route('**/ipc/cloud_http_request', async (route) => {
      if (route.request().postData()?.includes('"POST"')) await held;
      await route.continue();
    });
    const first = domain.top_topics[0]!;
    await chip(first.name).click();
    await expect.poll(() => card.getByRole('button', { pressed: true }).count()).toBe(1);
    await expect.poll(() => badge().textContent()).toMatch(/1$/);
    release();
    await card.getByRole('button', { name: `${first.name} ✓` }).waitFor();
    await page.unrouteAll({ behavior: 'wait' });
    subscribed.push(first.code);

    for (const topic of domain.top_topics.slice(1, 5)) {
      await chip(topic.name).click();
      await card.getByRole('button', { name: `${topic.name} ✓` }).waitFor();
      subscribed.push(topic.code);
    }
    await card.getByText('已订阅 5', { exact: true }).waitFor();
    await page.getByText('8 个领域 · 已订阅 5 个主题').waitFor();
    await expect.poll(() => badge().textContent()).toMatch(/5$/);

    // the sixth is over the free plan's limit: the cloud's own refusal, and the mark goes again
    const sixth = domain.top_topics[5]!;
    const refusal = await cloud<{ detail: string }>(token, 'POST', '/api/v1/me/topics', { topic_codes: [sixth.code] });
    expect(refusal.status).toBe(403);
    await chip(sixth.name).click();
    await expect.poll(() => page.getByRole('alert').textContent()).toContain(refusal.body.detail);
    await card.getByRole('button', { name: sixth.name, exact: true, pressed: false }).waitFor();
    await expect.poll(() => badge().textContent()).toMatch(/5$/);
    expect((await cloud<unknown[]>(token, 'GET', '/api/v1/me/topics')).body).toHaveLength(5);

    await shoot('topic-market');
    await page.getByRole('button', { name: '关闭' }).click();
    await expect.poll(() => page.getByRole('alert').count()).toBe(0);
  });

  it('shows the spots of the subscribed topics, narrows them by a chip and drafts one', async () => {
    await page.getByRole('navigation').getByRole('link', { name: /选题池/ }).click();
    const mine = (await cloud<Spot[]>(token, 'GET', '/api/v1/spots?mine=1&limit=30')).body;
    expect(mine.length).toBeGreaterThan(1);
    await expect.poll(cardNames).toEqual(mine.map((s) => s.title));
    await page.getByText(`${mine.length} 条选题`).waitFor();
    await page.getByText('来自你订阅的 5 个主题').waitFor();

    // a chip keeps the spots tagged with its topic, in the cloud's order
    const chips = page.getByRole('group', { name: '按主题筛选' });
    const code = subscribed.find((c) => {
      const n = mine.filter((s) => s.topicCodes.includes(c)).length;
      return n > 0 && n < mine.length;
    })!;
    const name = domains[0]!.top_topics.find((t) => t.code === code)!.name;
    await chips.getByRole('button', { name, exact: true }).click();
    await expect.poll(cardNames).toEqual(mine.filter((s) => s.topicCodes.includes(code)).map((s) => s.title));
    await chips.getByRole('button', { name: '全部我的' }).click();
    await expect.poll(cardNames).toHaveLength(mine.length);

    await shoot('spot-pool');

    const spot = mine[0]!;
    await page.getByRole('article', { name: spot.title }).getByRole('button', { name: '写成草稿' }).click();
    await page.waitForURL(/#\/drafts\/[0-9a-f-]{36}$/);
    const id = page.url().split('/').at(-1)!;
    const draft = await invokeInPage(page, 'draft_get', { id });
    expect(draft).toMatchObject({
      ok: { title: spot.title, importType: 'spot', spotId: spot.id, domainCode: spot.domainCode },
    });
    await expect.poll(() => page.getByRole('textbox', { name: '标题' }).inputValue()).toBe(spot.title);
  });

  it('asks for no spots without a subscription', async () => {
    const watch = watchCloudPaths();
    await signIn('/spots');
    await page.getByRole('button', { name: '去领域市场 →' }).waitFor();
    await page.getByText('还没有订阅任何主题').waitFor();
    await screenshot(page, 'spot-pool-empty-1440');
    watch.stop();
    expect(watch.paths).toContain('GET /api/v1/me/topics');
    expect(watch.paths.filter((p) => p.includes('/spots'))).toEqual([]);
    expect(await badge().textContent()).toBe('领域市场');
  });
});
