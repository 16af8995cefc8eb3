// Publishing in the real window, driven by WebKitWebDriver, against the loopback WeChat stand-in:
// "复制到公众号" puts the converted article on the X clipboard as text/html (read back with xclip
// and by a paste); an author registers an account (its AppSecret in the keyring, not in the store)
// and pushes a finalized draft with a picture, which ends pushed, locked and in the history.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { afterAll, beforeAll, expect, it } from 'vitest';

import { openSignedInWindow, until, wd, windowShot, type SignedInWindow, type WindowSession } from './supportWindow';
import { drawPicture, publishArticle, startStandin, storeHolds, type Standin, type StandinDraft, type StandinRequest } from './supportWechat';

const APP_ID = 'wx1234567890abcdef';
const APP_SECRET = '0123456789abcdef0123456789abcdef';

let win: WindowSession;
let signed: SignedInWindow | undefined;
let standin: Standin | undefined;

/** What the X clipboard holds as text/html, asked of its owner (the window) on this display. */
function clipboardHtml(): string {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'text/html'], { encoding: 'utf8', timeout: 10_000 });
}

const exists = (selector: string) => win.run<boolean>('return document.querySelector(arguments[0]) !== null;', [selector]);

/** A full load at `fragment`, so the page reads everything afresh. */
async function load(fragment: string, ready: string): Promise<void> {
  await wd('POST', win.path('/url'), { url: `lark://app/#${fragment}` });
  await wd('POST', win.path('/refresh'), {});
  await until(ready, () => exists(ready));
}

beforeAll(async () => {
  standin = await startStandin();
  signed = await openSignedInWindow('lark-window-publish-', { LARK_WECHAT_BASE: standin.base });
  win = signed.win;
  // The interface was drawn before the session was stored: a full load reads it.
  await wd('POST', win.path('/refresh'), {});
  await until('the signed-in frame', () => exists('.shell-nav'));
});

afterAll(async () => {
  await signed?.close();
  await standin?.stop();
});

it('copies the converted article from the draft page', async () => {
  const created = await win.invoke('draft_create', {
    payload: { title: '窗口里的稿件', content: '<p class="x">正文<a href="https://example.com/">链接</a></p>' },
  });
  const id = (created.ok as { id: string }).id;
  await load(`/drafts/${id}`, '.publish-inline');
  await win.click('.publish-inline .draft-btn');
  const outcome = await until('the copy outcome', () =>
    win.run<string | null>("const m = document.querySelector('.publish-inline-msg'); return m && m.textContent;"),
  );
  expect(outcome).toBe('已复制到剪贴板');
  const clipped = clipboardHtml();
  expect(clipped).toContain('[1] 链接：https://example.com/');
  expect(clipped).toContain('style=');
  expect(clipped).not.toContain('class=');

  // Read back as a paste does too: Ctrl+V into an editable element, the paste event's HTML.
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

it('registers an account, then pushes a finalized draft with a picture: pushed, locked, in the history', async () => {
  await load('/publish', '.publish-page');
  await win.waitForText('还没有登记公众号');
  await win.clickButton('＋ 登记公众号');
  await win.type('form[aria-label="登记公众号"] label:nth-child(1) input', '云雀读书');
  await win.type('form[aria-label="登记公众号"] label:nth-child(2) input', APP_ID);
  await win.type('form[aria-label="登记公众号"] label:nth-child(3) input', APP_SECRET);
  await win.clickButton('验证并登记');
  await until('the registered account', () =>
    win.run<boolean>(`return [...document.querySelectorAll('[aria-label="公众号列表"] li')].some((li) => li.textContent.includes('云雀读书'));`),
  );
  // The AppSecret is in the keyring of this session, under the account's own key, and nowhere in
  // the store, which holds the account itself.
  const kept = execFileSync('secret-tool', ['lookup', 'service', 'LarkwellStudio', 'account', `wechat.appsecret.${APP_ID}`], {
    encoding: 'utf8',
    timeout: 10_000,
  });
  expect(kept).toBe(APP_SECRET);
  const appData = join(process.env.XDG_DATA_HOME ?? '', 'com.larkwell.studio');
  expect(storeHolds(appData, APP_ID)).toBe(true);
  expect(storeHolds(appData, APP_SECRET)).toBe(false);

  const picture = await win.run<string>(drawPicture);
  const created = await win.invoke('draft_create', { payload: { title: '窗口里的读书笔记', content: publishArticle(picture) } });
  const draftId = (created.ok as { id: string }).id;
  expect(await win.invoke('draft_set_status', { id: draftId, status: 'finalized' })).toHaveProperty('ok');

  await load('/publish', '.publish-page');
  await win.waitForText('检查通过，可以推送');
  // The publish page's own copy button fills the clipboard with the article as pushed.
  await win.clickButton('复制到公众号');
  await win.waitForText('已复制，可直接粘贴到公众号编辑器');
  const clipped = clipboardHtml();
  expect(clipped).toContain('春天的第一篇读书笔记');
  expect(clipped).toMatch(/<section style="[^"]*font-size: 16px/);
  expect(clipped).not.toMatch(/class=|<style|<script/);

  await win.clickButton('推送到草稿箱');
  await win.waitForText('已推送到公众号草稿箱，稿件已锁定。', 30_000);
  await until('the history', () =>
    win.run<boolean>(`return [...document.querySelectorAll('[aria-label="推送记录"] li')].some((li) => li.textContent.includes('窗口里的读书笔记'));`),
  );

  await windowShot(win, 'window-publish-1440', 1440, 900);
  await windowShot(win, 'window-publish-1024', 1024, 680);

  // WeChat received inline-styled HTML with the uploaded picture's address and the cover's id.
  const drafts = await standin!.get<StandinDraft[]>('/__standin/drafts');
  expect(drafts).toHaveLength(1);
  const sent = drafts[0]!.article;
  const requests = await standin!.get<StandinRequest[]>('/__standin/requests');
  const uploaded = requests.find((r) => r.endpoint === 'uploadimg' && !r.errcode);
  const cover = requests.find((r) => r.endpoint === 'add_material' && !r.errcode);
  expect(sent.title).toBe('窗口里的读书笔记');
  expect(sent.content).not.toMatch(/class=|<style|<script|data:image/);
  expect(uploaded?.url && sent.content.includes(uploaded.url)).toBe(true);
  expect(sent.thumb_media_id).toBe(cover?.mediaId);

  // Where the author edits it, the draft says it is pushed and takes no more typing.
  await load(`/drafts/${draftId}`, '.draft-bar-lock');
  await win.waitForText('已推送到草稿箱，内容锁定。');
  expect(await win.run<string>("return document.querySelector('.draft-facts .status-badge').textContent;")).toBe('已推送');
  expect(await win.run<string>("return document.querySelector('.ProseMirror').getAttribute('contenteditable');")).toBe('false');
  expect(await win.invoke('draft_get', { id: draftId })).toMatchObject({ ok: { status: 'pushed' } });
});
