// The draft page's save timing over the real container and the fake core, with a fake clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { draftStore, initialDraftState } from '../drafts/draftStore';
import { draftFixture, installMemoryDrafts, type MemoryDrafts } from '../drafts/memoryDrafts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { autosaveDelayMs, DraftAutosave, retryDelayMs } from './draftAutosave';

let core: FakeCore;
let mem: MemoryDrafts;
const updates = () => core.argsOf('draft_update').map((a) => a.patch);
// Lets the fake core's answers and the container's follow-ups run.
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(async () => {
  draftStore.setState(initialDraftState);
  core = installFakeCore();
  mem = installMemoryDrafts(core, [
    draftFixture({ id: 'a', content: '<p>原</p>', rejectReason: '数据不全' }),
    draftFixture({ id: 'b', content: '<p>乙</p>' }),
  ]);
  await draftStore.getState().open('a');
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('body autosave', () => {
  it('saves nothing while typing goes on, then the last change 800 ms after the last keystroke', async () => {
    const autosave = new DraftAutosave('a');
    for (const text of ['<p>原一</p>', '<p>原一二</p>', '<p>原一二三</p>']) {
      autosave.change(text, 3);
      await vi.advanceTimersByTimeAsync(autosaveDelayMs - 1);
    }
    expect(updates()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(updates()).toEqual([{ content: '<p>原一二三</p>', wordCount: 3 }]);
    await settle();
    expect(draftStore.getState().revisions.map((r) => r.version)).toEqual([1, 2]);
  });

  it('saves a pending change at once when the page is left', async () => {
    const autosave = new DraftAutosave('a');
    autosave.change('<p>离开前最后一笔</p>', 9);
    await vi.advanceTimersByTimeAsync(100);
    autosave.flush();
    await settle();
    expect(mem.drafts.get('a')?.content).toBe('<p>离开前最后一笔</p>');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 2);
    expect(updates()).toHaveLength(1);
  });

  it('makes no call when undoing back to the text last saved', async () => {
    const autosave = new DraftAutosave('a');
    autosave.change('<p>原加</p>', 3);
    autosave.change('<p>原</p>', 2);
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(updates()).toEqual([]);
  });

  it('sends a failed save again by itself until it is stored', async () => {
    const autosave = new DraftAutosave('a');
    mem.failNext('draft_update', 'database is locked');
    autosave.change('<p>不能丢</p>', 3);
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(draftStore.getState().saveError).toBe('database is locked');
    await vi.advanceTimersByTimeAsync(retryDelayMs);
    expect(updates()).toEqual([
      { content: '<p>不能丢</p>', wordCount: 3 },
      { content: '<p>不能丢</p>', wordCount: 3 },
    ]);
    expect(mem.drafts.get('a')?.content).toBe('<p>不能丢</p>');
    expect(draftStore.getState().saveError).toBe('');
  });

  it('never writes into another draft that was opened after leaving', async () => {
    const autosave = new DraftAutosave('a');
    autosave.change('<p>甲的改动</p>', 4);
    await draftStore.getState().open('b');
    autosave.flush();
    await vi.advanceTimersByTimeAsync(retryDelayMs);
    expect(updates()).toEqual([]);
    expect(mem.drafts.get('b')?.content).toBe('<p>乙</p>');
  });
});

describe('title and review note', () => {
  it('saves each title change at once, a title-only patch', async () => {
    const autosave = new DraftAutosave('a');
    autosave.title('新');
    autosave.title('新标题');
    await settle();
    expect(updates()).toEqual([{ title: '新' }, { title: '新标题' }]);
  });

  it('stores the review note 800 ms after the last keystroke, keeping the stored reason', async () => {
    const saved = vi.fn();
    const autosave = new DraftAutosave('a', saved);
    autosave.note('第二节');
    await vi.advanceTimersByTimeAsync(400);
    autosave.note('第二节数据来源需核实');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(core.argsOf('draft_set_review')).toEqual([{ id: 'a', note: '第二节数据来源需核实', reason: '数据不全' }]);
    expect(mem.drafts.get('a')).toMatchObject({ reviewNote: '第二节数据来源需核实', rejectReason: '数据不全' });
    expect(saved).toHaveBeenLastCalledWith(true);
  });

  it('sends a failed note again and reports the failure meanwhile', async () => {
    const saved = vi.fn();
    const autosave = new DraftAutosave('a', saved);
    mem.failNext('draft_set_review');
    autosave.note('备注');
    autosave.flush();
    await settle();
    expect(saved).toHaveBeenLastCalledWith(false);
    await vi.advanceTimersByTimeAsync(retryDelayMs);
    expect(mem.drafts.get('a')?.reviewNote).toBe('备注');
    expect(saved).toHaveBeenLastCalledWith(true);
  });
});
