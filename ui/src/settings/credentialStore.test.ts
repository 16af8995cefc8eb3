import { beforeEach, describe, expect, it } from 'vitest';

import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { checkCredentialStore, credentialCaption, credentialStore, initialCredentialState } from './credentialStore';

let core: FakeCore;

beforeEach(() => {
  core = installFakeCore();
  credentialStore.setState(initialCredentialState, true);
});

describe('the navigation caption', () => {
  it.each([
    ['the keyring, under the platform label', () => ({ store: 'keyring', reason: 'r', fallbackFile: '/f', fallbackFileExists: false }), '系统密钥环'],
    ['the fallback file, whatever the platform', () => ({ store: 'file', reason: 'r', fallbackFile: '/f', fallbackFileExists: true }), '本地备用文件'],
    ['a failed check', () => { throw 'no data directory'; }, '无法确定'],
  ])('names %s', async (_, answer, caption) => {
    core.on('diagnostics_credential_store', answer);
    expect(credentialCaption(credentialStore.getState(), '系统密钥环')).toBeNull();
    await checkCredentialStore();
    expect(credentialCaption(credentialStore.getState(), '系统密钥环')).toBe(caption);
  });
});
