// The AI bar of the draft page: "润色", "扩写", "精简" and "起标题" on the selection (or the whole
// article), and "一键写稿" (also Ctrl+↵). The answer streams into a preview beside the selection;
// the author accepts it (one undo step) or discards it. A refusal shows the cloud's own words here.
import type { Editor } from '@tiptap/react';
import { useCallback, useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useNavigate } from 'react-router';
import { useStore } from 'zustand';

import { isModShortcut } from '../../palette/shortcuts';
import type { Draft } from '../../services/types';
import { platformStore } from '../../shell/platformStore';
import { aiActions, answerTitles, editActions, type AiActionId } from './aiActions';
import { acceptAnswer, actionRange, aiPreviewKey, aiPreviewPlugin, hidePreview, promptText, showPreview } from './aiEditor';
import { aiFlow } from './aiFlow';
import { bindWriter, writeFromDraft, writeTarget } from './aiWrite';
import { answerDoc } from './answerContent';
import './ai.css';

const SELECTION = 'selection';

export interface AiAssistProps {
  editor: Editor | null;
  draft: Draft;
  /** The title as it stands in the title field. */
  title: string;
  locked: boolean;
  /** Puts a proposed title into the title field (saved like typing). */
  onTitle: (title: string) => void;
}

/** True while "一键写稿" is writing into this draft (its editor is read-only meanwhile). */
export function useAiWriting(draftId: string): boolean {
  return useStore(aiFlow, (s) => s.target === writeTarget(draftId) && (s.phase === 'authorizing' || s.phase === 'streaming'));
}

