// The draft page over the fake core: the workflow action of each status, the lock, and a failed
// save that is shown and sent again.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { draftStore, initialDraftState } from '../drafts/draftStore';
import { draftFixture, installMemoryDrafts, type MemoryDrafts } from '../drafts/memoryDrafts';
import type { DraftStatus } from '../services/types';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { DraftPage } from './DraftPage';
import { autosaveDelayMs, retryDelayMs } from './draftAutosave';

let core: FakeCore;
let mem: MemoryDrafts;

beforeAll(() => {
  // jsdom lays nothing out; the editor scrolls the selection into view after a toolbar command.
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

beforeEach(() => {
  draftStore.setState(initialDraftState);
  core = installFakeCore();
});

afterEach(() => {
  vi.useRealTimers();
});

function renderDraft(status: DraftStatus) {
  mem = installMemoryDrafts(core, [draftFixture({ id: 'd1', status, content: '<p>正文</p>', originalContent: '正文' })]);
  const router = createMemoryRouter([{ path: '/drafts/:id', element: <DraftPage /> }], { initialEntries: ['/drafts/d1'] });
  render(<RouterProvider router={router} />);
}

describe('workflow', () => {
  it.each([
    ['draft', '提交审稿', 'in_review', null],
    ['in_review', '撤回审稿', 'draft', null],
    ['approved', '定稿', 'finalized', null],
    ['finalized', null, null, '已定稿，内容锁定。要修改需先撤回定稿。'],
    ['pushed', null, null, '已推送到草稿箱，内容锁定。'],
  ] as const)('a %s draft offers %s', async (status, action, to, lock) => {
    renderDraft(status);
    await screen.findByLabelText('审稿说明');
    expect(screen.getByText('已保存')).toBeDefined();
    expect(screen.getByText('1 个版本 · 未分类')).toBeDefined();
    const buttons = ['提交审稿', '撤回审稿', '定稿'].filter((name) => screen.queryByRole('button', { name }));
    expect(buttons).toEqual(action ? [action] : []);
    if (lock) {
      expect(screen.getByRole('note').textContent).toBe(`🔒${lock}`);
      expect(screen.getByLabelText<HTMLInputElement>('标题', { selector: 'input' }).readOnly).toBe(true);
      expect(screen.getByLabelText<HTMLInputElement>('审稿说明').readOnly).toBe(true);
    }
    if (action && to) {
      fireEvent.click(screen.getByRole('button', { name: action }));
      await waitFor(() => expect(mem.drafts.get('d1')?.status).toBe(to));
    }
  });
});

describe('saving', () => {
  it('shows a failed save and sends it again until it is stored', async () => {
    renderDraft('draft');
    await screen.findByLabelText('审稿说明');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    mem.failNext('draft_update', 'database is locked');
    act(() => {
      fireEvent.mouseDown(screen.getByRole('button', { name: '分隔线' }), { button: 0 });
    });
    await act(() => vi.advanceTimersByTimeAsync(autosaveDelayMs));
    const state = document.querySelector('.draft-save')!;
    expect(state.textContent).toBe('保存失败，稍后自动重试');
    expect(state.getAttribute('title')).toBe('database is locked');
    await act(() => vi.advanceTimersByTimeAsync(retryDelayMs));
    expect(state.textContent).toBe('v2');
    expect(mem.drafts.get('d1')?.content).toContain('<hr>');
    expect(screen.getByText('2 个版本 · 未分类')).toBeDefined();
  });
});
