// AI polish and "一键写稿" in chromium against the browser mode, a real lark-cloud configured with
// the loopback AI stand-in, and the one Fernet key the cloud and the program share.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { cloudGet, selectTextScript, startAiStandin, subscribeSomeTopic, useUpAiCalls, type AiStandin } from './aiStandin';
import { keepInDocs } from './draftsSupport';
import { invokeInPage, screenshot, signedIn, startStack, type Stack } from './support';

const BEFORE = '这句话写的不太通顺需要润色。';
const AFTER = '这句话读来通顺多了。';
const ARTICLE = `<p>第一句保持不变。${BEFORE}最后一句也不变。</p><p>第二段只是陪衬。</p>`;

let work: string;
let standin: AiStandin;
let stack: Stack;
let page: Page;

async function token(): Promise<string> {
  const answer = await invokeInPage(page, 'get_secret', { key: 'auth.session.token' });
  return String(answer.ok);
}

/** A new draft with the article, its page open and its editor ready. */
async function openDraft(content = ARTICLE, title = '润色测试'): Promise<string> {
  const created = await invokeInPage(page, 'draft_create', { payload: { title, content } });
  const id = (created.ok as { id: string }).id;
  await stack.open(`/drafts/${id}`);
  await page.locator('.draft-page .lark-prose[contenteditable="true"]').waitFor();
  return id;
}

const firstParagraph = () => page.locator('.draft-page .lark-prose > p').first().textContent();

async function select(text: string): Promise<void> {
  await page.evaluate(`(function () { ${selectTextScript} }).apply(null, ${JSON.stringify([text])})`);
  // The editor takes the selection from the browser's selectionchange.
  await page.waitForTimeout(100);
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'lark-e2e-ai-'));
  standin = await startAiStandin(work);
  process.env.LARK_FERNET_KEY = standin.fernetKey;
  stack = await startStack({ cloudArgs: standin.cloudArgs });
  page = stack.page;
});

afterAll(async () => {
  await stack?.stop();
  await standin?.stop();
  rmSync(work, { recursive: true, force: true });
});

describe('AI polish', () => {
  it('previews the answer, replaces the selection on accept, and undo brings the text back', async () => {
    await signedIn(stack, '/drafts');
    const id = await openDraft();
    await standin.script([AFTER], { fragmentChars: 2, delayMs: 30 });

    await select(BEFORE);
    await page.getByRole('button', { name: '润色', exact: true }).click();
    const preview = page.getByTestId('ai-preview-text');
    await expect.poll(() => preview.textContent()).toBe(AFTER);
    await page.getByRole('button', { name: '接受替换' }).waitFor();
    // Until the author accepts, the text is as it was.
    expect(await firstParagraph()).toBe(`第一句保持不变。${BEFORE}最后一句也不变。`);
    keepInDocs(await screenshot(page, 'ai-polish-preview'), 'ai-polish-preview.png');
    await page.setViewportSize({ width: 1024, height: 680 });
    keepInDocs(await screenshot(page, 'ai-polish-1024'), 'ai-polish-1024.png');
    await page.setViewportSize({ width: 1440, height: 900 });

    await page.getByRole('button', { name: '接受替换' }).click();
    expect(await firstParagraph()).toBe(`第一句保持不变。${AFTER}最后一句也不变。`);
    await expect.poll(async () => ((await invokeInPage(page, 'draft_get', { id })).ok as { content: string }).content).toContain(AFTER);

    await page.getByTitle('撤销').click();
    expect(await firstParagraph()).toBe(`第一句保持不变。${BEFORE}最后一句也不变。`);
    await expect.poll(async () => ((await invokeInPage(page, 'draft_get', { id })).ok as { content: string }).content).toContain(BEFORE);

    // The provider saw the key the cloud enciphered, and the selected text alone.
    const [request] = await standin.requests();
    expect(request?.authorization).toBe(`Bearer ${standin.apiKey}`);
    expect(request?.body.model).toBe('standin-writer');
    expect(request?.body.messages?.at(-1)).toEqual({ role: 'user', content: BEFORE });
    expect(request?.body.messages?.[0]?.content).toContain('润色');

    // The cloud counted the call and received the report of its tokens.
    const me = await cloudGet<{ plan: { quota: { aiUsed: number } } }>(stack.cloud.base, await token(), '/api/v1/auth/me');
    expect(me.plan.quota.aiUsed).toBe(1);
    await expect
      .poll(async () => (await cloudGet<{ totals: { aiCalls: number; aiTokens: number } }>(stack.cloud.base, await token(), '/api/v1/usage')).totals)
      .toMatchObject({ aiCalls: 1, aiTokens: expect.any(Number) as number });
    const usage = await cloudGet<{ totals: { aiTokens: number } }>(stack.cloud.base, await token(), '/api/v1/usage');
    expect(usage.totals.aiTokens).toBeGreaterThan(0);
  });

  it.each([
    { failure: 'cut' as const, after: 2, shows: /transfer closed|partial/i },
    { failure: '401' as const, after: 0, shows: /^HTTP 401 Unauthorized: .*Incorrect API key/ },
  ])('a provider failure ($failure) shows its reason and changes nothing', async ({ failure, after, shows }) => {
    await openDraft();
    await standin.fail(failure, after);
    await select(BEFORE);
    await page.getByRole('button', { name: '精简', exact: true }).click();
    await page.locator('.ai-card.is-failed').waitFor();
    expect(await page.locator('.ai-card-error').textContent()).toMatch(shows);
    expect(await page.getByRole('button', { name: '接受替换' }).count()).toBe(0);
    await page.getByRole('button', { name: '放弃' }).click();
    expect(await page.locator('.ai-card').count()).toBe(0);
    expect(await firstParagraph()).toBe(`第一句保持不变。${BEFORE}最后一句也不变。`);
  });

  it('with the day’s AI calls used up, shows the cloud’s message and changes nothing', async () => {
    await signedIn(stack, '/drafts');
    await useUpAiCalls(stack.cloud.base, await token());
    const id = await openDraft();
    const asked = (await standin.requests()).length;

    await select(BEFORE);
    await page.getByRole('button', { name: '扩写', exact: true }).click();
    const alert = page.locator('.ai-bar [role="alert"]');
    await alert.waitFor();
    expect(await alert.textContent()).toBe('今日 AI 调用次数已用完（20/20），明天再来或升级套餐');
    expect(await page.locator('.ai-card').count()).toBe(0);
    expect(await firstParagraph()).toBe(`第一句保持不变。${BEFORE}最后一句也不变。`);
    expect((await standin.requests()).length).toBe(asked);
    expect(((await invokeInPage(page, 'draft_get', { id })).ok as { version: number }).version).toBe(1);
    keepInDocs(await screenshot(page, 'ai-daily-limit'), 'ai-daily-limit.png');
  });
});

