// The author's theme: dark, light or whatever the system uses, remembered in the page's storage
// and put on the root element before the first paint, so a light theme never flashes dark.
import { createStore } from 'zustand/vanilla';

export type ThemeChoice = 'dark' | 'light' | 'system';
export type Theme = 'dark' | 'light';

export const themeStorageKey = 'lark.theme';

export const themeChoices: { value: ThemeChoice; label: string }[] = [
  { value: 'dark', label: '深色' },
  { value: 'light', label: '浅色' },
  { value: 'system', label: '跟随系统' },
];

/** The stored choice; dark (the house theme) when nothing or something unknown is stored. */
export function parseThemeChoice(stored: string | null | undefined): ThemeChoice {
  return stored === 'light' || stored === 'system' || stored === 'dark' ? stored : 'dark';
}

/** The theme a choice shows, given whether the system asks for a light one. */
export function resolveTheme(choice: ThemeChoice, systemPrefersLight: boolean): Theme {
  if (choice === 'system') return systemPrefersLight ? 'light' : 'dark';
  return choice;
}

function readStored(): string | null {
  try {
    return window.localStorage.getItem(themeStorageKey);
  } catch {
    // Storage can be refused (private modes); the theme then lasts for this start only.
    return null;
  }
}

function systemQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: light)') : null;
}

/** Puts the theme of `choice` on the root element (the dark theme is the default, no attribute). */
export function applyTheme(choice: ThemeChoice): Theme {
  const theme = resolveTheme(choice, systemQuery()?.matches ?? false);
  const root = document.documentElement;
  if (theme === 'light') root.dataset.theme = 'light';
  else delete root.dataset.theme;
  return theme;
}

export interface ThemeState {
  choice: ThemeChoice;
  /** Remembers the choice and shows it at once. */
  choose(choice: ThemeChoice): void;
}

export const themeStore = createStore<ThemeState>()((set) => ({
  choice: 'dark',
  choose(choice) {
    try {
      window.localStorage.setItem(themeStorageKey, choice);
    } catch {
      // Shown for this start even when it cannot be remembered.
    }
    applyTheme(choice);
    set({ choice });
  },
}));

let following = false;

/** Applies the remembered theme, then follows the system's changes while "system" is chosen. */
export function startTheme(): void {
  const choice = parseThemeChoice(readStored());
  themeStore.setState({ choice });
  applyTheme(choice);
  if (following) return;
  following = true;
  systemQuery()?.addEventListener('change', () => {
    if (themeStore.getState().choice === 'system') applyTheme('system');
  });
}
