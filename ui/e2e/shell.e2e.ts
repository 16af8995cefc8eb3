// The frame in chromium against a real lark-cloud: the guards, the login form, the dashboard,
// the account menu and the navigation.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { freshUser, invokeInPage, registerThroughPage, screenshot, signedIn, startStack, type Stack } from './support';

let stack: Stack;
let page: Page;

const docs = process.env.LARK_DOCS_DIR;
const hash = () => new URL(page.url()).hash;
const alertText = () => page.getByRole('alert').textContent();
const dashboardRow = (label: string) => page.locator('.card-row', { has: page.locator(`dt:text-is("${label}")`) }).locator('dd');

// A screenshot into the test output, and into docs/ when the run asks for it.
async function shot(name: string) {
  const path = await screenshot(page, name);
  if (docs) {
    mkdirSync(docs, { recursive: true });
    copyFileSync(path, join(docs, `${name}.png`));
  }
}

async function logOut() {
  await page.locator('.account-button').click();
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('tab', { name: '登录' }).waitFor();
}

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
});

afterAll(async () => {
  await stack?.stop();
});

describe('without a session', () => {
  it('lands on the login page without a cloud call, with the login tab selected', async () => {
    const cloudCalls: string[] = [];
    const onRequest = (req: { url(): string }) => {
      if (req.url().endsWith('/ipc/cloud_http_request')) cloudCalls.push(req.url());
    };
    page.on('request', onRequest);
    await stack.open('/');
    await page.getByRole('heading', { name: '云雀 Studio' }).waitFor();
    await page.getByRole('tab', { name: '登录' }).waitFor();
    page.off('request', onRequest);
    expect(cloudCalls).toEqual([]);
    expect(hash()).toBe('#/login');
    expect(await page.getByRole('tab', { name: '登录' }).getAttribute('aria-selected')).toBe('true');
    expect(await page.getByRole('tab', { name: '注册' }).getAttribute('aria-selected')).toBe('false');
    expect(await page.getByText('使用橡岸账号登录，订阅与配额由云端统一管理').isVisible()).toBe(true);
    expect(await page.getByRole('alert').count()).toBe(0);
    await shot('login-1440');
    await page.setViewportSize({ width: 1024, height: 680 });
    await shot('login-1024');
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  it('shows the validation messages in their order and sends nothing', async () => {
    await stack.open('/login');
    const submit = (name: string) => page.getByRole('button', { name }).click();
    const fill = async (fields: Record<string, string>) => {
      for (const [label, value] of Object.entries(fields)) await page.getByLabel(label, { exact: true }).fill(value);
    };
    const cases: [string, Record<string, string>, string][] = [
      ['login', { 橡岸账号: 'author@example' }, '请填写正确的邮箱'],
      ['login', { 橡岸账号: ' author@example.cn ', 密码: '' }, '请填写密码'],
      ['register', { 橡岸账号: 'a@b', 昵称: '', 密码: '' }, '请填写正确的邮箱'],
      ['register', { 橡岸账号: 'a@b.cn', 密码: '1234567' }, '密码至少 8 位'],
      ['register', { 密码: '12345678', 昵称: '   ' }, '请填写昵称'],
    ];
    for (const [mode, fields, message] of cases) {
      await page.getByRole('tab', { name: mode === 'login' ? '登录' : '注册' }).click();
      await fill(fields);
      await submit(mode === 'login' ? '登录' : '注册并进入');
      expect(await alertText(), JSON.stringify(fields)).toBe(message);
    }
    // The nickname field takes no more than 16 characters.
    await page.getByLabel('昵称').fill('一二三四五六七八九十一二三四五六七八');
    expect(await page.getByLabel('昵称').inputValue()).toBe('一二三四五六七八九十一二三四五六');
    // Switching tabs clears the error and keeps what was typed.
    await page.getByRole('tab', { name: '登录' }).click();
    expect(await page.getByRole('alert').count()).toBe(0);
    expect(await page.getByLabel('橡岸账号').inputValue()).toBe('a@b.cn');
  });
});

describe('an account', () => {
  const user = freshUser('小云');

  it('registers and lands on the dashboard with its plan and quota', async () => {
    await registerThroughPage(stack, user);
    expect(hash()).toBe('#/');
    await dashboardRow('套餐').filter({ hasText: '免费版' }).waitFor();
    expect(await dashboardRow('AI 调用').textContent()).toBe('0 / 20');
    expect(await dashboardRow('推草稿箱').textContent()).toBe('0 / 3');
    expect(await dashboardRow('公众号上限').textContent()).toBe('1');
    expect(await page.locator('.card-badge').textContent()).toBe('linux · Ctrl');
    expect(await dashboardRow('保存').textContent()).toBe('CtrlS');
    expect(await page.evaluate(() => document.documentElement.dataset.os)).toBe('linux');
    expect(await page.locator('.account-button').textContent()).toBe('小小云');
    await shot('dashboard-1440');
    await page.setViewportSize({ width: 1024, height: 680 });
    await shot('dashboard-1024');
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  it('closes the account menu on a click outside it, and shows e-mail and plan inside', async () => {
    await page.locator('.account-button').click();
    const menu = page.getByRole('dialog', { name: '账号' });
    expect(await menu.textContent()).toContain(`${user.email}免费版 · 每日 20 次 AI`);
    await page.getByRole('heading', { name: '工作台' }).click();
    await menu.waitFor({ state: 'detached' });
    expect(await page.locator('.account-button').getAttribute('aria-expanded')).toBe('false');
  });

  it('logs out to the login page and deletes the token; logs in again', async () => {
    await logOut();
    expect(hash()).toBe('#/login');
    expect(await invokeInPage(page, 'get_secret', { key: 'auth.session.token' })).toEqual({ ok: null });
    await page.getByLabel('橡岸账号').fill(`  ${user.email} `);
    await page.getByLabel('密码').fill(user.password);
    await page.getByRole('button', { name: '登录' }).click();
    await page.getByRole('heading', { name: '工作台' }).waitFor();
    expect(hash()).toBe('#/');
    const stored = await invokeInPage(page, 'get_secret', { key: 'auth.session.token' });
    expect(typeof stored.ok).toBe('string');
  });

  it('stays signed in across a reload, and goes from "/login" straight to "/"', async () => {
    await stack.open('/login');
    await page.getByRole('heading', { name: '工作台' }).waitFor();
    expect(hash()).toBe('#/');
  });

  it('sends an unknown address to "/"', async () => {
    await stack.open('/no/such/page');
    await page.getByRole('heading', { name: '工作台' }).waitFor();
    expect(hash()).toBe('#/');
    // Within a run the unknown entry is replaced by "/", not followed by it.
    const entries = await page.evaluate(() => history.length);
    await page.evaluate(() => (location.hash = '#/drafts-old/7'));
    await page.waitForFunction(() => location.hash === '#/');
    expect(await page.evaluate(() => history.length)).toBe(entries + 1);
  });

  it('highlights the navigation item of the page, a draft page under "草稿"', async () => {
    const current = () => page.locator('[aria-current="page"]').textContent();
    expect(await current()).toBe('工作台');
    await page.getByRole('link', { name: '设置' }).click();
    await page.getByRole('heading', { name: '设置' }).waitFor();
    expect(await current()).toBe('设置');
    await page.evaluate(() => (location.hash = '#/drafts/nope'));
    await page.waitForFunction(() => location.hash === '#/drafts/nope');
    expect(await current()).toBe('草稿');
  });

  it('shows the service\'s own message for a wrong password, keeping the fields', async () => {
    await logOut();
    await page.getByLabel('橡岸账号').fill(user.email);
    await page.getByLabel('密码').fill('wrong-password');
    await page.getByRole('button', { name: '登录' }).click();
    await page.getByRole('alert').waitFor();
    expect(await alertText()).toBe('邮箱或密码错误');
    expect(await page.getByLabel('密码').inputValue()).toBe('wrong-password');
    expect(await page.getByRole('button', { name: '登录' }).isEnabled()).toBe(true);
  });

  it('shows the service\'s message for an address that is already registered', async () => {
    await page.getByRole('tab', { name: '注册' }).click();
    await page.getByLabel('昵称').fill('重复');
    await page.getByLabel('密码').fill('another-pass');
    await page.getByRole('button', { name: '注册并进入' }).click();
    await page.getByRole('alert').waitFor();
    expect(await alertText()).toBe('该邮箱已注册，请直接登录');
  });
});

describe('a stored token', () => {
  it('that the cloud refuses signs out at start and is deleted', async () => {
    await stack.open('/login');
    await invokeInPage(page, 'store_secret', { key: 'auth.session.token', value: 'revoked-or-never-issued' });
    await stack.open('/drafts');
    await page.getByRole('tab', { name: '登录' }).waitFor();
    expect(hash()).toBe('#/login');
    expect(await invokeInPage(page, 'get_secret', { key: 'auth.session.token' })).toEqual({ ok: null });
  });

  it('shows the subscription badge once the market has loaded the subscriptions', async () => {
    await signedIn(stack, '/');
    const badge = page.locator('.shell-nav-badge');
    expect(await badge.count()).toBe(0);
    const token = await invokeInPage(page, 'get_secret', { key: 'auth.session.token' });
    const res = await fetch(`${stack.cloud.base}/api/v1/me/topics`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${String(token.ok)}` },
      body: JSON.stringify({ topic_codes: await firstTopics(String(token.ok), 2) }),
    });
    expect(res.status).toBeLessThan(300);
    await page.getByRole('link', { name: '领域市场' }).click();
    await badge.waitFor();
    expect(await badge.textContent()).toBe('2');
  });
});

async function firstTopics(token: string, count: number): Promise<string[]> {
  const res = await fetch(`${stack.cloud.base}/api/v1/topics`, { headers: { Authorization: `Bearer ${token}` } });
  const topics = (await res.json()) as { code: string }[];
  return topics.slice(0, count).map((t) => t.code);
}
