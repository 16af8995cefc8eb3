// The real window, driven by WebKitWebDriver: import an article, type in the editor, let the
// autosave store it, reload, and find the text still there.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { noisyArticle } from './draftsSupport';
import { outputDir } from './support';
import { openSignedInWindow, until, wd, type SignedInWindow, type WindowSession } from './supportWindow';

let win: WindowSession;
let signed: SignedInWindow | undefined;

// Puts the caret at the end of the draft's body.
const caretAtEnd = `const el = document.querySelector('.draft-page .lark-prose');
  el.focus();
  const range = document.createRange();
  range.selectNodeContents(el.lastElementChild);
  range.collapse(false);
  getSelection().removeAllRanges();
  getSelection().addRange(range);`;

const hash = () => win.run<string>('return location.hash;');
const exists = (selector: string) => win.run<boolean>('return document.querySelector(arguments[0]) !== null;', [selector]);

beforeAll(async () => {
  signed = await openSignedInWindow('lark-window-drafts-');
  win = signed.win;
});

afterAll(async () => {
  await signed?.close();
});

describe('drafts in the window', () => {
  it('imports, types, autosaves, and keeps the text across a reload', async () => {
    // A full load, so that the interface reads the stored session afresh, then the page.
    await wd('POST', win.path('/refresh'), {});
    await until('the signed-in frame', () => exists('.shell-nav'));
    await wd('POST', win.path('/url'), { url: 'lark://app/#/import' });
    await until('the import page', () => exists('.import-text'));
    // A native value setter and an input event, as a paste does; React takes the new text.
    await win.run(
      `const area = document.querySelector('.import-text');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, arguments[0]);
       area.dispatchEvent(new Event('input', { bubbles: true }));`,
      [noisyArticle],
    );
    await win.click('.import-clean .draft-btn');
    await until('the clean figures', () => exists('.import-figures'));
    await win.click('.import-create');
    const id = (await until('the draft page', async () => /^#\/drafts\/([0-9a-f-]{36})$/.exec(await hash())?.[1]))!;
    await until('the editor', () => exists('.draft-page .lark-prose[contenteditable="true"]'));

    // Typing through the editing commands the keyboard uses: the editor sees input events.
    await win.run(`${caretAtEnd} document.execCommand('insertText', false, '窗口里补写的一句。');`);
    const stored = await until('the autosave', async () => {
      const d = (await win.invoke('draft_get', { id })).ok as { content: string; version: number } | undefined;
      return d && d.content.includes('窗口里补写的一句。') ? d : undefined;
    });
    expect(stored?.version).toBe(2);
    expect(await win.run<string>('return document.querySelector(".draft-save").textContent;')).toBe('v2');

    // A fresh document (the marker is gone), then the draft's address within it.
    await win.run('window.__beforeReload = true;');
    await wd('POST', win.path('/refresh'), {});
    await until('the reloaded interface', () => win.run<boolean>(`return !window.__beforeReload && !!document.querySelector('.shell-nav');`));
    await wd('POST', win.path('/url'), { url: `lark://app/#/drafts/${id}` });
    await until('the text after the reload', () =>
      win.run<boolean>(`const el = document.querySelector('.draft-page .lark-prose');
                        return !!el && el.textContent.includes('窗口里补写的一句。');`),
    );
    writeFileSync(join(outputDir(), 'window-editor.png'), await win.screenshot());
  });

  it('stores a change made just before the window reloads', async () => {
    const id = /^#\/drafts\/(.+)$/.exec(await hash())?.[1] ?? '';
    await win.run(`${caretAtEnd} document.execCommand('insertText', false, '刷新前的最后一笔');`);
    await wd('POST', win.path('/refresh'), {});
    await until('the change stored on unload', async () => {
      const d = (await win.invoke('draft_get', { id })).ok as { content: string } | undefined;
      return d?.content.includes('刷新前的最后一笔');
    });
  });
});
