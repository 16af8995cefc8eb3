// The platform record once the on-demand platform script has loaded (null until then).
import { createStore } from 'zustand/vanilla';

import type { PlatformInfo } from '../services/platform';

export interface PlatformState {
  platform: PlatformInfo | null;
}

export const initialPlatformState: PlatformState = { platform: null };

export const platformStore = createStore<PlatformState>()(() => initialPlatformState);

/** Loads the platform script, publishes its record, then asks the shell's OS service if any. */
export async function loadPlatform(): Promise<void> {
  const { platformInfo, correctedPlatform } = await import('../services/platform');
  // The scroll bars follow the platform on every page, the login page included.
  document.documentElement.dataset.os = platformInfo.os;
  platformStore.setState({ platform: { ...platformInfo } });
  const corrected = await correctedPlatform();
  if (corrected) {
    document.documentElement.dataset.os = corrected.os;
    platformStore.setState({ platform: { ...corrected } });
  }
}
