// The settings page: the theme, what the program is doing on this machine, and the backups.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';

import { BackupSection } from './BackupSection';
import { credentialStore } from './credentialStore';
import {
  backupsText,
  cloudText,
  databaseText,
  diagnosticsText,
  fernetText,
  proxyText,
} from './diagnostics';
import { diagnosticsStore, refreshDiagnostics } from './diagnosticsStore';
import { themeChoices, themeStore } from './theme';
import './settings.css';

export function SettingsPage() {
  return (
    <div className="page settings-page">
      <header className="page-head">
        <h1 className="page-title">设置</h1>
        <p className="page-hint">主题、本机诊断信息与草稿库备份</p>
      </header>
      <ThemeSection />
      <DiagnosticsSection />
      <BackupSection />
    </div>
  );
}

function ThemeSection() {
  const choice = useStore(themeStore, (s) => s.choice);
  return (
    <section className="settings-card" aria-labelledby="settings-theme">
      <h2 id="settings-theme">外观</h2>
      <div className="settings-theme" role="radiogroup" aria-labelledby="settings-theme">
        {themeChoices.map((c) => (
          <label key={c.value} className={choice === c.value ? 'settings-choice is-on' : 'settings-choice'}>
            <input
              type="radio"
              name="theme"
              value={c.value}
              checked={choice === c.value}
              onChange={() => themeStore.getState().choose(c.value)}
            />
            <span>{c.label}</span>
          </label>
        ))}
      </div>
    </section>
  );
}

function DiagnosticsSection() {
  const diag = useStore(diagnosticsStore, (s) => s.local);
  const cloud = useStore(diagnosticsStore, (s) => s.cloud);
  const credential = useStore(credentialStore);
  const [copied, setCopied] = useState<'' | 'ok' | 'failed'>('');

  useEffect(() => {
    refreshDiagnostics();
  }, []);

  const copy = async () => {
    if (diag.state !== 'ok') return;
    const credentialPart = credential.check ?? (credential.error || null);
    const cloudPart = cloud.state === 'ok' ? cloud.value : cloud.state === 'error' ? cloud.error : null;
    try {
      await navigator.clipboard.writeText(diagnosticsText(diag.value, credentialPart, cloudPart));
      setCopied('ok');
    } catch {
      setCopied('failed');
    }
  };

  let credentialValue = '检查中…';
  if (credential.check && !credential.loading) credentialValue = credential.check.reason;
  else if (credential.error && !credential.loading) credentialValue = `检查失败：${credential.error}`;

  let cloudValue = '检查中…';
  if (cloud.state === 'ok') cloudValue = cloudText(cloud.value);
  else if (cloud.state === 'error') cloudValue = `检查失败：${cloud.error}`;

  return (
    <section className="settings-card" aria-labelledby="settings-diagnostics" aria-busy={diag.state === 'loading'}>
      <div className="settings-card-head">
        <h2 id="settings-diagnostics">诊断信息</h2>
        <div className="settings-actions">
          {copied === 'ok' && <span className="settings-note" role="status">已复制到剪贴板</span>}
          {copied === 'failed' && <span className="settings-note is-error" role="status">复制失败，请手动选择文本</span>}
          <button
            type="button"
            className="settings-btn"
            onClick={() => {
              setCopied('');
              refreshDiagnostics();
            }}
          >
            刷新
          </button>
          <button type="button" className="settings-btn is-primary" disabled={diag.state !== 'ok'} onClick={() => void copy()}>
            复制诊断信息
          </button>
        </div>
      </div>
      {diag.state === 'loading' && <p className="settings-state">正在读取诊断信息…</p>}
      {diag.state === 'error' && (
        <p className="settings-state is-error" role="alert">
          读取诊断信息失败：{diag.error}
        </p>
      )}
      {diag.state === 'ok' && (
        <dl className="settings-rows">
          <Row label="版本" value={`${diag.value.version}（${diag.value.platform} ${diag.value.arch}）`} />
          <Row label="数据目录" value={diag.value.dataDir} mono />
          <Row label="草稿库" value={databaseText(diag.value.database)} warn={diag.value.database.error !== null} />
          <Row label="备份" value={backupsText(diag.value.backups)} />
          <Row label="凭据存储" value={credentialValue} warn={credential.check?.store === 'file'} testId="diag-credential" />
          <Row label="云端地址" value={diag.value.cloudBase} mono />
          <Row label="云端连通" value={cloudValue} warn={cloud.state === 'ok' ? !cloud.value.reachable : cloud.state === 'error'} />
          <Row label="代理" value={proxyText(diag.value.proxy)} />
          <Row label="Fernet 密钥" value={fernetText(diag.value.fernetKey)} />
          <Row label="日志目录" value={diag.value.logDir ?? '无'} mono />
        </dl>
      )}
    </section>
  );
}

function Row({ label, value, mono, warn, testId }: { label: string; value: string; mono?: boolean; warn?: boolean; testId?: string }) {
  const cls = ['settings-value', mono ? 'is-mono' : '', warn ? 'is-warn' : ''].filter(Boolean).join(' ');
  return (
    <div className="settings-row">
      <dt>{label}</dt>
      <dd className={cls} data-testid={testId}>
        {value}
      </dd>
    </div>
  );
}
