// The palette and the shortcuts over a fake core, in a memory router: keys only, no mouse.
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMemoryRouter, RouterProvider, useLocation } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { CommandPalette } from './CommandPalette';
import { useSaveShortcut } from './shortcuts';

let core: FakeCore;

function Where({ onSave }: { onSave?: () => void }) {
  const { pathname } = useLocation();
  useSaveShortcut(onSave ?? noop);
  return (
    <>
      <button type="button">页面按钮</button>
      <p data-testid="where">{pathname}</p>
      <CommandPalette />
    </>
  );
}
const noop = () => {};

function renderAt(onSave?: () => void) {
  const router = createMemoryRouter([{ path: '*', element: <Where onSave={onSave} /> }], { initialEntries: ['/'] });
  return render(<RouterProvider router={router} />);
}

const draft = (id: string, title: string) => ({ id, title, status: 'draft' });

beforeEach(() => {
  core = installFakeCore();
  core.on('draft_list', () => [draft('d1', '写作的节奏感'), draft('d2', '秋日散步的十个理由'), draft('d3', '')]);
});

describe('the palette', () => {
  it('opens with Ctrl+K, narrows by fuzzy title, and Enter opens the highlighted draft', async () => {
    const user = userEvent.setup();
    renderAt();
    await user.keyboard('{Control>}k{/Control}');
    const input = screen.getByRole('combobox', { name: '搜索页面、草稿或操作' });
    expect(document.activeElement).toBe(input);
    await user.keyboard('秋理');
    const options = await screen.findAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['草稿秋日散步的十个理由']);
    await user.keyboard('{Enter}');
    expect(screen.getByTestId('where').textContent).toBe('/drafts/d2');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('moves with the arrows, wrapping at both ends, and lists pages, actions and untitled drafts', async () => {
    const user = userEvent.setup();
    renderAt();
    await user.keyboard('{Control>}k{/Control}');
    await screen.findByRole('option', { name: /未命名稿件/ });
    const labels = screen.getAllByRole('option').map((o) => o.textContent);
    expect(labels).toContain('页面设置');
    expect(labels).toContain('操作开始导入');
    expect(labels).toContain('操作立即备份');
    await user.keyboard('{ArrowUp}');
    expect(screen.getAllByRole('option').at(-1)?.getAttribute('aria-selected')).toBe('true');
    await user.keyboard('{ArrowDown}{ArrowDown}{Enter}');
    // The second entry: the second page of the navigation.
    expect(screen.getByTestId('where').textContent).toBe('/topics');
  });

  it('Escape closes it and gives the focus back; nothing matching says so', async () => {
    const user = userEvent.setup();
    renderAt();
    const button = screen.getByRole('button', { name: '页面按钮' });
    button.focus();
    await user.keyboard('{Control>}k{/Control}');
    await user.keyboard('zzzz');
    expect(await screen.findByText('没有匹配的页面、草稿或操作')).toBeTruthy();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('says when the drafts cannot be read, and still offers the pages', async () => {
    core.on('draft_list', () => {
      throw 'open db: disk I/O error';
    });
    const user = userEvent.setup();
    renderAt();
    await user.keyboard('{Control>}k{/Control}');
    expect(await screen.findByText('草稿读取失败：open db: disk I/O error')).toBeTruthy();
    expect(screen.getByRole('option', { name: /工作台/ })).toBeTruthy();
  });
});

describe('Ctrl+S', () => {
  it('calls the open page’s save and stops the browser’s own dialog', () => {
    const save = vi.fn();
    renderAt(save);
    const event = new KeyboardEvent('keydown', { key: 's', code: 'KeyS', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(save).toHaveBeenCalledTimes(1);
    expect(event.defaultPrevented).toBe(true);
  });
});