describe('一键写稿', () => {
  const answer = ['开头一段，把读者拉进来。', '## 第一部分', '第一部分的正文。', '## 第二部分', '第二部分的正文，也是结尾。'].join('\n\n');

  it('writes a new draft from a spot card (Ctrl+↵), streamed into the editor, and keeps it across a reload', async () => {
    await signedIn(stack, '/');
    await subscribeSomeTopic(stack.cloud.base, await token());
    await stack.open('/spots');
    const card = page.locator('.spot-card').first();
    await card.waitFor();
    const title = (await card.locator('.spot-title').textContent()) ?? '';
    await screenshot(page, 'ai-spot-pool');
    await standin.script([answer], { fragmentChars: 3, delayMs: 20 });

    // Ctrl+↵ on a card writes that spot with the AI (and does not press the focused button).
    const before = ((await invokeInPage(page, 'draft_list', { status: null })).ok as unknown[]).length;
    await card.getByRole('button', { name: '写成草稿' }).focus();
    await page.keyboard.press('Control+Enter');
    await page.waitForURL(/#\/drafts\/[0-9a-f-]{36}$/);
    const id = /#\/drafts\/(.+)$/.exec(page.url())?.[1] ?? '';
    const prose = page.locator('.draft-page .lark-prose');
    await expect.poll(() => prose.textContent(), { timeout: 20_000 }).toContain('第二部分的正文，也是结尾。');
    expect(await prose.locator('h2').allTextContents()).toEqual(['第一部分', '第二部分']);
    expect(await page.locator('.draft-title').inputValue()).toBe(title);
    // The inspector reads the whole answer once it has ended, not a fragment of it.
    await expect.poll(() => page.locator('.insp').textContent(), { timeout: 10_000 }).toMatch(/约 \d+ 字/);
    await expect.poll(() => page.locator('.insp').textContent(), { timeout: 10_000 }).not.toContain('结尾没有标点');
    keepInDocs(await screenshot(page, 'ai-write'), 'ai-write.png');

    // Saved by the page's autosave, and there after a reload.
    await expect
      .poll(async () => ((await invokeInPage(page, 'draft_get', { id })).ok as { content: string }).content, { timeout: 10_000 })
      .toBe('<p>开头一段，把读者拉进来。</p><h2>第一部分</h2><p>第一部分的正文。</p><h2>第二部分</h2><p>第二部分的正文，也是结尾。</p>');
    await stack.open(`/drafts/${id}`);
    await expect.poll(() => page.locator('.draft-page .lark-prose').textContent()).toContain('第二部分的正文，也是结尾。');

    expect(((await invokeInPage(page, 'draft_list', { status: null })).ok as unknown[]).length).toBe(before + 1);
    const request = (await standin.requests()).at(-1);
    expect(request?.body.messages?.at(-1)?.content).toContain(`标题：${title}`);
  });
});
