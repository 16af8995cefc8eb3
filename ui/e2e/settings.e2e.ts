// The settings page, the keyboard and backups in chromium against the browser mode with a fresh
// data directory, a real lark-cloud and a real Secret Service (or none, for the fallback file).
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { keepInDocs } from './draftsSupport';
import { invokeInPage, screenshot, signedIn, startStack, type Stack } from './support';

interface StoredDraft {
  id: string;
  title: string;
  content: string;
}

async function ok<T>(page: Page, name: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = await invokeInPage(page, name, args);
  if (!('ok' in answer)) throw new Error(`${name}: ${String(answer.err)}`);
  return answer.ok as T;
}

async function createDraft(page: Page, title: string, content: string): Promise<StoredDraft> {
  return ok<StoredDraft>(page, 'draft_create', { payload: { title, content } });
}

describe('with a keyring', () => {
  let stack: Stack;
  let page: Page;

  beforeAll(async () => {
    stack = await startStack();
    page = stack.page;
    await signedIn(stack, '/settings');
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it('shows the keyring as the store in use, on the page and in the navigation caption', async () => {
    await page.getByRole('heading', { name: '设置' }).waitFor();
    const row = page.getByTestId('diag-credential');
    await row.filter({ hasText: 'Secret Service' }).waitFor();
    expect(await row.textContent()).toContain('可以写入');
    await page.getByTestId('credential-caption').filter({ hasText: '系统密钥环' }).waitFor();
    // The local facts come from the core: the store of this test's data directory.
    await page.getByText(stack.program.dataHome, { exact: false }).first().waitFor();
  });

  it('keeps the light theme across a reload and across a restart on a new port', async () => {
    // The dark default first, in the narrow window.
    await page.setViewportSize({ width: 1024, height: 680 });
    await page.getByTestId('diag-credential').filter({ hasText: 'Secret Service' }).waitFor();
    keepInDocs(await screenshot(page, 'settings-1024'), 'settings-1024.png');
    await page.setViewportSize({ width: 1440, height: 900 });

    await page.getByRole('radio', { name: '浅色' }).check();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    await stack.open('/settings');
    // Before React has drawn anything the root already carries the theme.
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    expect(await page.getByRole('radio', { name: '浅色' }).isChecked()).toBe(true);

    // A new start listens on a new port: a new origin whose storage knows nothing, so the light
    // theme can only come from the core.
    const before = stack.program.origin;
    await stack.restartProgram();
    expect(stack.program.origin).not.toBe(before);
    await stack.open('/settings');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await page.getByRole('radio', { name: '浅色', checked: true }).waitFor();
    await page.getByTestId('diag-credential').filter({ hasText: 'Secret Service' }).waitFor();
    keepInDocs(await screenshot(page, 'settings-light'), 'settings-light.png');
    await stack.open('/');
    await page.getByRole('heading', { name: '工作台' }).waitFor();
    keepInDocs(await screenshot(page, 'dashboard-light'), 'dashboard-light.png');
  });

  it('Ctrl+S stores the typed change before the autosave pause ends, with the browser default stopped', async () => {
    const draft = await createDraft(page, '按键保存的稿件', '<p>第一段</p>');
    await stack.open(`/drafts/${draft.id}`);
    const editor = page.locator('.ProseMirror');
    await editor.waitFor();
    await page.evaluate(() => {
      const w = window as unknown as { saveDefaultPrevented?: boolean };
      // Beside the interface's own listener on the window, added after it, so it runs after it.
      window.addEventListener(
        'keydown',
        (e) => {
          if (e.key === 's' && e.ctrlKey) w.saveDefaultPrevented = e.defaultPrevented;
        },
        true,
      );
    });
    await editor.click();
    await page.keyboard.press('End');
    await page.keyboard.type('新加的字');
    const typedAt = Date.now();
    await page.keyboard.press('Control+s');
    let storedAt = 0;
    while (Date.now() - typedAt < 5000) {
      const stored = await ok<StoredDraft>(page, 'draft_get', { id: draft.id });
      if (stored.content.includes('新加的字')) {
        storedAt = Date.now();
        break;
      }
      await page.waitForTimeout(20);
    }
    expect(storedAt).toBeGreaterThan(0);
    console.log(`Ctrl+S: stored ${storedAt - typedAt} ms after the last keystroke`);
    // Stored before the 800 ms autosave could have sent it.
    expect(storedAt - typedAt).toBeLessThan(800);
    expect(await page.evaluate(() => (window as unknown as { saveDefaultPrevented?: boolean }).saveDefaultPrevented)).toBe(true);
    keepInDocs(await screenshot(page, 'editor-light'), 'editor-light.png');
  });

  it('Ctrl+K opens the palette, part of a title opens that draft, Escape closes it', async () => {
    const draft = await createDraft(page, '秋日散步的十个理由', '<p>正文</p>');
    await stack.open('/');
    await page.getByRole('heading', { name: '工作台' }).waitFor();
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: '命令面板' });
    await palette.waitFor();
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });

    await page.keyboard.press('Control+k');
    // The letters apart, in order: fuzzy, not a substring.
    await page.keyboard.type('秋散理');
    await palette.getByRole('option', { name: /秋日散步的十个理由/, selected: true }).waitFor();
    keepInDocs(await screenshot(page, 'palette-light'), 'palette-light.png');
    await page.keyboard.press('Enter');
    await page.waitForURL(`**/#/drafts/${draft.id}`);
    await page.getByRole('textbox', { name: '标题' }).and(page.locator('[value="秋日散步的十个理由"]')).waitFor();
    expect(await palette.count()).toBe(0);
  });

  it('backs up, and a restore brings a deleted draft back with its revisions', async () => {
    const draft = await createDraft(page, '会被删掉的稿件', '<p>第一版</p>');
    await ok(page, 'draft_update', { id: draft.id, patch: { content: '<p>第二版</p>' } });
    const revisions = await ok<unknown[]>(page, 'draft_revisions', { id: draft.id });
    expect(revisions.length).toBeGreaterThan(1);

    await stack.open('/settings');
    await page.getByRole('button', { name: '立即备份' }).click();
    await page.getByRole('status').filter({ hasText: '已备份' }).waitFor();
    await ok(page, 'draft_delete', { id: draft.id });

    // The newest backup is first; confirm, then read the report.
    await page.getByRole('button', { name: /的备份恢复$/ }).first().click();
    await page.getByRole('button', { name: '确认恢复' }).click();
    const report = page.getByRole('status').filter({ hasText: '恢复完成' });
    await report.waitFor({ timeout: 30_000 });
    expect(await report.textContent()).toMatch(/新增 1 篇/);

    const list = await ok<StoredDraft[]>(page, 'draft_list', { status: null });
    const back = list.find((d) => d.id === draft.id);
    expect(back?.title).toBe('会被删掉的稿件');
    expect(await ok<unknown[]>(page, 'draft_revisions', { id: draft.id })).toHaveLength(revisions.length);
  });
});

describe('without a keyring', () => {
  let stack: Stack;

  beforeAll(async () => {
    // No session bus for the program: secrets go to the fallback file.
    const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
    process.env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/lark-no-bus';
    try {
      stack = await startStack();
    } finally {
      if (bus === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
      else process.env.DBUS_SESSION_BUS_ADDRESS = bus;
    }
    await signedIn(stack, '/settings');
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it('shows the fallback file as the store in use', async () => {
    const row = stack.page.getByTestId('diag-credential');
    await row.filter({ hasText: '系统密钥环不可用' }).waitFor();
    expect(await row.textContent()).toContain('机密保存在文件');
    await stack.page.getByTestId('credential-caption').filter({ hasText: '本地备用文件' }).waitFor();
  });
});
