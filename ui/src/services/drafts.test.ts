// The draft and comment wrappers send exactly the arguments the commands take.
import { beforeEach, expect, it } from 'vitest';

import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { callCommand } from './command';
import { commentApi, draftApi } from './drafts';

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore();
});

it('sends each operation as its command with its named arguments', async () => {
  const names = ['draft_list', 'draft_get', 'draft_create', 'draft_update', 'draft_delete', 'draft_set_status',
    'draft_set_review', 'draft_revisions', 'comment_list', 'comment_add', 'comment_resolve'];
  names.forEach((n) => core.on(n, () => []));
  await draftApi.list();
  await draftApi.list('in_review');
  await draftApi.get('d1');
  await draftApi.create({ title: '标题' });
  await draftApi.update('d1', { content: '<p>正文</p>' });
  await draftApi.remove('d1');
  await draftApi.setStatus('d1', 'approved');
  await draftApi.setReview('d1', '好', '');
  await draftApi.revisions('d1');
  await commentApi.list('d1');
  await commentApi.add({ draftId: 'd1', content: '改一下' });
  await commentApi.resolve('d1', 'c1', true);
  expect(core.calls).toEqual([
    { cmd: 'draft_list', args: { status: null } },
    { cmd: 'draft_list', args: { status: 'in_review' } },
    { cmd: 'draft_get', args: { id: 'd1' } },
    { cmd: 'draft_create', args: { payload: { title: '标题' } } },
    { cmd: 'draft_update', args: { id: 'd1', patch: { content: '<p>正文</p>' } } },
    { cmd: 'draft_delete', args: { id: 'd1' } },
    { cmd: 'draft_set_status', args: { id: 'd1', status: 'approved' } },
    { cmd: 'draft_set_review', args: { id: 'd1', note: '好', reason: '' } },
    { cmd: 'draft_revisions', args: { id: 'd1' } },
    { cmd: 'comment_list', args: { draftId: 'd1' } },
    { cmd: 'comment_add', args: { payload: { draftId: 'd1', content: '改一下' } } },
    { cmd: 'comment_resolve', args: { draftId: 'd1', id: 'c1', resolved: true } },
  ]);
});

it('leaves undefined arguments out and rejects with the command error string', async () => {
  core.on('x', () => {
    throw 'invalid args `id` for command `x`';
  });
  await expect(callCommand('x', { id: undefined, keep: null })).rejects.toBe('invalid args `id` for command `x`');
  expect(core.argsOf('x')).toEqual([{ keep: null }]);
});
