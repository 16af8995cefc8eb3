// Publishing end to end: a fresh lark-cloud, the program in browser mode pointed at the loopback
// WeChat stand-in, and chromium. An author registers an official account, then pushes a finalized
// draft; a refused push changes nothing; copy and export give the converted article.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';

import { keepInDocs } from './draftsSupport';
import { invokeInPage, outputDir, screenshot, signedIn, startStack, type Stack } from './support';
import { drawPicture, publishArticle as article, startStandin, storeHolds, type Standin, type StandinDraft, type StandinRequest } from './supportWechat';

const APP_ID = 'wx1234567890abcdef';
const APP_SECRET = '0123456789abcdef0123456789abcdef';

let standin: Standin;
let stack: Stack;

beforeAll(async () => {
  standin = await startStandin();
  process.env.LARK_WECHAT_BASE = standin.base;
  stack = await startStack();
  await stack.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.program.origin });
});

afterAll(async () => {
  await stack?.stop();
  await standin?.stop();
});

it('registers an account, previews, copies, refuses on the whitelist, then pushes and locks the draft', async () => {
  const { page } = stack;
  await signedIn(stack, '/publish');
  await page.getByText('还没有登记公众号').waitFor();
  await page.getByText('没有已定稿的稿件').waitFor();
  await page.getByText('还没有推送过文章').waitFor();

  // A wrong AppSecret is refused with WeChat's reason and registers nothing.
  await page.getByRole('button', { name: '＋ 登记公众号' }).click();
  await page.getByLabel('名称').fill('云雀读书');
  await page.getByLabel('AppID').fill(APP_ID);
  await page.getByLabel('AppSecret').fill('wrong-secret');
  await page.getByRole('button', { name: '验证并登记' }).click();
  await page.getByRole('alert').filter({ hasText: 'AppSecret' }).waitFor();
  expect(await invokeInPage(page, 'channel_list')).toEqual({ ok: [] });
  expect(await invokeInPage(page, 'channel_has_secret', { appId: APP_ID })).toEqual({ ok: false });

  await page.getByLabel('AppSecret').fill(APP_SECRET);
  await page.getByRole('button', { name: '验证并登记' }).click();
  await page.getByRole('list', { name: '公众号列表' }).getByText('云雀读书').waitFor();
  expect(await invokeInPage(page, 'channel_has_secret', { appId: APP_ID })).toEqual({ ok: true });
  // The free plan allows one account.
  await page.getByText('当前套餐最多登记 1 个公众号').waitFor();
  expect(await page.getByRole('button', { name: '＋ 登记公众号' }).isDisabled()).toBe(true);
  expect(storeHolds(join(stack.program.dataHome, 'com.larkwell.studio'), APP_ID)).toBe(true);
  expect(storeHolds(join(stack.program.dataHome, 'com.larkwell.studio'), APP_SECRET)).toBe(false);

  // A PNG drawn by the browser: a real picture of some size for the upload and the cover.
  const picture = await page.evaluate<string>(`(() => { ${drawPicture} })()`);
  const created = await invokeInPage(page, 'draft_create', { payload: { title: '春日读书笔记', content: article(picture) } });
  const draftId = (created as { ok: { id: string } }).ok.id;
  expect(await invokeInPage(page, 'draft_set_status', { id: draftId, status: 'finalized' })).toHaveProperty('ok');
  await stack.open('/publish');

  const preview = page.getByTestId('publish-preview');
  await preview.getByText('春天的第一篇读书笔记').waitFor();
  const previewHtml = await preview.innerHTML();
  expect(previewHtml).not.toMatch(/class=|<style|<script/);
  expect(previewHtml).toContain('[1] 这份笔记：https://example.com/notes');
  await page.getByText('检查通过，可以推送').waitFor();
  await screenshot(page, 'publish-1440');
  await page.locator('.publish-phone').screenshot({ path: join(outputDir(), 'publish-preview.png') });
  keepInDocs(join(outputDir(), 'publish-preview.png'), 'publish-preview.png');

  // Copy: the clipboard holds the converted HTML and the plain text beside it.
  await page.getByRole('button', { name: '复制到公众号' }).click();
  await page.getByText('已复制，可直接粘贴到公众号编辑器').waitFor();
  const clip = await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    if (!item) return null;
    return {
      html: await (await item.getType('text/html')).text(),
      text: await (await item.getType('text/plain')).text(),
    };
  });
  expect(clip?.html).toContain('style=');
  expect(clip?.html).not.toContain('class=');
  expect(clip?.text).toContain('line one\n  line two');

  // Export: without a download folder a clear refusal, then a standalone file in it.
  await page.getByRole('button', { name: '导出 HTML' }).click();
  await page.getByRole('alert').filter({ hasText: '找不到下载文件夹' }).waitFor();
  mkdirSync(join(stack.work, 'Downloads'));
  await page.getByRole('button', { name: '导出 HTML' }).click();
  const exported = await page.getByText(/^已导出：/).textContent();
  const path = (exported ?? '').replace(/^已导出：/, '');
  expect(existsSync(path)).toBe(true);
  expect(readFileSync(path, 'utf8')).toContain('春天的第一篇读书笔记');

  // The machine is not on the whitelist: the core's sentence, and nothing changed.
  await standin.post('/__standin/fail', { endpoint: '*', errcode: 40164, errmsg: 'invalid ip 203.0.113.9, not in whitelist', times: 1 });
  await page.getByRole('button', { name: '推送到草稿箱' }).click();
  await page.getByRole('alert').filter({ hasText: 'IP 白名单' }).waitFor();
  expect(await invokeInPage(page, 'draft_get', { id: draftId })).toMatchObject({ ok: { status: 'finalized' } });
  expect(await standin.get<unknown[]>('/__standin/drafts')).toEqual([]);
  await page.getByText('还没有推送过文章').waitFor();

  // The push itself.
  await page.getByRole('button', { name: '推送到草稿箱' }).click();
  await page.getByText('已推送到公众号草稿箱，稿件已锁定。').waitFor();
  await expect.poll(() => page.getByRole('list', { name: '推送进度' }).locator('li.is-done').count()).toBeGreaterThan(5);
  await page.getByRole('list', { name: '推送记录' }).getByText('春日读书笔记').waitFor();
  keepInDocs(await screenshot(page, 'publish-pushed'), 'publish-1440.png');
  await page.setViewportSize({ width: 1024, height: 680 });
  keepInDocs(await screenshot(page, 'publish-1024'), 'publish-1024.png');
  await page.setViewportSize({ width: 1440, height: 900 });

  const drafts = await standin.get<StandinDraft[]>('/__standin/drafts');
  expect(drafts).toHaveLength(1);
  const sent = drafts[0]!.article;
  const requests = await standin.get<StandinRequest[]>('/__standin/requests');
  const uploaded = requests.find((r) => r.endpoint === 'uploadimg' && !r.errcode);
  const cover = requests.find((r) => r.endpoint === 'add_material' && !r.errcode);
  expect(sent.content).toMatch(/<section style="[^"]*font-size: 16px/);
  expect(sent.content).not.toMatch(/class=|<style|<script/);
  expect(uploaded?.url && sent.content.includes(uploaded.url)).toBe(true);
  expect(sent.content).not.toContain('data:image');
  expect(sent.thumb_media_id).toBe(cover?.mediaId);

  // The draft is pushed and locked where the author edits it.
  await stack.open(`/drafts/${draftId}`);
  await page.getByText('已推送到草稿箱，内容锁定。').waitFor();
  await expect.poll(() => page.locator('.draft-facts .status-badge').textContent()).toBe('已推送');

  // The draft page copies the same converted article.
  await page.getByRole('button', { name: '复制到公众号' }).click();
  await page.getByText('已复制到剪贴板').waitFor();
  const copied = await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    return item ? (await item.getType('text/html')).text() : '';
  });
  expect(copied).toContain('[1] 这份笔记：https://example.com/notes');
  expect(copied).not.toContain('class=');

  // Today's pushes used up (the free plan has three): the cloud's sentence, nothing sent to WeChat.
  const token = ((await invokeInPage(page, 'get_secret', { key: 'auth.session.token' })) as { ok: string }).ok;
  for (let i = 0; i < 2; i += 1) {
    const res = await fetch(`${stack.cloud.base}/api/v1/publish`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ title: `别处的推送 ${i}` }),
    });
    expect(res.status).toBe(201);
  }
  const second = await invokeInPage(page, 'draft_create', { payload: { title: '夏日读书笔记', content: article(picture) } });
  const secondId = (second as { ok: { id: string } }).ok.id;
  await invokeInPage(page, 'draft_set_status', { id: secondId, status: 'finalized' });
  await stack.open('/publish');
  await page.getByText('检查通过，可以推送').waitFor();
  await page.getByRole('button', { name: '推送到草稿箱' }).click();
  await page.getByRole('alert').filter({ hasText: '今日推送次数已用完' }).waitFor();
  expect(await invokeInPage(page, 'draft_get', { id: secondId })).toMatchObject({ ok: { status: 'finalized' } });
  expect(await standin.get<unknown[]>('/__standin/drafts')).toHaveLength(1);
});
