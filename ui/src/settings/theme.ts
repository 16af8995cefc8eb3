// The author's theme: dark, light or whatever the system uses. The core keeps the choice (the
// browser mode's page has a new origin, and so empty storage, at every start); the page's storage
// keeps a copy that is put on the root element before the first paint, so a light theme never
// flashes dark where that copy exists, and the core's value settles it once it answers.
import { createStore } from 'zustand/vanilla';

import { callCommand } from '../services/command';

export type ThemeChoice = 'dark' | 'light' | 'system';
export type Theme = 'dark' | 'light';

export const themeStorageKey = 'lark.theme';
/** The key of the choice among the core's interface preferences. */
export const themePrefKey = 'theme';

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
    // Storage can be refused (private modes); the core's copy then decides after the first paint.
    return null;
  }
}

function writeStored(choice: ThemeChoice): void {
  try {
    window.localStorage.setItem(themeStorageKey, choice);
  } catch {
    // The core still remembers it.
  }
}

// Kept quietly like an autosave: the theme has already changed, and the page's copy holds it.
function keepInCore(choice: ThemeChoice): void {
  callCommand('ui_pref_set', { key: themePrefKey, value: choice }).catch(() => undefined);
}

// Raised by every choice, so that an answer about an older state never overrides a newer one.
let choices = 0;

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
    choices += 1;
    writeStored(choice);
    applyTheme(choice);
    set({ choice });
    keepInCore(choice);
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

/**
 * Settles the theme with the core's copy after the first paint: the core's choice wins and
 * refreshes the page's copy; when the core has none yet, the page's own remembered choice is
 * handed to it. A choice made while the core is asked stands; a core that cannot answer changes
 * nothing.
 */
export async function reconcileTheme(): Promise<void> {
  const asked = choices;
  let kept: unknown;
  try {
    kept = await callCommand<unknown>('ui_pref_get', { key: themePrefKey });
  } catch {
    return;
  }
  if (choices !== asked) return;
  if (kept === null) {
    const local = readStored();
    if (local !== null) keepInCore(parseThemeChoice(local));
    return;
  }
  const choice = parseThemeChoice(typeof kept === 'string' ? kept : null);
  writeStored(choice);
  if (choice === themeStore.getState().choice) return;
  applyTheme(choice);
  themeStore.setState({ choice });
}
