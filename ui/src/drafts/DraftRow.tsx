// One draft in the list: title and facts open it; the action area edits or deletes it, with the
// delete confirmed inline.
import { useState } from 'react';
import { useNavigate } from 'react-router';

import { importTypeLabel } from '../import/importTypes';
import type { Draft } from '../services/types';
import { draftStore } from './draftStore';
import { relativeTime } from './relativeTime';
import { statusLabel } from './statusMeta';

export function DraftRow({ draft }: { draft: Draft }) {
  const navigate = useNavigate();
  const [confirming, setConfirming] = useState(false);
  const openDraft = () => {
    void navigate(`/drafts/${draft.id}`);
  };

  return (
    <li className={`drafts-row drafts-row-${draft.status}`}>
      <button type="button" className="drafts-row-main" onClick={openDraft}>
        <span className="drafts-row-title">{draft.title || '未命名稿件'}</span>
        <span className="drafts-row-facts">
          <span className={`status-badge status-${draft.status}`}>{statusLabel(draft.status)}</span>
          <span>{draft.wordCount} 字</span>
          <span>{relativeTime(draft.updatedAt)}</span>
          {draft.originalContent ? <span className="draft-chip">{importTypeLabel(draft.importType)}</span> : null}
          {draft.version > 1 && <span className="draft-chip">v{draft.version}</span>}
          {draft.rejectReason && draft.status === 'draft' ? (
            <span className="draft-chip draft-chip-warn">已退回</span>
          ) : null}
        </span>
      </button>
      <div
        className="drafts-row-actions"
        onKeyDown={(e) => {
          if (e.key === 'Escape') setConfirming(false);
        }}
      >
        <button type="button" className="draft-btn draft-btn-small" onClick={openDraft}>
          {draft.status === 'pushed' ? '查看' : '编辑'}
        </button>
        {confirming ? (
          <>
            <button
              type="button"
              className="draft-btn draft-btn-small draft-btn-danger"
              onClick={() => {
                setConfirming(false);
                void draftStore.getState().remove(draft.id);
              }}
            >
              确认删除
            </button>
            {/* The safe choice takes the focus, so a stray Enter deletes nothing. */}
            <button
              type="button"
              className="draft-btn draft-btn-small draft-btn-quiet"
              autoFocus
              onClick={() => setConfirming(false)}
            >
              取消
            </button>
          </>
        ) : (
          <button
            type="button"
            className="draft-btn draft-btn-small draft-btn-quiet drafts-delete"
            title="删除稿件"
            aria-label="删除稿件"
            onClick={() => setConfirming(true)}
          >
            ✕
          </button>
        )}
      </div>
    </li>
  );
}
