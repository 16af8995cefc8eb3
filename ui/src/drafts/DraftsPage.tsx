// The drafts page: tabs by status, the count, and one row per draft, newest first.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { useStore } from 'zustand';

import { DraftRow } from './DraftRow';
import { draftStore } from './draftStore';
import { draftTabs, type DraftTabKey } from './statusMeta';
import './drafts.css';

export function DraftsPage() {
  const navigate = useNavigate();
  const [tab, setTab] = useState<DraftTabKey>('all');
  const items = useStore(draftStore, (s) => s.items);
  const loading = useStore(draftStore, (s) => s.loading);

  useEffect(() => {
    void draftStore.getState().load(tab === 'all' ? null : tab);
  }, [tab]);

  const toImport = () => {
    void navigate('/import');
  };

  return (
    <div className="drafts-page">
      <div className="drafts-bar">
        <div className="drafts-tabs" role="tablist" aria-label="稿件状态">
          {draftTabs.map((t) => (
            <button
              key={t.key}
              type="button"
              role="tab"
              aria-selected={t.key === tab}
              className={t.key === tab ? 'drafts-tab is-active' : 'drafts-tab'}
              onClick={() => setTab(t.key)}
            >
              {t.label}
            </button>
          ))}
        </div>
        <span className="drafts-count">{items.length} 篇</span>
        <button type="button" className="draft-btn draft-btn-primary" onClick={toImport}>
          ＋ 导入文章
        </button>
      </div>

      {loading && <div className="drafts-loading">载入中…</div>}

      {!loading && items.length === 0 ? (
        <div className="drafts-empty">
          <div className="drafts-empty-icon" aria-hidden="true">
            📝
          </div>
          <h2>{tab === 'all' ? '还没有稿件' : '这个状态下没有稿件'}</h2>
          <p>粘贴一篇文章，或从选题池写一篇新的</p>
          <button type="button" className="draft-btn draft-btn-primary" onClick={toImport}>
            导入第一篇文章
          </button>
        </div>
      ) : (
        <ul className="drafts-list">
          {items.map((draft) => (
            <DraftRow key={draft.id} draft={draft} />
          ))}
        </ul>
      )}
    </div>
  );
}
