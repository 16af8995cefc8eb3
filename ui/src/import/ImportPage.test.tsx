// The import page over the fake core: what the draft is created from after cleaning and editing.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';

import { draftStore, initialDraftState } from '../drafts/draftStore';
import { installMemoryDrafts } from '../drafts/memoryDrafts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { ImportPage } from './ImportPage';

let core: FakeCore;

beforeEach(() => {
  draftStore.setState(initialDraftState);
  core = installFakeCore();
  installMemoryDrafts(core);
  core.on('import_clean', ({ text }) => ({
    text: String(text).replace('扫码关注\n', ''),
    wordCount: 120,
    removed: 1,
    truncated: false,
    promoHits: [],
  }));
});

function renderPage() {
  const router = createMemoryRouter(
    [
      { path: '/import', element: <ImportPage /> },
      { path: '/drafts/:id', element: <p>稿件页</p> },
    ],
    { initialEntries: ['/import'] },
  );
  render(<RouterProvider router={router} />);
  return router;
}

const body = () => screen.getByLabelText('正文', { selector: 'textarea' });
const created = () => core.argsOf('draft_create').map((a) => a.payload);

describe('import page', () => {
  it('creates the draft from the cleaned text with its count, and opens it', async () => {
    const router = renderPage();
    fireEvent.change(body(), { target: { value: '扫码关注\n# 标题\n正文' } });
    fireEvent.click(screen.getByRole('button', { name: '🧹 清洗并预览' }));
    await screen.findByText(/清洗后/);
    expect(screen.getByRole('status').textContent).toBe('清洗后 120 字 · 去掉 1 处噪音');
    fireEvent.click(screen.getByRole('button', { name: '导入并开始 AI 润色' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/drafts/new-1'));
    expect(created()).toEqual([
      {
        title: '标题 正文',
        content: '# 标题\n正文',
        originalContent: '# 标题\n正文',
        importType: 'polish',
        importSource: 'paste',
        domainCode: 'ai_tech',
        wordCount: 120,
      },
    ]);
  });

  it('after an edit following the clean, takes the pasted text as typed with no count', async () => {
    renderPage();
    fireEvent.change(body(), { target: { value: '扫码关注\n正文' } });
    fireEvent.click(screen.getByRole('button', { name: '🧹 清洗并预览' }));
    await screen.findByText(/清洗后/);
    fireEvent.change(body(), { target: { value: '扫码关注\n正文！' } });
    expect(screen.queryByText(/清洗后/)).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('留空则自动提取首句'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('radio', { name: /素材扩写/ }));
    fireEvent.click(screen.getByRole('button', { name: '导入并开始 AI 扩写' }));
    await waitFor(() => expect(created()).toHaveLength(1));
    expect(created()[0]).toMatchObject({ title: '扫码关注 正文！', content: '扫码关注\n正文！', importType: 'expand', wordCount: 0 });
  });

  it('keeps everything in place when the creation fails', async () => {
    const mem = installMemoryDrafts(core);
    mem.failNext('draft_create', 'create draft: disk full');
    const router = renderPage();
    fireEvent.change(body(), { target: { value: '正文' } });
    const create = screen.getByRole('button', { name: '导入并开始 AI 润色' });
    fireEvent.click(create);
    await waitFor(() => expect(core.argsOf('draft_create')).toHaveLength(1));
    await waitFor(() => expect((create as HTMLButtonElement).disabled).toBe(false));
    expect(router.state.location.pathname).toBe('/import');
    expect((body() as HTMLTextAreaElement).value).toBe('正文');
  });
});
