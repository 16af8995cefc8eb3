// Import, edit, autosave, compare, workflow, lock, list and delete in chromium against the browser
// mode with a fresh data directory and a real lark-cloud.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { articleMarkup, callCli, keepInDocs, noisyArticle } from './draftsSupport';
import { invokeInPage, screenshot, signedIn, startStack, type Stack } from './support';

interface StoredDraft {
  id: string;
  title: string;
  content: string;
  version: number;
  status: string;
  reviewNote: string;
  rejectReason: string;
  importType: string | null;
  originalContent: string | null;
}

let stack: Stack;
let page: Page;
let draftId = '';

async function stored(id: string): Promise<StoredDraft> {
  const answer = await invokeInPage(page, 'draft_get', { id });
  if (!('ok' in answer)) throw new Error(`draft_get: ${String(answer.err)}`);
  return answer.ok as StoredDraft;
}

async function revisionCount(id: string): Promise<number> {
  const answer = await invokeInPage(page, 'draft_revisions', { id });
  return (answer.ok as unknown[]).length;
}

/** Polls the stored draft until `check` holds (the core answers within a few milliseconds). */
async function storedWhen(id: string, check: (d: StoredDraft) => boolean, what: string): Promise<StoredDraft> {
  const deadline = Date.now() + 10_000;
  for (;;) {
    const d = await stored(id);
    if (check(d)) return d;
    if (Date.now() > deadline) throw new Error(`timed out waiting until ${what}; stored: ${JSON.stringify(d).slice(0, 300)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Runs `steps` with the page's timers stopped, so that no autosave timer fires on its own. */
async function withClockPaused(steps: () => Promise<void>): Promise<void> {
  // Just ahead of where the page's clock stands (it may run behind the real one).
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  try {
    await steps();
  } finally {
    await page.clock.resume();
  }
}

const prose = () => page.locator('.draft-page .lark-prose').last();

async function typeAtEnd(text: string): Promise<void> {
  await prose().click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

async function openDraft(id: string): Promise<void> {
  await stack.open(`/drafts/${id}`);
  await page.locator('.draft-page').waitFor();
}

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
  // Fake timers that run on their own until a test pauses them: the autosave delay can then be
  // stepped through exactly.
  await stack.context.clock.install();
  await signedIn(stack, '/import');
});

afterAll(async () => {
  await stack?.stop();
});

describe('import page', () => {
  it('cleans a noisy article with its figures and promotional warning, then creates it and lands in the editor', async () => {
    await page.getByRole('heading', { name: '导入文章' }).waitFor();
    const cleanButton = page.getByRole('button', { name: '🧹 清洗并预览' });
    await page.getByLabel('正文', { exact: true }).fill('  \n\t ');
    expect(await cleanButton.isDisabled()).toBe(true);
    expect(await page.locator('.import-create').isDisabled()).toBe(true);

    await page.getByLabel('正文', { exact: true }).fill(noisyArticle);
    await cleanButton.click();
    const figures = page.locator('.import-figures');
    await figures.waitFor();
    const cleaned = (await invokeInPage(page, 'import_clean', { text: noisyArticle })).ok as { wordCount: number; text: string };
    expect(await figures.textContent()).toBe(`清洗后 ${cleaned.wordCount} 字 · 去掉 3 处噪音`);
    expect(await page.locator('.import-promo').textContent()).toBe('🔍检测到疑似推广内容：阅读原文。已保留在正文中（不自动删除），建议手动确认。');

    await page.getByRole('radio', { name: /纯排版/ }).click();
    await page.getByLabel('目标领域').selectOption('growth');
    await page.setViewportSize({ width: 1024, height: 680 });
    keepInDocs(await screenshot(page, 'import-1024'), 'import-1024.png');
    await page.setViewportSize({ width: 1440, height: 900 });
    keepInDocs(await screenshot(page, 'import-1440'), 'import-1440.png');

    await page.getByRole('button', { name: '导入并排版（不消耗 AI 配额）' }).click();
    await page.waitForURL(/#\/drafts\/[0-9a-f-]{36}$/);
    draftId = /#\/drafts\/(.+)$/.exec(page.url())?.[1] ?? '';
    await prose().getByText('第一个误区是把提示词当成咒语', { exact: false }).waitFor();
    expect(await page.getByLabel('标题', { exact: true }).inputValue()).toBe('大模型写作工具的三个误区 过去一年，几乎每个内容');

    const draft = await stored(draftId);
    expect(draft).toMatchObject({ importType: 'format', content: cleaned.text, originalContent: cleaned.text, version: 1 });
    expect(draft.content).not.toContain('关注公众号');
    // Each line of the cleaned text is its own paragraph in the editor.
    expect(await prose().locator('h1').textContent()).toBe('大模型写作工具的三个误区');
    expect(await prose().locator('p').count()).toBeGreaterThanOrEqual(4);
  });
});

describe('draft page', () => {
  it('saves the body 800 ms after the last keystroke: stored, version risen, a revision written', async () => {
    await withClockPaused(async () => {
      // Key presses, which the editor reads at once (text typed through an input method may be
      // read a little later, on a timer of the editor's own, which would move the pause).
      await typeAtEnd(' The end.');
      await page.clock.runFor(799);
      expect((await stored(draftId)).version).toBe(1);
      await page.clock.runFor(1);
      const saved = await storedWhen(draftId, (d) => d.version === 2, 'the pause has saved the body');
      expect(saved.content).toContain('The end.');
      expect(await revisionCount(draftId)).toBe(2);
    });

    await openDraft(draftId);
    await prose().getByText('The end.', { exact: false }).waitFor();
    expect(await page.locator('.draft-save').textContent()).toBe(`v${(await stored(draftId)).version}`);
  });

  it('stores the last change when the page is left within the 800 ms', async () => {
    await withClockPaused(async () => {
      await typeAtEnd('离开前的最后一笔');
      await page.getByRole('link', { name: '草稿' }).first().click();
      await page.locator('.drafts-page').waitFor();
      await storedWhen(draftId, (d) => d.content.includes('离开前的最后一笔'), 'leaving has saved the body');
    });
  });

  it('stores the last change when the window reloads within the 800 ms', async () => {
    await openDraft(draftId);
    // The page's real timers run here: a document loaded while the test clock is paused can stay
    // paused after the clock resumes, which would stall every later step. The reload follows the
    // last key press at once, well inside the autosave pause.
    await typeAtEnd('刷新前');
    await page.reload();
    await storedWhen(draftId, (d) => d.content.includes('刷新前'), 'unloading has saved the body');
    await page.locator('.draft-page').waitFor();
  });

  it('saves the title at once and keeps the review note across a reload', async () => {
    await openDraft(draftId);
    await page.getByLabel('标题', { exact: true }).fill('三个误区');
    await storedWhen(draftId, (d) => d.title === '三个误区', 'the title is stored');
    await page.getByLabel('审稿说明', { exact: true }).fill('第二节数据来源需核实');
    await storedWhen(draftId, (d) => d.reviewNote === '第二节数据来源需核实', 'the review note is stored');
    await openDraft(draftId);
    expect(await page.getByLabel('审稿说明', { exact: true }).inputValue()).toBe('第二节数据来源需核实');
    expect(await page.getByLabel('标题', { exact: true }).inputValue()).toBe('三个误区');
  });

  it('lays the imported text beside the editor', async () => {
    await openDraft(draftId);
    const draft = await stored(draftId);
    await page.getByRole('button', { name: '⇄ 原文对比' }).click();
    const original = page.getByRole('region', { name: '原文' });
    await original.getByText('第三个误区是只看字数不看结构', { exact: false }).waitFor();
    expect(await original.textContent()).not.toContain('刷新前');
    const current = page.getByRole('region', { name: '当前' });
    expect(await current.locator('.draft-col-head').textContent()).toBe(`当前已修改 ${draft.version - 1} 次`);
    await current.getByText('刷新前', { exact: false }).waitFor();
    expect(await original.locator('.lark-prose').getAttribute('contenteditable')).toBe('false');
    await page.getByRole('button', { name: '⇄ 原文对比' }).click();
    expect(await page.getByRole('region', { name: '原文' }).count()).toBe(0);
  });

  it('submits for review and withdraws', async () => {
    await openDraft(draftId);
    await page.getByRole('button', { name: '提交审稿' }).click();
    await page.getByRole('button', { name: '撤回审稿' }).waitFor();
    expect(await page.locator('.draft-head .status-badge').textContent()).toBe('待审稿');
    expect((await stored(draftId)).status).toBe('in_review');
    await page.getByRole('button', { name: '撤回审稿' }).click();
    await page.getByRole('button', { name: '提交审稿' }).waitFor();
    expect((await stored(draftId)).status).toBe('draft');
  });

  it('locks a draft finalized through the command line', async () => {
    const created = (await invokeInPage(page, 'draft_create', {
      payload: { title: '长文写作的节奏感', content: articleMarkup, originalContent: articleMarkup, importType: 'polish', domainCode: 'growth', wordCount: 900 },
    })).ok as StoredDraft;
    callCli(stack.program.dataHome, 'draft_set_status', { id: created.id, status: 'finalized' });
    await openDraft(created.id);
    await page.getByText('已定稿，内容锁定。要修改需先撤回定稿。').waitFor();
    for (const name of ['提交审稿', '撤回审稿', '定稿']) {
      expect(await page.getByRole('button', { name, exact: true }).count(), name).toBe(0);
    }
    expect(await prose().getAttribute('contenteditable')).toBe('false');
    expect(await page.getByLabel('标题', { exact: true }).getAttribute('readonly')).not.toBeNull();
    expect(await page.locator('.rte-toolbar button:not([disabled])').count()).toBe(0);
    await prose().click();
    await page.keyboard.type('不应写入');
    expect(await prose().textContent()).not.toContain('不应写入');
    expect((await stored(created.id)).version).toBe(1);
  });

  it('shows a real article in the editor (screenshots)', async () => {
    const created = (await invokeInPage(page, 'draft_create', {
      payload: { title: '长文写作的节奏感：从提纲到成稿', content: articleMarkup, originalContent: articleMarkup, importType: 'polish', domainCode: 'growth', wordCount: 900 },
    })).ok as StoredDraft;
    await openDraft(created.id);
    await prose().locator('h2').first().waitFor();
    // The footer names the domain, not its code.
    await page.locator('.draft-note-facts', { hasText: '成长方法' }).waitFor();
    keepInDocs(await screenshot(page, 'editor-1440'), 'editor-1440.png');
    await page.setViewportSize({ width: 1024, height: 680 });
    keepInDocs(await screenshot(page, 'editor-1024'), 'editor-1024.png');
    await page.getByRole('button', { name: '⇄ 原文对比' }).click();
    await page.getByRole('region', { name: '原文' }).locator('h2').first().waitFor();
    keepInDocs(await screenshot(page, 'editor-compare-1024'), 'editor-compare-1024.png');
    // Nothing wider than the window.
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(1024);
    await page.setViewportSize({ width: 1440, height: 900 });
  });
});

describe('drafts list', () => {
  it('shows badges, chips, relative times and tabs, and deletes with an inline confirmation', async () => {
    const create = async (payload: Record<string, unknown>) =>
      ((await invokeInPage(page, 'draft_create', { payload })).ok as StoredDraft).id;
    const fromSpot = await create({ title: '来自选题的新稿', spotId: 's1', domainCode: 'ai_tech' });
    const sentBack = await create({ title: '被退回的稿件', content: '<p>x</p>', originalContent: 'x', importType: 'expand' });
    callCli(stack.program.dataHome, 'draft_set_review', { id: sentBack, note: '', reason: '数据来源不清' });
    const pushed = await create({ title: '已经推送的稿件' });
    callCli(stack.program.dataHome, 'draft_set_status', { id: pushed, status: 'pushed' });

    await stack.open('/drafts');
    const row = (title: string) => page.locator('.drafts-row', { hasText: title });
    await row('来自选题的新稿').waitFor();
    const facts = async (title: string) => (await row(title).locator('.drafts-row-facts > *').allTextContents());
    expect(await facts('来自选题的新稿')).toEqual(['编辑中', '0 字', '刚刚']);
    expect(await facts('被退回的稿件')).toEqual(['编辑中', '0 字', '刚刚', '素材扩写', '已退回']);
    expect((await facts('三个误区')).slice(3)).toEqual(['纯排版', expect.stringMatching(/^v\d+$/)]);
    expect(await row('已经推送的稿件').getByRole('button', { name: '查看', exact: true }).count()).toBe(1);
    expect(await row('来自选题的新稿').getByRole('button', { name: '编辑', exact: true }).count()).toBe(1);
    const count = await page.locator('.drafts-count').textContent();
    expect(count).toBe(`${await page.locator('.drafts-row').count()} 篇`);
    keepInDocs(await screenshot(page, 'drafts-1440'), 'drafts-1440.png');
    await page.setViewportSize({ width: 1024, height: 680 });
    keepInDocs(await screenshot(page, 'drafts-1024'), 'drafts-1024.png');
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(1024);
    await page.setViewportSize({ width: 1440, height: 900 });

    // Three days on, the rows say so when they are drawn again.
    await page.clock.setSystemTime(Date.now() + 3 * 86_400_000 + 60_000);
    await page.getByRole('tab', { name: '已推送' }).click();
    // The rows of the previous tab stay until the new list has come.
    await expect.poll(() => page.locator('.drafts-row-title').allTextContents()).toEqual(['已经推送的稿件']);
    expect(await facts('已经推送的稿件')).toContain('3 天前');
    await page.getByRole('tab', { name: '已通过' }).click();
    await page.getByRole('heading', { name: '这个状态下没有稿件' }).waitFor();
    await page.clock.resume();

    await page.getByRole('tab', { name: '全部' }).click();
    await row('来自选题的新稿').waitFor();
    await row('来自选题的新稿').getByRole('button', { name: '删除稿件' }).click();
    await row('来自选题的新稿').getByRole('button', { name: '取消' }).click();
    expect(await row('来自选题的新稿').getByRole('button', { name: '删除稿件' }).count()).toBe(1);
    await row('来自选题的新稿').getByRole('button', { name: '删除稿件' }).click();
    await row('来自选题的新稿').getByRole('button', { name: '确认删除' }).click();
    await row('来自选题的新稿').waitFor({ state: 'detached' });
    expect('ok' in (await invokeInPage(page, 'draft_get', { id: fromSpot }))).toBe(false);

    await row('被退回的稿件').locator('.drafts-row-main').click();
    await page.waitForURL(new RegExp(`#/drafts/${sentBack}$`));
    await page.getByText('数据来源不清').waitFor();
    expect(await page.locator('.draft-bar-warn').textContent()).toBe('↩审稿退回：数据来源不清');

    // A draft without a body, opened right after another one: an empty editor, the lock of a
    // pushed draft, and no domain.
    await page.evaluate((id) => (location.hash = `#/drafts/${id}`), pushed);
    await page.getByText('已推送到草稿箱，内容锁定。').waitFor();
    expect(await prose().textContent()).toBe('');
    expect(await page.locator('.draft-note-facts').textContent()).toBe('1 个版本 · 未分类');
    expect(await page.locator('.draft-save').textContent()).toBe('已保存');
  });
});
