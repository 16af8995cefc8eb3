import { afterEach, describe, expect, it, vi } from 'vitest';

import { parseThemeChoice, resolveTheme, startTheme, themeStorageKey, themeStore } from './theme';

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
