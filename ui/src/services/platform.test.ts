// Platform detection from the user agent and the correction by an OS-information service.
import { describe, expect, it } from 'vitest';

import { correctedPlatform, detectOs, osFromPlatformName, platformFor, platformInfo } from './platform';

describe('detectOs', () => {
  it.each([
    ['Windows', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'windows'],
    ['macOS', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15', 'macos'],
    ['"win" wins over "mac" (Darwin in a Windows build)', 'Mozilla/5.0 (Macintosh; Win64) x', 'windows'],
    ['Linux', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'linux'],
    ['case does not matter', 'SOMETHING WINDOWS', 'windows'],
    ['an empty user agent', '', 'macos'],
    ['no user agent', undefined, 'macos'],
  ])('%s', (_, ua, os) => expect(detectOs(ua)).toBe(os));
});

describe('the labels', () => {
  it.each([
    ['macos', '⌘', '/', 'macOS 钥匙串'],
    ['windows', 'Ctrl', '\\', 'Windows 凭据管理器（DPAPI）'],
    ['linux', 'Ctrl', '/', '系统密钥环'],
  ] as const)('%s', (os, mod, pathSep, credentialLabel) =>
    expect(platformFor(os)).toMatchObject({ os, mod, modName: mod, pathSep, credentialLabel }),
  );
});

describe('the OS-information service', () => {
  it.each([
    ['macos', 'macos'],
    ['windows', 'windows'],
    ['linux', 'linux'],
    ['freebsd', 'linux'],
    ['', 'linux'],
  ])('reads %j as %s', (name, os) => expect(osFromPlatformName(name)).toBe(os));

  it('keeps the first value when there is no service or it fails', async () => {
    const before = { ...platformInfo };
    await expect(correctedPlatform(undefined)).resolves.toBeNull();
    await expect(correctedPlatform({ platform: () => Promise.reject(new Error('no')) })).resolves.toBeNull();
    expect(platformInfo).toEqual(before);
  });

  it('replaces the first value with the service answer', async () => {
    const other = platformInfo.os === 'windows' ? 'macos' : 'windows';
    const corrected = await correctedPlatform({ platform: () => other });
    expect(corrected).toEqual(platformFor(other));
    expect(platformInfo).toEqual(platformFor(other));
  });
});
