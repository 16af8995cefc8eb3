// The draft page: title, body editor with autosave, the imported text beside it, the review
// workflow and the review note. Nothing the author types is lost: changes are saved 800 ms after
// the last one, at once when the page is left or the window unloads, and again after a failure.
import type { Editor } from '@tiptap/react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useParams } from 'react-router';
import { useStore } from 'zustand';

import { InspectorPanel } from '../assist/inspect/InspectorPanel';
import { CompareView } from '../compare/CompareView';
import { AiAssist, useAiWriting } from '../assist/ai/AiAssist';
import { draftStore } from '../drafts/draftStore';
import { isLocked, statusLabel } from '../drafts/statusMeta';
import { useSaveShortcut } from '../palette/shortcuts';
import { DraftPublishActions } from '../publish/DraftPublishActions';
import type { Draft, DraftStatus } from '../services/types';
import { topicStore } from '../topics/topicStore';
import { RichTextEditor } from './RichTextEditor';
import { DraftAutosave } from './draftAutosave';
import '../drafts/drafts.css';
import './draftPage.css';

const workflow: Partial<Record<DraftStatus, { label: string; style: string; to: DraftStatus }>> = {
  draft: { label: '提交审稿', style: 'draft-btn', to: 'in_review' },
  in_review: { label: '撤回审稿', style: 'draft-btn draft-btn-quiet', to: 'draft' },
  approved: { label: '定稿', style: 'draft-btn draft-btn-primary', to: 'finalized' },
};

export function DraftPage() {
  const { id = '' } = useParams();
  // A page per draft: nothing of one draft's page state reaches the next.
  return <DraftView key={id} id={id} />;
}

function DraftView({ id }: { id: string }) {
  const current = useStore(draftStore, (s) => s.current);

  useEffect(() => {
    const store = draftStore.getState();
    void store.open(id);
    void store.loadRevisions(id);
  }, [id]);

  if (!current || current.id !== id) return <div className="page-loading">载入中…</div>;
  return <DraftEditing draft={current} />;
}

