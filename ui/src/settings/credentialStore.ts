// Where secrets are kept right now, as the core decides it: the system keyring, or the fallback
// file when no keyring answers. The navigation's caption and the settings page both show it.
import { createStore } from 'zustand/vanilla';

import { callCommand } from '../services/command';
import { errorText } from '../services/errors';
import type { CredentialStoreCheck } from './diagnostics';

export interface CredentialState {
  check: CredentialStoreCheck | null;
  error: string;
  loading: boolean;
}

export const initialCredentialState: CredentialState = { check: null, error: '', loading: false };

export const credentialStore = createStore<CredentialState>()(() => initialCredentialState);

let seq = 0;

/** Asks the core afresh; the latest answer wins. */
export async function checkCredentialStore(): Promise<void> {
  const mine = ++seq;
  credentialStore.setState({ loading: true });
  try {
    const check = await callCommand<CredentialStoreCheck>('diagnostics_credential_store');
    if (mine === seq) credentialStore.setState({ check, error: '', loading: false });
  } catch (failure) {
    if (mine === seq) credentialStore.setState({ error: errorText(failure) || '检查失败', loading: false });
  }
}

/** The caption's text: the platform's label for its keyring, the fallback file, or that it is unknown. */
export function credentialCaption(state: CredentialState, keyringLabel: string | undefined): string | null {
  if (!state.check) return state.error ? '无法确定' : null;
  return state.check.store === 'keyring' ? (keyringLabel ?? '系统密钥环') : '本地备用文件';
}
