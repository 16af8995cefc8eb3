// The drafts page over the fake core: tabs, the empty state of a failed load, and the inline
// delete confirmation from the keyboard.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';

import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { DraftsPage } from './DraftsPage';
import { draftStore, initialDraftState } from './draftStore';
import { draftFixture, installMemoryDrafts, type MemoryDrafts } from './memoryDrafts';

let core: FakeCore;
let mem: MemoryDrafts;

beforeEach(() => {
  draftStore.setState(initialDraftState);
  core = installFakeCore();
  mem = installMemoryDrafts(core, [
    draftFixture({ id: 'a', title: '甲稿', status: 'draft' }),
    draftFixture({ id: 'b', title: '乙稿', status: 'in_review' }),
  ]);
  const router = createMemoryRouter([{ path: '/drafts', element: <DraftsPage /> }], { initialEntries: ['/drafts'] });
  render(<RouterProvider router={router} />);
});

const titles = () => screen.queryAllByRole('listitem').map((li) => li.querySelector('.drafts-row-title')?.textContent);

describe('drafts page', () => {
  it('lists by tab, and shows the empty state of the tab when a list fails', async () => {
    await waitFor(() => expect(titles()).toEqual(['乙稿', '甲稿']));
    expect(screen.getByText('2 篇')).toBeDefined();
    fireEvent.click(screen.getByRole('tab', { name: '待审稿' }));
    await waitFor(() => expect(titles()).toEqual(['乙稿']));
    expect(core.argsOf('draft_list').at(-1)).toEqual({ status: 'in_review' });
    mem.failNext('draft_list');
    fireEvent.click(screen.getByRole('tab', { name: '已通过' }));
    await screen.findByRole('heading', { name: '这个状态下没有稿件' });
    expect(screen.getByText('0 篇')).toBeDefined();
  });

  it('asks inline before deleting; Escape leaves the question with the draft kept', async () => {
    await waitFor(() => expect(titles()).toHaveLength(2));
    const row = () => screen.getAllByRole('listitem')[1]!;
    fireEvent.click(within(row()).getByRole('button', { name: '删除稿件' }));
    expect(document.activeElement?.textContent).toBe('取消');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(within(row()).queryByRole('button', { name: '确认删除' })).toBeNull();
    fireEvent.click(within(row()).getByRole('button', { name: '删除稿件' }));
    fireEvent.click(within(row()).getByRole('button', { name: '确认删除' }));
    await waitFor(() => expect(titles()).toEqual(['乙稿']));
    expect(mem.drafts.has('a')).toBe(false);
  });
});
