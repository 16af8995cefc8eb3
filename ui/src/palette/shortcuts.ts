// The keyboard shortcuts of the whole interface: Ctrl+S (⌘S on macOS) saves the open draft at
// once, Ctrl+K (⌘K) opens the command palette. The browser's own save dialog never opens.
import { useEffect } from 'react';

let saveHandler: (() => void) | null = null;

/** True for Ctrl+`key` (⌘+`key` on macOS) without Alt or Shift, whatever the keyboard layout. */
export function isModShortcut(e: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>, key: string): boolean {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return false;
  return e.key.toLowerCase() === key || e.code === `Key${key.toUpperCase()}`;
}

/** While the calling component is mounted, Ctrl+S calls `save`. */
export function useSaveShortcut(save: () => void): void {
  useEffect(() => {
    saveHandler = save;
    return () => {
      if (saveHandler === save) saveHandler = null;
    };
  }, [save]);
}

/**
 * Listens on the window before any element does (the editor included): Ctrl+S saves, Ctrl+K
 * calls `onPalette`. Returns the function that stops listening.
 */
export function listenShortcuts(onPalette: () => void): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.isComposing) return;
    if (isModShortcut(e, 's')) {
      e.preventDefault();
      e.stopPropagation();
      saveHandler?.();
    } else if (isModShortcut(e, 'k')) {
      e.preventDefault();
      e.stopPropagation();
      onPalette();
    }
  };
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
}
