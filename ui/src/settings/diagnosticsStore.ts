// The diagnostics on the settings page, read afresh on every visit and on "刷新": the local
// facts at once, the cloud and credential-store checks when they answer.
import { createStore } from 'zustand/vanilla';

import { callCommand } from '../services/command';
import { errorText } from '../services/errors';
import { checkCredentialStore } from './credentialStore';
import type { CloudCheck, Diagnostics } from './diagnostics';

export type Loaded<T> = { state: 'loading' } | { state: 'ok'; value: T } | { state: 'error'; error: string };

export interface DiagnosticsState {
  local: Loaded<Diagnostics>;
  cloud: Loaded<CloudCheck>;
}

export const initialDiagnosticsState: DiagnosticsState = { local: { state: 'loading' }, cloud: { state: 'loading' } };

export const diagnosticsStore = createStore<DiagnosticsState>()(() => initialDiagnosticsState);

let round = 0;

async function read<T>(command: string): Promise<Loaded<T>> {
  try {
    return { state: 'ok', value: await callCommand<T>(command) };
  } catch (failure) {
    return { state: 'error', error: errorText(failure) || '未知错误' };
  }
}

/** Reads everything again; answers of an earlier round that arrive late are dropped. */
export function refreshDiagnostics(): void {
  const mine = ++round;
  diagnosticsStore.setState(initialDiagnosticsState, true);
  void read<Diagnostics>('diagnostics').then((local) => {
    if (mine === round) diagnosticsStore.setState({ local });
  });
  void read<CloudCheck>('diagnostics_cloud').then((cloud) => {
    if (mine === round) diagnosticsStore.setState({ cloud });
  });
  void checkCredentialStore();
}
