// The backups of the store: the list, "back up now", the daily backup at start and restore.
// Every one of these is a task in the core that may take seconds on a large store, so the
// interface never waits on them to draw.
import { createStore } from 'zustand/vanilla';

import { callCommand } from '../services/command';
import { errorText } from '../services/errors';

export interface BackupInfo {
  name: string;
  path: string;
  createdAt: string;
  bytes: number;
  /** Null when the file cannot be read as a store. */
  drafts: number | null;
}

export interface RestoreReport {
  added: number;
  kept: number;
  duplicated: number;
}

export interface BackupData {
  backups: BackupInfo[];
  directory: string;
  /** True until the first list arrived, and while a reload runs. */
  loading: boolean;
  listError: string;
  creating: boolean;
  /** The outcome of the latest "back up now": the new backup's name, or the failure. */
  created: { ok: true; name: string } | { ok: false; error: string } | null;
  /** The backup being restored. */
  restoring: string | null;
  restored: { name: string; report: RestoreReport } | { name: string; error: string } | null;
}

export interface BackupState extends BackupData {
  load(): Promise<void>;
  create(): Promise<void>;
  restore(name: string): Promise<void>;
}

export const initialBackupState: BackupData = {
  backups: [],
  directory: '',
  loading: true,
  listError: '',
  creating: false,
  created: null,
  restoring: null,
  restored: null,
};

let loadSeq = 0;

export const backupStore = createStore<BackupState>()((set, get) => ({
  ...initialBackupState,

  async load() {
    const seq = ++loadSeq;
    set({ loading: true });
    try {
      const list = await callCommand<{ directory: string; backups: BackupInfo[] }>('backup_list');
      if (seq === loadSeq) set({ backups: list.backups, directory: list.directory, listError: '', loading: false });
    } catch (failure) {
      if (seq === loadSeq) set({ listError: errorText(failure) || '读取备份列表失败', loading: false });
    }
  },

  async create() {
    if (get().creating) return;
    set({ creating: true, created: null });
    try {
      const backup = await callCommand<BackupInfo>('backup_create');
      set({ creating: false, created: { ok: true, name: backup.name } });
    } catch (failure) {
      set({ creating: false, created: { ok: false, error: errorText(failure) || '备份失败' } });
    }
    await get().load();
  },

  async restore(name) {
    if (get().restoring) return;
    set({ restoring: name, restored: null });
    try {
      const report = await callCommand<RestoreReport>('backup_restore', { name });
      set({ restoring: null, restored: { name, report } });
    } catch (failure) {
      set({ restoring: null, restored: { name, error: errorText(failure) || '恢复失败' } });
    }
  },
}));

/** The daily backup, started once when the interface starts and never waited for. */
export async function runDailyBackup(): Promise<void> {
  try {
    const made = await callCommand<BackupInfo | null>('backup_daily');
    // A list already on screen shows the new backup.
    if (made && !backupStore.getState().loading) await backupStore.getState().load();
  } catch (failure) {
    console.error('daily backup failed', errorText(failure));
  }
}
