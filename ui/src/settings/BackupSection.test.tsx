// The backups card over a fake core: the list's states, and restore behind its confirmation with
// the report or the refusal.
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';

import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { BackupSection } from './BackupSection';
import { backupStore, initialBackupState, type BackupInfo } from './backupStore';

let core: FakeCore;

const backup = (name: string, drafts: number | null): BackupInfo => ({
  name,
  path: `/d/backups/${name}`,
  createdAt: '2026-12-10T08:05:00Z',
  bytes: 2_500_000,
  drafts,
});

beforeEach(() => {
  core = installFakeCore();
  backupStore.setState(initialBackupState);
});

describe('the list', () => {
  it.each([
    ['empty', () => ({ directory: '/d/backups', backups: [] }), '还没有备份。点“立即备份”做第一份。'],
    ['failing', () => { throw 'open db: disk I/O error'; }, '读取备份列表失败：open db: disk I/O error'],
  ])('%s', async (_, answer, text) => {
    core.on('backup_list', answer);
    render(<BackupSection />);
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it('shows size and drafts of each backup, and an unreadable one as such', async () => {
    core.on('backup_list', () => ({ directory: '/d/backups', backups: [backup('a.db', 12), backup('b.db', null)] }));
    render(<BackupSection />);
    const rows = await screen.findAllByRole('row');
    expect(rows.slice(1).map((r) => within(r).getAllByRole('cell').slice(1, 3).map((c) => c.textContent))).toEqual([
      ['2.4 MB', '12 篇'],
      ['2.4 MB', '无法读取'],
    ]);
  });
});

describe('restore', () => {
  it('asks first; cancelling restores nothing, confirming shows the report', async () => {
    core.on('backup_list', () => ({ directory: '/d/backups', backups: [backup('a.db', 3)] }));
    core.on('backup_restore', () => ({ added: 2, kept: 1, duplicated: 1, channels: 0 }));
    const user = userEvent.setup();
    render(<BackupSection />);
    await user.click(await screen.findByRole('button', { name: /的备份恢复$/ }));
    await user.click(screen.getByRole('button', { name: '取消' }));
    expect(core.argsOf('backup_restore')).toEqual([]);

    await user.click(screen.getByRole('button', { name: /的备份恢复$/ }));
    // The confirmation takes the focus, so Enter confirms from the keyboard.
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '确认恢复' }));
    await user.keyboard('{Enter}');
    expect((await screen.findByText(/^恢复完成/)).textContent).toBe('恢复完成：新增 2 篇，保留 1 篇，另存为“（恢复）”副本 1 篇');
    expect(core.argsOf('backup_restore')).toEqual([{ name: 'a.db' }]);
  });

  it('shows the refusal of a damaged backup as it is', async () => {
    core.on('backup_list', () => ({ directory: '/d/backups', backups: [backup('bad.db', null)] }));
    core.on('backup_restore', () => {
      throw '备份文件已损坏，未做任何改动';
    });
    const user = userEvent.setup();
    render(<BackupSection />);
    await user.click(await screen.findByRole('button', { name: /的备份恢复$/ }));
    await user.click(screen.getByRole('button', { name: '确认恢复' }));
    expect((await screen.findByRole('alert')).textContent).toBe('未能恢复 bad.db：备份文件已损坏，未做任何改动');
  });
});

describe('back up now', () => {
  it('names the new backup and lists it, or shows why it failed', async () => {
    let listed: BackupInfo[] = [];
    core.on('backup_list', () => ({ directory: '/d/backups', backups: listed }));
    core.on('backup_create', () => {
      listed = [backup('new.db', 4)];
      return listed[0];
    });
    const user = userEvent.setup();
    render(<BackupSection />);
    await screen.findByText(/还没有备份/);
    await user.click(screen.getByRole('button', { name: '立即备份' }));
    expect(await screen.findByText('已备份：new.db')).toBeTruthy();
    expect(await screen.findByText('4 篇')).toBeTruthy();

    core.on('backup_create', () => {
      throw '备份失败：database is locked';
    });
    await user.click(screen.getByRole('button', { name: '立即备份' }));
    expect(await screen.findByText('备份失败：database is locked')).toBeTruthy();
  });
});
