import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { parseThemeChoice, reconcileTheme, resolveTheme, startTheme, themeStorageKey, themeStore } from './theme';

let core: FakeCore;

beforeEach(() => {
  core = installFakeCore();
  core.on('ui_pref_set', () => null);
});

function systemPrefersLight(light: boolean) {
  const listeners: (() => void)[] = [];
  const query = {
    matches: light,
    addEventListener: (_: string, fn: () => void) => listeners.push(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    change(to: boolean) {
      query.matches = to;
      listeners.forEach((fn) => fn());
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
  delete document.documentElement.dataset.theme;
});

describe('theme choice', () => {
  it.each([
    [null, 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['dark', 'dark'],
    ['blue', 'dark'],
  ])('stored %s is read as %s', (stored, choice) => expect(parseThemeChoice(stored)).toBe(choice));

  it.each([
    ['dark', false, 'dark'],
    ['dark', true, 'dark'],
    ['light', false, 'light'],
    ['system', true, 'light'],
    ['system', false, 'dark'],
  ] as const)('%s with a light system %s shows %s', (choice, light, theme) => expect(resolveTheme(choice, light)).toBe(theme));
});

describe('applying and remembering', () => {
  it('a choice is remembered and read back at the next start; "system" follows the system while chosen', () => {
    const system = systemPrefersLight(false);
    themeStore.getState().choose('light');
    expect(localStorage.getItem(themeStorageKey)).toBe('light');
    expect(core.argsOf('ui_pref_set')).toEqual([{ key: 'theme', value: 'light' }]);
    expect(document.documentElement.dataset.theme).toBe('light');

    delete document.documentElement.dataset.theme;
    startTheme();
    expect(themeStore.getState().choice).toBe('light');
    expect(document.documentElement.dataset.theme).toBe('light');

    themeStore.getState().choose('system');
    expect(document.documentElement.dataset.theme).toBeUndefined();
    system.change(true);
    expect(document.documentElement.dataset.theme).toBe('light');

    themeStore.getState().choose('dark');
    system.change(true);
    expect(document.documentElement.dataset.theme).toBeUndefined();
  });
});

describe("settling with the core's copy", () => {
  it.each([
    ['the core\'s choice on a page that remembers none', 'light', null, 'light', 'light', []],
    ['the core\'s choice over the page\'s', 'dark', 'light', undefined, 'dark', []],
    ['the page\'s choice handed to a core that has none', null, 'light', 'light', 'light', [{ key: 'theme', value: 'light' }]],
    ['nothing anywhere', null, null, undefined, null, []],
    ['an unknown value in the core as the default', 'blue', 'light', undefined, 'dark', []],
    ['the page\'s choice when the core fails', new Error('no data directory'), 'light', 'light', 'light', []],
  ] as const)('%s', async (_, kept, local, shown, stored, handed) => {
    systemPrefersLight(false);
    core.on('ui_pref_get', () => {
      if (kept instanceof Error) throw kept.message;
      return kept;
    });
    if (local !== null) localStorage.setItem(themeStorageKey, local);
    startTheme();
    await reconcileTheme();
    expect(document.documentElement.dataset.theme).toBe(shown);
    expect(localStorage.getItem(themeStorageKey)).toBe(stored);
    expect(core.argsOf('ui_pref_get')).toEqual([{ key: 'theme' }]);
    expect(core.argsOf('ui_pref_set')).toEqual(handed);
  });

  it('a choice made while the core is asked stands', async () => {
    systemPrefersLight(false);
    let answer: (value: string) => void = () => undefined;
    core.on('ui_pref_get', () => new Promise<string>((resolve) => (answer = resolve)));
    startTheme();
    const settling = reconcileTheme();
    await vi.waitFor(() => expect(core.argsOf('ui_pref_get')).toHaveLength(1));
    themeStore.getState().choose('light');
    answer('dark');
    await settling;
    expect(themeStore.getState().choice).toBe('light');
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(localStorage.getItem(themeStorageKey)).toBe('light');
  });
});
