// The word-level comparison in chromium against the browser mode: an edited draft's imported text
// shows the removed words struck, the editor marks the added ones, the summary counts both,
// unchanged paragraphs fold, and the comparison follows further typing.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { keepInDocs } from './draftsSupport';
import { addedWords, editedText, importedText, removedWords } from './inspectFixtures';
import { invokeInPage, screenshot, signedIn, startStack, type Stack } from './support';

let stack: Stack;
let page: Page;
let draftId = '';

const original = () => page.getByRole('region', { name: '原文' });
const current = () => page.getByRole('region', { name: '当前' });

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
  await signedIn(stack, '/drafts');
  const created = await invokeInPage(page, 'draft_create', {
    payload: { title: '比较示例', content: editedText, originalContent: importedText, importType: 'polish', domainCode: 'growth', wordCount: 200 },
  });
  draftId = (created.ok as { id: string }).id;
});

afterAll(async () => {
  await stack?.stop();
});

describe('the word-level comparison', () => {
  it('strikes the removed words, marks the added ones and counts both', async () => {
    await stack.open(`/drafts/${draftId}`);
    await page.getByRole('button', { name: '⇄ 原文对比' }).click();
    await original().getByText('删 2 处，增 2 处').waitFor();
    expect(await original().locator('del').allTextContents()).toEqual(removedWords);
    expect(await current().locator('.cmp-added').allTextContents()).toEqual(addedWords);
    // Paragraphs far from any change are folded; the ones beside a change are shown.
    const fold = original().getByRole('button', { name: '⋯ 未改动的 4 段 · 展开' });
    expect(await fold.count()).toBe(1);
    expect(await original().getByText('第六段讲案例的选择。').count()).toBe(0);
    expect(await original().getByText('第三段讲读者是谁。').count()).toBe(1);
    keepInDocs(await screenshot(page, 'compare-1440'), 'compare-1440.png');
    await fold.click();
    await original().getByText('第六段讲案例的选择。').waitFor();
    expect(await original().locator('.cmp-fold').count()).toBe(0);
  });

  it('follows the editing: typed words are marked as added and never saved as marks', async () => {
    await current().locator('.lark-prose').getByText('第五段讲提纲的顺序。').click();
    await page.keyboard.press('End');
    await page.keyboard.type('新加的话');
    await original().getByText('删 2 处，增 3 处').waitFor();
    expect(await current().locator('.cmp-added').allTextContents()).toEqual(['HTML', '新加的话', '附：数据来源见文末']);
    await page.waitForFunction(() => document.querySelector('.draft-save')?.textContent === 'v2');
    const stored = (await invokeInPage(page, 'draft_get', { id: draftId })).ok as { content: string };
    expect(stored.content).toContain('新加的话');
    expect(stored.content).not.toContain('cmp-added');
    await page.setViewportSize({ width: 1024, height: 680 });
    keepInDocs(await screenshot(page, 'compare-1024'), 'compare-1024.png');
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(1024);
    await page.setViewportSize({ width: 1440, height: 900 });
  });
});
