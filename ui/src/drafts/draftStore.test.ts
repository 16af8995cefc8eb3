// The draft container over the fake core with drafts held in memory.
import { beforeEach, describe, expect, it } from 'vitest';

import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { draftStore, initialDraftState } from './draftStore';
import { draftFixture, installMemoryDrafts, type MemoryDrafts } from './memoryDrafts';

let core: FakeCore;
let mem: MemoryDrafts;
const state = () => draftStore.getState();

beforeEach(() => {
  draftStore.setState(initialDraftState);
  core = installFakeCore();
  mem = installMemoryDrafts(core, [
    draftFixture({ id: 'a', title: '甲', content: '<p>甲文</p>' }),
    draftFixture({ id: 'b', title: '乙', status: 'in_review' }),
  ]);
});

describe('load and open', () => {
  it('lists all drafts newest first, or those of one status; a failed list empties it', async () => {
    await state().load();
    expect(state().items.map((d) => d.id)).toEqual(['b', 'a']);
    expect(core.argsOf('draft_list')).toEqual([{ status: null }]);
    await state().load('in_review');
    expect(state().items.map((d) => d.id)).toEqual(['b']);
    mem.failNext('draft_list');
    await state().load();
    expect(state()).toMatchObject({ items: [], loading: false });
  });

  it('applies only the latest of overlapping loads', async () => {
    const release = mem.hold('draft_list');
    const slow = state().load();
    await state().load('in_review');
    release();
    await slow;
    expect(state().items.map((d) => d.id)).toEqual(['b']);
  });

  it('opens a draft with its revisions and comments; a failed read leaves none open', async () => {
    await state().open('a');
    expect(state()).toMatchObject({ loading: false, lastSavedContent: '<p>甲文</p>' });
    expect(state().current?.id).toBe('a');
    expect(state().revisions).toHaveLength(1);
    await state().open('missing');
    expect(state().current).toBeNull();
    expect(state().revisions).toHaveLength(1);
  });

  it('keeps the later draft when an earlier open answers last', async () => {
    const release = mem.hold('draft_get');
    const first = state().open('a');
    await state().open('b');
    release();
    await first;
    expect(state().current?.id).toBe('b');
  });

  it('close forgets the open draft', async () => {
    await state().open('a');
    state().close();
    expect(state()).toMatchObject({ current: null, revisions: [], comments: [], lastSavedContent: '' });
  });
});

describe('save', () => {
  beforeEach(async () => {
    await state().load();
    await state().open('a');
    core.calls.length = 0;
  });

  it('makes no call for content equal to the content last saved, nor without an open draft', async () => {
    await expect(state().save({ content: '<p>甲文</p>', wordCount: 3 })).resolves.toBe(true);
    state().close();
    await state().save({ title: '无' });
    expect(core.calls).toEqual([]);
  });

  it('always sends a title-only patch, even an unchanged title', async () => {
    await state().save({ title: '甲' });
    await state().save({ title: '甲' });
    expect(core.argsOf('draft_update')).toEqual([
      { id: 'a', patch: { title: '甲' } },
      { id: 'a', patch: { title: '甲' } },
    ]);
  });

  it('stores new content, takes the returned draft and updates the list row', async () => {
    await state().save({ content: '<p>新</p>', wordCount: 2 });
    expect(state().current).toMatchObject({ content: '<p>新</p>', version: 2, wordCount: 2 });
    expect(state().lastSavedContent).toBe('<p>新</p>');
    expect(state().revisions.map((r) => [r.version, r.content])).toEqual([[1, '<p>甲文</p>'], [2, '<p>新</p>']]);
    expect(state().items.find((d) => d.id === 'a')).toMatchObject({ wordCount: 2, updatedAt: state().current!.updatedAt });
    // The same content again is not sent; the row is first in the next list.
    await state().save({ content: '<p>新</p>', wordCount: 2 });
    expect(core.argsOf('draft_update')).toHaveLength(1);
  });

  it('sends content again after a failed save, and reports the failure until a save succeeds', async () => {
    mem.failNext('draft_update', 'database is locked');
    await expect(state().save({ content: '<p>丢不了</p>', wordCount: 3 })).resolves.toBe(false);
    expect(state()).toMatchObject({ saving: false, saveError: 'database is locked', lastSavedContent: '<p>甲文</p>' });
    expect(state().current?.version).toBe(1);
    await expect(state().save({ content: '<p>丢不了</p>', wordCount: 3 })).resolves.toBe(true);
    expect(state()).toMatchObject({ saveError: '', lastSavedContent: '<p>丢不了</p>' });
    expect(mem.drafts.get('a')?.content).toBe('<p>丢不了</p>');
  });

  it('stays saving until the last of overlapping saves has answered', async () => {
    const release = mem.hold('draft_update');
    const one = state().save({ title: '一' });
    await state().save({ content: '<p>二</p>', wordCount: 1 });
    expect(state().saving).toBe(true);
    release();
    await one;
    expect(state().saving).toBe(false);
  });

  it('does not put a draft that was left back as the open one when its save answers late', async () => {
    const release = mem.hold('draft_update');
    const pending = state().save({ content: '<p>离开前</p>', wordCount: 3 });
    await state().open('b');
    release();
    await pending;
    expect(state().current?.id).toBe('b');
    expect(mem.drafts.get('a')?.content).toBe('<p>离开前</p>');
  });
});

