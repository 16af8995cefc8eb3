import { describe, expect, it } from 'vitest';

import { databaseText, diagnosticsText, fernetText, formatBytes, type CloudCheck, type CredentialStoreCheck, type Diagnostics } from './diagnostics';

const diag: Diagnostics = {
  version: '0.1.0',
  platform: 'linux',
  arch: 'x86_64',
  dataDir: '/home/a/.local/share/lark',
  logDir: null,
  database: { path: '/home/a/.local/share/lark/lark.db', bytes: 3 * 1024 * 1024, drafts: 12, error: null },
  backups: { count: 0, directory: '/home/a/.local/share/lark/backups', latest: null },
  cloudBase: 'http://***@127.0.0.1:8000',
  proxy: { enabled: true, address: 'http://***@proxy:3128', variable: 'http_proxy' },
  fernetKey: { configured: false, problem: null },
};
const fileStore: CredentialStoreCheck = { store: 'file', reason: '系统密钥环不可用（no bus）', fallbackFile: '/x', fallbackFileExists: true };
const cloudDown: CloudCheck = { base: diag.cloudBase, reachable: false, status: null, elapsedMs: 5000, error: '连接超时' };

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [3 * 1024 * 1024, '3.0 MB'],
    [279.4 * 1024 * 1024, '279.4 MB'],
  ])('%d bytes is %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('fernetText', () => {
  it.each([
    [{ configured: true, problem: null }, '已配置'],
    [{ configured: false, problem: 'LARK_FERNET_KEY 配置有误: 未设置' }, '未配置（未设置环境变量 LARK_FERNET_KEY）'],
    [{ configured: false, problem: 'LARK_FERNET_KEY 配置有误: 为空' }, '配置有误：LARK_FERNET_KEY 为空'],
    [{ configured: false, problem: 'LARK_FERNET_KEY 配置有误: 密钥须为 32 字节' }, '配置有误：LARK_FERNET_KEY 密钥须为 32 字节'],
  ])('%o reads %s', (key, text) => expect(fernetText(key)).toBe(text));
});

describe('databaseText', () => {
  it.each([
    [diag.database, '3.0 MB，12 篇草稿'],
    [{ ...diag.database, bytes: 4096, drafts: 0 }, '4.0 KB，0 篇草稿'],
    [{ ...diag.database, bytes: 0, drafts: 0 }, '尚未建立（保存第一篇草稿时建立）'],
    [{ ...diag.database, drafts: null, error: 'file is not a database' }, '3.0 MB，无法读取：file is not a database'],
  ])('%o reads %s', (db, text) => expect(databaseText(db)).toBe(text));
});

describe('diagnosticsText', () => {
  it('holds every fact, the store in use with its reason, and the masked addresses as given', () => {
    const text = diagnosticsText(diag, fileStore, cloudDown);
    expect(text.split('\n')).toEqual([
      '云雀 Studio 诊断信息',
      '版本：0.1.0（linux x86_64）',
      '数据目录：/home/a/.local/share/lark',
      '草稿库：/home/a/.local/share/lark/lark.db，3.0 MB，12 篇草稿',
      '备份：还没有备份，目录 /home/a/.local/share/lark/backups',
      '凭据存储：备用文件。系统密钥环不可用（no bus）',
      '云端地址：http://***@127.0.0.1:8000',
      '云端连通：无法连通：连接超时',
      '代理：http://***@proxy:3128（来自 http_proxy）',
      'Fernet 密钥：未配置（未设置环境变量 LARK_FERNET_KEY）',
      '日志目录：无',
    ]);
  });

  it('says which checks are still running or failed, and an unreadable store', () => {
    const broken = { ...diag, database: { ...diag.database, drafts: null, error: 'file is not a database' } };
    const text = diagnosticsText(broken, null, 'Command diagnostics_cloud not found');
    expect(text).toContain('凭据存储：检查中');
    expect(text).toContain('云端连通：检查失败：Command diagnostics_cloud not found');
    expect(text).toContain('无法读取：file is not a database');
  });
});
