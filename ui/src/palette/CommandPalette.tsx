// The command palette (Ctrl+K): go to any page, open a draft by its title, start an import or a
// backup. Typing narrows the list by fuzzy matching; arrows move, Enter runs, Escape closes and
// gives the focus back to where it was.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';

import { draftApi } from '../services/drafts';
import { errorText } from '../services/errors';
import type { Draft } from '../services/types';
import { backupStore } from '../settings/backupStore';
import { navItems } from '../shell/navItems';
import { fuzzyFilter } from './fuzzy';
import { listenShortcuts } from './shortcuts';
import './palette.css';

interface Entry {
  key: string;
  group: '页面' | '操作' | '草稿';
  label: string;
  run: () => void;
}

/** Drafts shown before anything is typed. */
const recentDrafts = 6;

export function CommandPalette() {
  const [open, setOpen] = useState(false);

  useEffect(() => listenShortcuts(() => setOpen((was) => !was)), []);

  if (!open) return null;
  return <PaletteDialog onClose={() => setOpen(false)} />;
}

function PaletteDialog({ onClose }: { onClose: () => void }) {
  const navigate = useNavigate();
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [drafts, setDrafts] = useState<Draft[] | null>(null);
  const [draftsError, setDraftsError] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();

  // The focus goes back to where it was when the palette closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    input.current?.focus();
    return () => before?.focus();
  }, []);

  useEffect(() => {
    let live = true;
    draftApi.list(null).then(
      (list) => live && setDrafts(list),
      (failure: unknown) => live && setDraftsError(errorText(failure) || '读取草稿失败'),
    );
    return () => {
      live = false;
    };
  }, []);

  const fixed = useMemo<Entry[]>(
    () => [
      ...navItems.map((item) => ({ key: `page:${item.to}`, group: '页面' as const, label: item.label, run: () => void navigate(item.to) })),
      { key: 'action:import', group: '操作', label: '开始导入', run: () => void navigate('/import') },
      {
        key: 'action:backup',
        group: '操作',
        label: '立即备份',
        run: () => {
          void backupStore.getState().create();
          void navigate('/settings');
        },
      },
    ],
    [navigate],
  );

  const entries = useMemo(() => {
    const draftEntries: Entry[] = (drafts ?? []).map((d) => ({
      key: `draft:${d.id}`,
      group: '草稿',
      label: d.title || '未命名稿件',
      run: () => void navigate(`/drafts/${d.id}`),
    }));
    if (query.trim() === '') return [...fixed, ...draftEntries.slice(0, recentDrafts)];
    return fuzzyFilter([...fixed, ...draftEntries], query, (e) => e.label);
  }, [drafts, fixed, navigate, query]);

  const current = Math.min(active, Math.max(entries.length - 1, 0));

  const run = (entry: Entry | undefined) => {
    if (!entry) return;
    onClose();
    entry.run();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setActive(entries.length === 0 ? 0 : (current + 1) % entries.length);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setActive(entries.length === 0 ? 0 : (current - 1 + entries.length) % entries.length);
    } else if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      run(entries[current]);
    } else if (e.key === 'Tab') {
      // The focus stays in the palette while it is open.
      e.preventDefault();
    }
  };

  // Keeps the highlighted entry in view as the arrows move it.
  useEffect(() => {
    document.getElementById(`${listId}-${current}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [current, listId]);

  let status = '';
  if (drafts === null && !draftsError) status = '正在读取草稿…';
  else if (draftsError) status = `草稿读取失败：${draftsError}`;
  else if (entries.length === 0) status = '没有匹配的页面、草稿或操作';

  return (
    <div className="palette-backdrop" onMouseDown={onClose}>
      <div
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-label="命令面板"
        onMouseDown={(e) => e.stopPropagation()}
        onKeyDown={onKeyDown}
      >
        <input
          ref={input}
          className="palette-input"
          role="combobox"
          aria-expanded="true"
          aria-controls={listId}
          aria-activedescendant={entries.length > 0 ? `${listId}-${current}` : undefined}
          aria-label="搜索页面、草稿或操作"
          placeholder="搜索页面、草稿标题或操作…"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
          }}
        />
        <ul className="palette-list" id={listId} role="listbox" aria-label="结果">
          {entries.map((entry, i) => (
            <li
              key={entry.key}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === current}
              className={i === current ? 'palette-item is-active' : 'palette-item'}
              onMouseMove={() => setActive(i)}
              onClick={() => run(entry)}
            >
              <span className="palette-group">{entry.group}</span>
              <span className="palette-label">{entry.label}</span>
            </li>
          ))}
        </ul>
        {status && (
          <p className="palette-status" role="status">
            {status}
          </p>
        )}
        <p className="palette-keys" aria-hidden="true">
          ↑↓ 选择 · Enter 打开 · Esc 关闭
        </p>
      </div>
    </div>
  );
}
