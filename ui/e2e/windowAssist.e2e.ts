// The inspector and the word-level comparison in the real window (WebKitGTK), driven by
// WebKitWebDriver: the engine's own word segmenter, decorations and layout.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { keepInDocs } from './draftsSupport';
import { addedWords, editedText, importedText, removedWords, stockArticle, stockFindings, stockScore, stockTitle } from './inspectFixtures';
import { outputDir } from './support';
import { openSignedInWindow, until, wd, type SignedInWindow, type WindowSession } from './supportWindow';

let win: WindowSession;
let signed: SignedInWindow | undefined;

const texts = (selector: string) =>
  win.run<string[]>('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [selector]);

async function createDraft(payload: Record<string, unknown>): Promise<string> {
  const created = await win.invoke('draft_create', { payload: { importType: 'polish', domainCode: 'growth', wordCount: 200, ...payload } });
  return (created.ok as { id: string }).id;
}

async function openDraft(id: string, title: string): Promise<void> {
  await wd('POST', win.path('/url'), { url: `lark://app/#/drafts/${id}` });
  // The draft's own page, not the one before it.
  await until('the editor', () =>
    win.run<boolean>(`return !!document.querySelector('.draft-page .lark-prose') && document.querySelector('.draft-title')?.value === arguments[0];`, [title]),
  );
}

/** A screenshot once the window has painted what the page now holds. */
async function keep(name: string): Promise<void> {
  await win.runAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  const path = join(outputDir(), `${name}.png`);
  writeFileSync(path, await win.screenshot());
  keepInDocs(path, `${name}.png`);
}

beforeAll(async () => {
  signed = await openSignedInWindow('lark-window-assist-');
  win = signed.win;
  await wd('POST', win.path('/refresh'), {});
  await until('the signed-in frame', () => win.run<boolean>(`return !!document.querySelector('.shell-nav');`));
});

afterAll(async () => {
  await signed?.close();
});

describe('writing assistance in the window', () => {
  it('shows the findings of a draft with stock phrases and marks them when chosen', async () => {
    const id = await createDraft({ title: stockTitle, content: stockArticle, originalContent: stockArticle });
    await openDraft(id, stockTitle);
    await until('the report', async () => (await texts('.insp-msg')).length === stockFindings.length);
    expect(await texts('.insp-msg')).toEqual(stockFindings);
    expect(await texts('.insp-score')).toEqual([`${stockScore}/100`]);

    await win.run(`[...document.querySelectorAll('.insp-find')].find((b) => b.textContent.includes('典型 AI 套话')).click();`);
    await until('the marks', async () => (await texts('.lark-prose .insp-mark')).length === 3);
    expect(await texts('.lark-prose .insp-mark')).toEqual(['总而言之', '值得注意的是', '赋能']);
    const stored = (await win.invoke('draft_get', { id })).ok as { version: number };
    expect(stored.version).toBe(1);
    await keep('window-inspect');
  });

  it("marks an edited draft's changed words against its imported text", async () => {
    const id = await createDraft({ title: '比较示例', content: editedText, originalContent: importedText });
    await openDraft(id, '比较示例');
    await win.run(`[...document.querySelectorAll('button')].find((b) => b.textContent === '⇄ 原文对比').click();`);
    await until('the summary', async () => (await texts('.cmp-summary'))[0] === '删 2 处，增 2 处');
    expect(await texts('.cmp-prose del')).toEqual(removedWords);
    expect(await texts('.lark-prose .cmp-added')).toEqual(addedWords);
    expect(await texts('.cmp-fold')).toEqual(['⋯ 未改动的 4 段 · 展开']);
    await keep('window-compare');
  });
});
