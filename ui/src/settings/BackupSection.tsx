// The backups card: "立即备份", the list of backups, and restore with a confirmation first.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';

import { backupStore, type BackupInfo } from './backupStore';
import { formatBytes, formatTime } from './diagnostics';

export function BackupSection() {
  const s = useStore(backupStore);
  const [confirming, setConfirming] = useState<string | null>(null);

  useEffect(() => {
    void backupStore.getState().load();
  }, []);

  return (
    <section className="settings-card" aria-labelledby="settings-backups">
      <div className="settings-card-head">
        <h2 id="settings-backups">备份</h2>
        <div className="settings-actions">
          <button
            type="button"
            className="settings-btn is-primary"
            disabled={s.creating}
            onClick={() => void backupStore.getState().create()}
          >
            {s.creating ? '正在备份…' : '立即备份'}
          </button>
        </div>
      </div>
      <p className="settings-hint">
        每天首次启动时自动备份一次，保留最近 7 个每日备份和 4 个每周备份。恢复只会加回缺少的草稿，不会改动或删除现有草稿。
      </p>
      {s.created && (
        <p className={s.created.ok ? 'settings-state is-ok' : 'settings-state is-error'} role="status">
          {s.created.ok ? `已备份：${s.created.name}` : s.created.error}
        </p>
      )}
      {s.restored && <RestoreOutcome restored={s.restored} />}
      <BackupList
        backups={s.backups}
        loading={s.loading && s.backups.length === 0}
        error={s.listError}
        restoring={s.restoring}
        confirming={confirming}
        setConfirming={setConfirming}
      />
      {s.directory && <p className="settings-hint is-mono">备份目录：{s.directory}</p>}
    </section>
  );
}

function RestoreOutcome({ restored }: { restored: NonNullable<ReturnType<typeof backupStore.getState>['restored']> }) {
  if ('error' in restored) {
    return (
      <p className="settings-state is-error" role="alert">
        未能恢复 {restored.name}：{restored.error}
      </p>
    );
  }
  const { added, kept, duplicated } = restored.report;
  return (
    <p className="settings-state is-ok" role="status">
      恢复完成：新增 {added} 篇，保留 {kept} 篇，另存为“（恢复）”副本 {duplicated} 篇
    </p>
  );
}

interface ListProps {
  backups: BackupInfo[];
  loading: boolean;
  error: string;
  restoring: string | null;
  confirming: string | null;
  setConfirming: (name: string | null) => void;
}

function BackupList({ backups, loading, error, restoring, confirming, setConfirming }: ListProps) {
  if (loading) return <p className="settings-state">正在读取备份列表…</p>;
  if (error)
    return (
      <p className="settings-state is-error" role="alert">
        读取备份列表失败：{error}
      </p>
    );
  if (backups.length === 0) return <p className="settings-state">还没有备份。点“立即备份”做第一份。</p>;
  return (
    <table className="settings-backups">
      <thead>
        <tr>
          <th scope="col">时间</th>
          <th scope="col">大小</th>
          <th scope="col">草稿</th>
          <th scope="col">
            <span className="visually-hidden">操作</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {backups.map((b) => (
          <tr key={b.name} title={b.name}>
            <td>{formatTime(b.createdAt)}</td>
            <td className="is-mono">{formatBytes(b.bytes)}</td>
            <td>{b.drafts === null ? '无法读取' : `${b.drafts} 篇`}</td>
            <td className="settings-backup-actions">
              {confirming === b.name ? (
                <span className="settings-confirm" role="group" aria-label={`确认从 ${formatTime(b.createdAt)} 的备份恢复`}>
                  <span>恢复这份备份？</span>
                  <button
                    type="button"
                    className="settings-btn is-primary"
                    autoFocus
                    onClick={() => {
                      setConfirming(null);
                      void backupStore.getState().restore(b.name);
                    }}
                  >
                    确认恢复
                  </button>
                  <button type="button" className="settings-btn" onClick={() => setConfirming(null)}>
                    取消
                  </button>
                </span>
              ) : (
                <button
                  type="button"
                  className="settings-btn"
                  disabled={restoring !== null}
                  aria-label={`从 ${formatTime(b.createdAt)} 的备份恢复`}
                  onClick={() => setConfirming(b.name)}
                >
                  {restoring === b.name ? '正在恢复…' : '恢复'}
                </button>
              )}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