describe('create, remove, status and review', () => {
  it('creates a draft, reloads the whole list and yields the new draft; a refusal reloads nothing', async () => {
    await state().load('in_review');
    const created = await state().create({ title: '新稿', content: 'x' });
    expect(state().items.map((d) => d.id)).toContain(created.id);
    expect(core.argsOf('draft_list').at(-1)).toEqual({ status: null });
    mem.failNext('draft_create', 'create draft: disk full');
    const lists = core.argsOf('draft_list').length;
    await expect(state().create({})).rejects.toBe('create draft: disk full');
    expect(core.argsOf('draft_list')).toHaveLength(lists);
  });

  it('drops a deleted draft from the list, and keeps it when the delete fails', async () => {
    await state().load();
    mem.failNext('draft_delete');
    await state().remove('a');
    expect(state().items.map((d) => d.id)).toEqual(['b', 'a']);
    await state().remove('a');
    expect(state().items.map((d) => d.id)).toEqual(['b']);
  });

  it('moves a draft: the open draft and its row take the new status; a refusal changes nothing', async () => {
    await state().load();
    await state().open('a');
    await state().setStatus('a', 'in_review');
    expect(state().current?.status).toBe('in_review');
    expect(state().items.find((d) => d.id === 'a')?.status).toBe('in_review');
    mem.failNext('draft_set_status', '未知状态: x');
    await state().setStatus('a', 'draft');
    expect(state().current?.status).toBe('in_review');
  });

  it('stores the review note and reason and sets them on the open draft in place', async () => {
    await state().open('a');
    await state().setReview('a', '数据待核实', '');
    expect(state().current).toMatchObject({ reviewNote: '数据待核实', rejectReason: '' });
    expect(core.argsOf('draft_set_review')).toEqual([{ id: 'a', note: '数据待核实', reason: '' }]);
    expect(core.argsOf('draft_get')).toHaveLength(1);
    mem.failNext('draft_set_review');
    await expect(state().setReview('a', '改了', '')).rejects.toBeDefined();
    expect(state().current?.reviewNote).toBe('数据待核实');
  });

  it('adds and resolves comments of the open draft; without one, resolving does nothing', async () => {
    core.on('comment_add', ({ payload }) => [{ id: 'c1', ...(payload as object), resolved: false }]);
    core.on('comment_resolve', ({ id, resolved }) => [{ id, resolved }]);
    await state().resolveComment('c1', true);
    expect(core.argsOf('comment_resolve')).toEqual([]);
    await state().open('a');
    await state().addComment({ draftId: 'a', content: '改一下' });
    expect(state().comments).toMatchObject([{ id: 'c1', content: '改一下' }]);
    await state().resolveComment('c1', true);
    expect(core.argsOf('comment_resolve')).toEqual([{ draftId: 'a', id: 'c1', resolved: true }]);
    expect(state().comments).toEqual([{ id: 'c1', resolved: true }]);
  });
});