export function AiAssist({ editor, draft, title, locked, onTitle }: AiAssistProps) {
  const navigate = useNavigate();
  const phase = useStore(aiFlow, (s) => s.phase);
  const target = useStore(aiFlow, (s) => s.target);
  const busy = useStore(aiFlow, (s) => s.busy);
  const error = useStore(aiFlow, (s) => s.error);
  const failedAt = useStore(aiFlow, (s) => s.failedAt);
  const mod = useStore(platformStore, (s) => s.platform?.mod ?? 'Ctrl');
  const [anchor] = useState(() => {
    const el = document.createElement('div');
    el.className = 'ai-anchor';
    el.contentEditable = 'false';
    return el;
  });

  const mine = target === SELECTION || target === writeTarget(draft.id);
  const previewing = target === SELECTION && phase !== 'idle' && failedAt !== 'authorize';
  const writingHere = target === writeTarget(draft.id);

  // The preview plugin lives as long as this editor.
  useEffect(() => {
    if (!editor) return;
    const plugin = aiPreviewPlugin();
    editor.registerPlugin(plugin);
    return () => {
      if (!editor.isDestroyed) editor.unregisterPlugin(aiPreviewKey);
      // A preview belongs to the editor it was opened in (the comparison makes a new one).
      if (aiFlow.getState().target === SELECTION) aiFlow.getState().clear();
    };
  }, [editor]);

  // The preview goes away with the run (accepted, discarded, refused).
  useEffect(() => {
    if (editor && !previewing) hidePreview(editor);
  }, [editor, previewing]);

  // "一键写稿" into this draft: the answer replaces the (empty) document as it arrives: the first
  // fragment at once, later ones once per frame. Outside the undo history; the autosave hears it.
  useEffect(() => {
    if (!editor) return;
    const wanted = writeTarget(draft.id);
    const unbind = bindWriter(draft.id);
    let frame = 0;
    let applied = '';
    let pending: string | null = null;
    const apply = () => {
      frame = 0;
      const answer = pending;
      pending = null;
      if (answer === null || answer === applied || editor.isDestroyed) return;
      applied = answer;
      editor.chain().setMeta('addToHistory', false).setContent(answerDoc(answer), { emitUpdate: true }).run();
    };
    const take = (s: { target: string | null; answer: string; phase: string }) => {
      if (s.target !== wanted || s.answer === '' || s.answer === applied) return;
      pending = s.answer;
      // The first fragment and the end of the run are drawn at once (the run is cleared right
      // after its end, before a frame would come).
      const ended = s.phase !== 'authorizing' && s.phase !== 'streaming';
      if (applied === '' || ended) {
        if (frame) cancelAnimationFrame(frame);
        apply();
      } else if (!frame) {
        frame = requestAnimationFrame(apply);
      }
    };
    const unsubscribe = aiFlow.subscribe(take);
    take(aiFlow.getState());
    return () => {
      unsubscribe();
      unbind();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [editor, draft.id]);

  const start = useCallback(
    (id: AiActionId) => {
      if (!editor || aiFlow.getState().busy) return;
      const range = actionRange(editor.state);
      const input = promptText(editor.state.doc, range.from, range.to);
      if (input.trim() === '') return;
      showPreview(editor, range, anchor);
      void aiFlow.getState().start({ action: id, input, target: SELECTION });
    },
    [editor, anchor],
  );

  const write = useCallback(() => {
    if (!editor || locked || aiFlow.getState().busy) return;
    void writeFromDraft(draft, title, editor.isEmpty, navigate);
  }, [editor, locked, draft, title, navigate]);

  // Ctrl+↵ (⌘↵) writes; Escape stops or closes the preview. Ahead of the editor's own keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      if (isModShortcut(e, 'enter')) {
        e.preventDefault();
        e.stopPropagation();
        write();
      } else if (e.key === 'Escape' && aiFlow.getState().target === SELECTION && aiFlow.getState().phase !== 'idle') {
        e.preventDefault();
        const flow = aiFlow.getState();
        if (flow.phase === 'authorizing' || flow.phase === 'streaming') flow.stop();
        else flow.clear();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [write]);

  const off = locked || !editor || busy || previewing;
  let note: { text: string; tone: 'quiet' | 'warn' | 'busy' } = { text: '选中文字只作用于选区，否则作用于全文', tone: 'quiet' };
  if (mine && failedAt === 'authorize') note = { text: error, tone: 'warn' };
  else if (writingHere && phase === 'failed') note = { text: `写稿中断：${error}`, tone: 'warn' };
  else if (writingHere && (phase === 'authorizing' || phase === 'streaming')) note = { text: 'AI 正在写稿…', tone: 'busy' };
  else if (busy && !mine) note = { text: '另一个 AI 调用进行中，请稍候', tone: 'busy' };
  else if (busy && phase === 'stopped') note = { text: '等待上一次生成结束…', tone: 'busy' };
  else if (locked) note = { text: '内容锁定，AI 不可用', tone: 'quiet' };

  return (
    <div className="ai-bar" role="toolbar" aria-label="AI 助手">
      <span className="ai-bar-mark" aria-hidden="true">
        ✨ AI
      </span>
      {editActions.map((id) => (
        <button
          key={id}
          type="button"
          className="draft-btn ai-btn"
          disabled={off}
          // The press does not take the focus, so the editor keeps its selection.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => start(id)}
        >
          {aiActions[id].label}
        </button>
      ))}
      <span className="ai-sep" aria-hidden="true" />
      {writingHere && (phase === 'authorizing' || phase === 'streaming') ? (
        <button type="button" className="draft-btn ai-btn ai-btn-stop" onClick={() => aiFlow.getState().stop()}>
          ■ 停止
        </button>
      ) : (
        <button
          type="button"
          className="draft-btn ai-btn ai-btn-write"
          disabled={off}
          title={`根据标题写一篇初稿（${mod}↵）`}
          onMouseDown={(e) => e.preventDefault()}
          onClick={write}
        >
          一键写稿 <kbd>{mod}↵</kbd>
        </button>
      )}
      <span className={`ai-note is-${note.tone}`} role={note.tone === 'warn' ? 'alert' : 'status'}>
        {note.text}
      </span>
      {previewing && editor && createPortal(<AiPreview editor={editor} onTitle={onTitle} />, anchor)}
    </div>
  );
}

const phaseText: Record<string, string> = {
  authorizing: '正在连接…',
  streaming: '生成中…',
  ready: '已完成',
  stopped: '已停止',
  failed: '生成失败',
};

/** The preview beside the selection: the answer as it streams, then accept or discard. */
function AiPreview({ editor, onTitle }: { editor: Editor; onTitle: (title: string) => void }) {
  const phase = useStore(aiFlow, (s) => s.phase);
  const action = useStore(aiFlow, (s) => s.action);
  const answer = useStore(aiFlow, (s) => s.answer);
  const error = useStore(aiFlow, (s) => s.error);
  const [refusal, setRefusal] = useState('');
  if (!action) return null;
  const running = phase === 'authorizing' || phase === 'streaming';
  const titles = action === 'title' && phase === 'ready' ? answerTitles(answer) : null;
  // An empty answer replaces nothing: accepting it would delete the selection.
  const empty = phase === 'ready' && answer.trim() === '';

  const accept = () => {
    const outcome = acceptAnswer(editor, answer);
    if (outcome === 'replaced') {
      aiFlow.getState().clear();
      editor.commands.focus(null, { scrollIntoView: false });
    } else {
      setRefusal('原文在预览期间被改动了，为免覆盖你的修改，没有替换。请重新选择后再试。');
    }
  };
  const discard = () => {
    aiFlow.getState().clear();
    editor.commands.focus(null, { scrollIntoView: false });
  };

  return (
    <div className={`ai-card is-${phase}`} role="region" aria-label="AI 预览">
      <div className="ai-card-head">
        <b>{aiActions[action].label}</b>
        <span className="ai-card-phase" role="status">
          {phaseText[phase] ?? ''}
        </span>
      </div>
      {titles ? (
        <ul className="ai-titles">
          {titles.map((t) => (
            <li key={t}>
              <span>{t}</span>
              <button
                type="button"
                className="draft-btn ai-btn"
                onClick={() => {
                  onTitle(t);
                  discard();
                }}
              >
                用作标题
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <div className="ai-card-text" data-testid="ai-preview-text">
          {answer || (running ? '…' : '')}
        </div>
      )}
      {empty && <p className="ai-card-error">AI 没有给出内容，原文保持不变。</p>}
      {phase === 'failed' && (
        <p className="ai-card-error" role="alert">
          {error}
        </p>
      )}
      {refusal && (
        <p className="ai-card-error" role="alert">
          {refusal}
        </p>
      )}
      <div className="ai-card-actions">
        {running && (
          <button type="button" className="draft-btn ai-btn ai-btn-stop" onClick={() => aiFlow.getState().stop()}>
            ■ 停止
          </button>
        )}
        {phase === 'ready' && !titles && !refusal && !empty && (
          <button type="button" className="draft-btn draft-btn-primary ai-btn" onClick={accept}>
            接受替换
          </button>
        )}
        {!running && (
          <button type="button" className="draft-btn ai-btn" onClick={discard}>
            {titles ? '关闭' : '放弃'}
          </button>
        )}
      </div>
    </div>
  );
}
