// "一键写稿" with the draft's page gone before the answer ended: the answer is saved into the draft
// all the same, and the flow is free for the next call.
import { beforeEach, expect, it } from 'vitest';

import { resetSessionCache } from '../../services/cloud';
import { installFakeCore, withSecretStore, type FakeCore } from '../../testing/fakeCore';
import { aiFlow, initialAiFlow } from './aiFlow';
import { bindWriter, writeInto } from './aiWrite';

let core: FakeCore;

beforeEach(() => {
  aiFlow.setState(initialAiFlow);
  resetSessionCache();
  core = installFakeCore();
  withSecretStore(core, { 'auth.session.token': 'tok' });
  core.on('cloud_http_request', ({ path }) =>
    path === '/api/v1/ai/authorize'
      ? { status: 200, body: { grantId: 'g', provider: 'openai', endpoint: 'http://127.0.0.1:9/v1', model: 'm', keyCipher: 'c' } }
      : { status: 200, body: { accepted: true } },
  );
  core.on('decrypt_ai_key', () => 'sk');
  core.on('call_ai_stream', () => {
    for (const f of ['开头。\n\n## 小', '标题\n\n结尾。']) window.__larkEmit?.('ai://delta', f);
    window.__larkEmit?.('ai://done', null);
    return null;
  });
  core.on('draft_update', ({ id }) => ({ id }));
});

it('saves the whole answer into a draft whose page is not open', async () => {
  expect(await writeInto('d-9', '标题', '摘要')).toBe(true);
  expect(core.argsOf('call_ai_stream')[0]?.userPrompt).toBe('标题：标题\n摘要：摘要');
  expect(core.argsOf('draft_update')).toEqual([
    { id: 'd-9', patch: { content: '<p>开头。</p><h2>小标题</h2><p>结尾。</p>', wordCount: 12 } },
  ]);
  expect(aiFlow.getState()).toMatchObject({ phase: 'idle', busy: false });
});

it('leaves the saving to the open page that shows the answer', async () => {
  const unbind = bindWriter('d-9');
  await writeInto('d-9', '标题', '');
  unbind();
  expect(core.argsOf('draft_update')).toEqual([]);
});
