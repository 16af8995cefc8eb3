// The real window, driven by WebKitWebDriver: the draft page's "复制到公众号" writes through the
// web view's own clipboard (navigator.clipboard with ClipboardItem exists there), and a paste with
// Ctrl+V then carries the converted article as HTML.
import { afterAll, beforeAll, expect, it } from 'vitest';

import { openSignedInWindow, until, wd, type SignedInWindow, type WindowSession } from './supportWindow';

let win: WindowSession;
let signed: SignedInWindow | undefined;

beforeAll(async () => {
  signed = await openSignedInWindow('lark-window-publish-');
  win = signed.win;
});

afterAll(async () => {
  await signed?.close();
});

it('copies the converted article from the draft page', async () => {
  const created = await win.invoke('draft_create', {
    payload: { title: '窗口里的稿件', content: '<p class="x">正文<a href="https://example.com/">链接</a></p>' },
  });
  const id = (created.ok as { id: string }).id;
  // A full load, so that the interface reads the stored session afresh, then the draft.
  await wd('POST', win.path('/refresh'), {});
  await until('the signed-in frame', () => win.run<boolean>("return document.querySelector('.shell-nav') !== null;"));
  await wd('POST', win.path('/url'), { url: `lark://app/#/drafts/${id}` });
  await until('the draft page', () => win.run<boolean>("return document.querySelector('.publish-inline') !== null;"));
  await win.click('.publish-inline .draft-btn');
  const outcome = await until('the copy outcome', () =>
    win.run<string | null>("const m = document.querySelector('.publish-inline-msg'); return m && m.textContent;"),
  );
  expect(outcome).toBe('已复制到剪贴板');
  // Read back as a paste does: Ctrl+V into an editable element, the paste event's HTML.
  await win.run(
    `const box = document.createElement('div');
     box.id = 'paste-box';
     box.contentEditable = 'true';
     box.addEventListener('paste', (e) => { window.pastedHtml = e.clipboardData.getData('text/html'); e.preventDefault(); });
     document.body.appendChild(box);`,
  );
  await win.click('#paste-box');
  const box = Object.values(await wd<Record<string, string>>('POST', win.path('/element'), { using: 'css selector', value: '#paste-box' }))[0];
  await wd('POST', win.path(`/element/${box}/value`), { text: '\uE009v\uE000' });
  const html = await until('the pasted HTML', () => win.run<string | null>('return window.pastedHtml || null;'));
  expect(html).toContain('[1] 链接：https://example.com/');
  expect(html).not.toContain('class=');
});
