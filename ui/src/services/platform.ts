// The platform record: which system the page runs on and the key and label texts of that system.
// Loaded on demand by the main script.

export type Os = 'macos' | 'windows' | 'linux';

export interface PlatformInfo {
  os: Os;
  mod: string;
  modName: string;
  shift: string;
  alt: string;
  pathSep: string;
  credentialLabel: string;
}

const labels: Record<Os, Omit<PlatformInfo, 'os'>> = {
  macos: { mod: '⌘', modName: '⌘', shift: '⇧', alt: '⌥', pathSep: '/', credentialLabel: 'macOS 钥匙串' },
  windows: {
    mod: 'Ctrl',
    modName: 'Ctrl',
    shift: 'Shift',
    alt: 'Alt',
    pathSep: '\\',
    credentialLabel: 'Windows 凭据管理器（DPAPI）',
  },
  linux: { mod: 'Ctrl', modName: 'Ctrl', shift: 'Shift', alt: 'Alt', pathSep: '/', credentialLabel: '系统密钥环' },
};

/** The first guess from the user-agent text; "macos" when there is none. */
export function detectOs(userAgent: string | undefined): Os {
  if (!userAgent) return 'macos';
  const ua = userAgent.toLowerCase();
  if (ua.includes('win')) return 'windows';
  if (ua.includes('mac')) return 'macos';
  return 'linux';
}

export function platformFor(os: Os): PlatformInfo {
  return { os, ...labels[os] };
}

export const platformInfo: PlatformInfo = platformFor(
  detectOs(typeof navigator === 'undefined' ? undefined : navigator.userAgent),
);
