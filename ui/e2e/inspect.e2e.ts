// The live inspector in chromium against the browser mode and the real core: a draft with stock
// phrases shows the core's findings and score, choosing a finding marks its places in the editor
// without a save, and typing brings a new report after the pause.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { keepInDocs } from './draftsSupport';
import { stockArticle, stockFindings, stockScore, stockTitle } from './inspectFixtures';
import { invokeInPage, screenshot, signedIn, startStack, type Stack } from './support';

let stack: Stack;
let page: Page;
let draftId = '';

const panel = () => page.getByRole('complementary', { name: '文章体检' });
const marked = () => page.locator('.draft-page .lark-prose .insp-mark').allTextContents();

async function storedVersion(): Promise<number> {
  const answer = await invokeInPage(page, 'draft_get', { id: draftId });
  return (answer.ok as { version: number }).version;
}

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
  await signedIn(stack, '/drafts');
  const created = await invokeInPage(page, 'draft_create', {
    payload: { title: stockTitle, content: stockArticle, originalContent: stockArticle, importType: 'polish', domainCode: 'growth', wordCount: 200 },
  });
  draftId = (created.ok as { id: string }).id;
});

afterAll(async () => {
  await stack?.stop();
});

describe('the live inspector', () => {
  it("shows the core's score and findings for the draft as it stands", async () => {
    await stack.open(`/drafts/${draftId}`);
    await panel().getByText(stockFindings[2] ?? '').waitFor();
    expect(await panel().locator('.insp-score').textContent()).toBe(`${stockScore}/100`);
    expect(await panel().locator('.insp-msg').allTextContents()).toEqual(stockFindings);
    expect(await panel().getByText('没有阻断项').count()).toBe(1);
    keepInDocs(await screenshot(page, 'inspect-1440'), 'inspect-1440.png');
  });

  it('marks the stock phrases when their finding is chosen, and the draft is not saved for it', async () => {
    const choice = panel().getByRole('button', { name: /典型 AI 套话/ });
    await choice.click();
    expect(await marked()).toEqual(['总而言之', '值得注意的是', '赋能']);
    expect(await page.locator('.insp-mark.is-current').textContent()).toBe('总而言之');
    await choice.click();
    expect(await page.locator('.insp-mark.is-current').textContent()).toBe('值得注意的是');
    // Well past the autosave's pause: nothing was written.
    await page.waitForTimeout(1200);
    expect(await storedVersion()).toBe(1);

    await panel().getByRole('button', { name: /个句子超过 60 字/ }).click();
    expect((await marked())[0]).toMatch(/^在真正动笔之前.*写作工具$/);
    await page.setViewportSize({ width: 1024, height: 680 });
    keepInDocs(await screenshot(page, 'inspect-marked-1024'), 'inspect-marked-1024.png');
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(1024);
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  it('inspects again after a pause in typing, and the marks follow', async () => {
    await panel().getByRole('button', { name: /典型 AI 套话/ }).click();
    await page.locator('.draft-page .lark-prose').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('作为一个作者，我要写完。');
    await panel().getByText('出现 4 处典型 AI 套话：作为一个、总而言之、值得注意的是、赋能').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.lark-prose .insp-mark').length === 4);
    expect(await marked()).toEqual(['总而言之', '值得注意的是', '赋能', '作为一个']);
    // The marks never reach the stored body.
    await page.waitForFunction(() => document.querySelector('.draft-save')?.textContent === 'v2');
    const stored = (await invokeInPage(page, 'draft_get', { id: draftId })).ok as { content: string };
    expect(stored.content).toContain('作为一个作者');
    expect(stored.content).not.toContain('insp-mark');
  });

  it('scrolls a place far down the draft into view', async () => {
    const filler = Array.from({ length: 60 }, (_, i) => `<p>第 ${i + 1} 段写的是别的事情。</p>`).join('');
    const created = await invokeInPage(page, 'draft_create', {
      payload: { title: stockTitle, content: filler + stockArticle, originalContent: stockArticle, importType: 'polish', domainCode: 'growth', wordCount: 900 },
    });
    await stack.open(`/drafts/${(created.ok as { id: string }).id}`);
    const choice = panel().getByRole('button', { name: /典型 AI 套话/ });
    await choice.click();
    await choice.click();
    // The current mark sits inside the visible part of the writing area.
    await page.waitForFunction(() => {
      const mark = document.querySelector('.insp-mark.is-current')?.getBoundingClientRect();
      const area = document.querySelector('.draft-page .rte-scroll')?.getBoundingClientRect();
      return !!mark && !!area && mark.top >= area.top && mark.bottom <= area.bottom;
    });
    expect(await page.locator('.insp-mark.is-current').textContent()).toBe('值得注意的是');
    expect(await page.locator('.draft-page .rte-scroll').evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  });
});
