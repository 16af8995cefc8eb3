// The diagnostics the core reports, their display texts, and the plain text copied for a bug
// report. The core masks every secret already; nothing here adds one.

export interface Diagnostics {
  version: string;
  platform: string;
  arch: string;
  dataDir: string;
  logDir: string | null;
  database: { path: string; bytes: number; drafts: number | null; error: string | null };
  backups: { count: number; directory: string; latest: string | null };
  cloudBase: string;
  proxy: { enabled: boolean; address: string | null; variable: string | null };
  fernetKey: { configured: boolean; problem: string | null };
}

export interface CloudCheck {
  base: string;
  reachable: boolean;
  status: number | null;
  elapsedMs: number;
  error: string | null;
}

export interface CredentialStoreCheck {
  store: 'keyring' | 'file';
  reason: string;
  fallbackFile: string;
  fallbackFileExists: boolean;
}

/** A byte count as an author reads it: "812 B", "3.4 KB", "279.0 MB". */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit] ?? 'TB'}`;
}

/** An RFC 3339 time in the author's local time, "2026-12-12 21:43". */
export function formatTime(rfc3339: string): string {
  const date = new Date(rfc3339);
  if (Number.isNaN(date.getTime())) return rfc3339;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

export function credentialStoreText(check: CredentialStoreCheck): string {
  return check.store === 'keyring' ? '系统密钥环' : '备用文件';
}

export function databaseText(db: Diagnostics['database']): string {
  // A store file is never empty once made; nothing at all means no draft has been saved yet.
  if (db.bytes === 0 && db.drafts === 0 && db.error === null) return '尚未建立（保存第一篇草稿时建立）';
  if (db.error !== null || db.drafts === null) return `${formatBytes(db.bytes)}，无法读取：${db.error ?? '未知错误'}`;
  return `${formatBytes(db.bytes)}，${db.drafts} 篇草稿`;
}

export function proxyText(proxy: Diagnostics['proxy']): string {
  if (!proxy.enabled || proxy.address === null) return '未使用代理';
  return proxy.variable ? `${proxy.address}（来自 ${proxy.variable}）` : proxy.address;
}

export function fernetText(key: Diagnostics['fernetKey']): string {
  if (key.configured) return '已配置';
  // The core's text is "LARK_FERNET_KEY 配置有误: {reason}"; a variable never set is no mistake.
  const reason = key.problem?.replace(/^LARK_FERNET_KEY 配置有误[:：]\s*/, '') ?? '';
  if (!reason || reason === '未设置') return '未配置（未设置环境变量 LARK_FERNET_KEY）';
  return `配置有误：LARK_FERNET_KEY ${reason}`;
}

export function cloudText(check: CloudCheck): string {
  if (check.reachable) return `可以连通（HTTP ${check.status ?? '?'}，${check.elapsedMs} ms）`;
  return `无法连通：${check.error ?? (check.status !== null ? `HTTP ${check.status}` : '未知错误')}`;
}

export function backupsText(backups: Diagnostics['backups']): string {
  if (backups.count === 0) return '还没有备份';
  return `${backups.count} 份，最近一次 ${backups.latest ? formatTime(backups.latest) : '未知'}`;
}

/**
 * Everything on the page as plain text for a bug report. The two checks that wait on another
 * service say so while they have not answered, or what went wrong when they failed.
 */
export function diagnosticsText(
  diag: Diagnostics,
  credential: CredentialStoreCheck | string | null,
  cloud: CloudCheck | string | null,
): string {
  const pending = '检查中';
  const credentialLine =
    credential === null ? pending : typeof credential === 'string' ? `检查失败：${credential}` : `${credentialStoreText(credential)}。${credential.reason}`;
  const cloudLine = cloud === null ? pending : typeof cloud === 'string' ? `检查失败：${cloud}` : cloudText(cloud);
  return [
    '云雀 Studio 诊断信息',
    `版本：${diag.version}（${diag.platform} ${diag.arch}）`,
    `数据目录：${diag.dataDir}`,
    `草稿库：${diag.database.path}，${databaseText(diag.database)}`,
    `备份：${backupsText(diag.backups)}，目录 ${diag.backups.directory}`,
    `凭据存储：${credentialLine}`,
    `云端地址：${diag.cloudBase}`,
    `云端连通：${cloudLine}`,
    `代理：${proxyText(diag.proxy)}`,
    `Fernet 密钥：${fernetText(diag.fernetKey)}`,
    `日志目录：${diag.logDir ?? '无'}`,
  ].join('\n');
}