function DraftEditing({ draft }: { draft: Draft }) {
  const id = draft.id;
  const saving = useStore(draftStore, (s) => s.saving);
  const saveError = useStore(draftStore, (s) => s.saveError);
  const revisionCount = useStore(draftStore, (s) => s.revisions.length);

  const [title, setTitle] = useState(draft.title);
  const [note, setNote] = useState(draft.reviewNote);
  const [liveWords, setLiveWords] = useState(0);
  const [compare, setCompare] = useState(false);
  const [bodyEditor, setBodyEditor] = useState<Editor | null>(null);
  const [noteFailed, setNoteFailed] = useState(false);
  // The markup the editor starts from; it is made anew when the comparison is switched.
  const [editorContent, setEditorContent] = useState(draft.content);
  const latestMarkup = useRef(draft.content);
  const composing = useRef(false);
  const [autosave] = useState(() => new DraftAutosave(id, (ok) => setNoteFailed(!ok)));
  // While the AI writes a first draft into the editor, the author's keys wait.
  const aiWriting = useAiWriting(id);

  const locked = isLocked(draft.status);

  // Leaving the page or unloading the window saves at once.
  useEffect(() => {
    const onLeave = () => autosave.flush();
    window.addEventListener('beforeunload', onLeave);
    window.addEventListener('pagehide', onLeave);
    return () => {
      window.removeEventListener('beforeunload', onLeave);
      window.removeEventListener('pagehide', onLeave);
      autosave.flush();
    };
  }, [autosave]);

  const onBodyChange = useCallback(
    (markup: string, words: number) => {
      latestMarkup.current = markup;
      setLiveWords(words);
      autosave.change(markup, words);
    },
    [autosave],
  );

  // Ctrl+S sends everything typed at once, without the autosave's pause.
  const saveNow = useCallback(() => autosave.flush(), [autosave]);
  // A title the AI proposed, taken by the author: saved like typing.
  const takeTitle = useCallback(
    (text: string) => {
      setTitle(text);
      autosave.title(text);
    },
    [autosave],
  );
  useSaveShortcut(saveNow);

  const moveTo = (status: DraftStatus) => {
    // The reviewer sees what was typed up to the press.
    autosave.flush();
    void draftStore.getState().setStatus(id, status);
  };

  const toggleCompare = () => {
    setEditorContent(latestMarkup.current);
    setCompare((on) => !on);
  };

  const action = workflow[draft.status];
  const hasOriginal = !!draft.originalContent;
  const failed = saveError !== '' || noteFailed;
  let saveState = '已保存';
  if (saving) saveState = '保存中…';
  else if (failed) saveState = '保存失败，稍后自动重试';
  else if (draft.version > 1) saveState = `v${draft.version}`;

  const editor = (
    <RichTextEditor
      key={compare ? 'compare' : 'alone'}
      content={editorContent}
      onChange={onBodyChange}
      editable={!locked && !aiWriting}
      onEditor={setBodyEditor}
    />
  );

  return (
    <div className="draft-page">
      <header className="draft-head">
        <input
          className="draft-title"
          value={title}
          placeholder="未命名稿件"
          aria-label="标题"
          readOnly={locked}
          onChange={(e) => {
            setTitle(e.target.value);
            if (!composing.current) autosave.title(e.target.value);
          }}
          onCompositionStart={() => {
            composing.current = true;
          }}
          onCompositionEnd={(e) => {
            composing.current = false;
            autosave.title(e.currentTarget.value);
          }}
        />
        <div className="draft-facts">
          <span className={`status-badge status-${draft.status}`}>{statusLabel(draft.status)}</span>
          <span className="draft-words">
            <b>{liveWords || draft.wordCount}</b> 字
          </span>
          <span className={failed && !saving ? 'draft-save is-failed' : 'draft-save'} title={failed ? saveError || '审稿说明未保存' : undefined} role="status">
            {saveState}
          </span>
          <span className="draft-facts-gap" />
          {hasOriginal && (
            <button
              type="button"
              className={compare ? 'draft-btn draft-btn-small is-on' : 'draft-btn draft-btn-small'}
              title="对比 AI 改动了什么"
              aria-pressed={compare}
              onClick={toggleCompare}
            >
              ⇄ 原文对比
            </button>
          )}
          <DraftPublishActions title={title} content={() => latestMarkup.current} />
          {action && (
            <button type="button" className={action.style} onClick={() => moveTo(action.to)}>
              {action.label}
            </button>
          )}
        </div>
      </header>

      {locked && (
        <div className="draft-bar draft-bar-lock" role="note">
          <span aria-hidden="true">🔒</span>
          {draft.status === 'finalized' ? '已定稿，内容锁定。要修改需先撤回定稿。' : '已推送到草稿箱，内容锁定。'}
        </div>
      )}
      {draft.status === 'draft' && draft.rejectReason && (
        <div className="draft-bar draft-bar-warn" role="note">
          <span aria-hidden="true">↩</span>
          <b>审稿退回：</b>
          {draft.rejectReason}
        </div>
      )}

      <AiAssist editor={bodyEditor} draft={draft} title={title} locked={locked} onTitle={takeTitle} />

      <div className="draft-body">
        {compare && hasOriginal ? (
          <CompareView original={draft.originalContent ?? ''} editor={bodyEditor} edits={Math.max(0, draft.version - 1)}>
            {editor}
          </CompareView>
        ) : (
          <div className="draft-work">
            {editor}
            <InspectorPanel editor={bodyEditor} title={title} />
          </div>
        )}
      </div>

      <footer className="draft-note">
        <input
          className="draft-note-field"
          value={note}
          placeholder="审稿说明：给审稿人的备注（例如「第二节数据来源需核实」）"
          aria-label="审稿说明"
          readOnly={locked}
          onChange={(e) => {
            setNote(e.target.value);
            autosave.note(e.target.value);
          }}
        />
        <span className="draft-note-facts">
          {revisionCount} 个版本 · <DomainName code={draft.domainCode} />
        </span>
      </footer>
    </div>
  );
}

/** The draft's domain by its name; the code stands in until the catalogue has loaded (or if it cannot). */
function DomainName({ code }: { code: string | null }) {
  const name = useStore(topicStore, (s) => s.domains.find((d) => d.code === code)?.name);
  const known = useStore(topicStore, (s) => s.domains.length > 0);
  useEffect(() => {
    const topics = topicStore.getState();
    if (code && !known && !topics.loadingDomains) void topics.loadDomains();
  }, [code, known]);
  if (!code) return <>未分类</>;
  return <>{name ?? code}</>;
}
