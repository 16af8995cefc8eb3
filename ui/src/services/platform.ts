// The platform record: which system the page runs on and the key and label texts of that system.
// Loaded on demand by the main script (its own small script).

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

/** The platform of a name that an OS-information service reports. */
export function osFromPlatformName(name: string): Os {
  if (name === 'macos') return 'macos';
  if (name === 'windows') return 'windows';
  return 'linux';
}

export function platformFor(os: Os): PlatformInfo {
  return { os, ...labels[os] };
}

export const platformInfo: PlatformInfo = platformFor(
  detectOs(typeof navigator === 'undefined' ? undefined : navigator.userAgent),
);

interface OsService {
  platform(): string | Promise<string>;
}

declare global {
  interface Window {
    __larkOs?: OsService;
  }
}

/**
 * Asks the window shell's OS-information service, when it offers one, for the platform name and
 * returns the corrected record; null when there is no service, the read fails, or nothing changes.
 */
export async function correctedPlatform(service: OsService | undefined = window.__larkOs): Promise<PlatformInfo | null> {
  if (!service) return null;
  try {
    const os = osFromPlatformName(String(await service.platform()));
    if (os === platformInfo.os) return null;
    Object.assign(platformInfo, platformFor(os));
    return platformInfo;
  } catch {
    return null;
  }
}
