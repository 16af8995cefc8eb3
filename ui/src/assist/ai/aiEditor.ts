// The editor's side of an AI edit: the text it works on (the selection, or the whole article),
// the preview shown beside it, and the accepted answer put in its place. The preview and the
// highlight are decorations: the document, and with it the autosave, never sees them. The range
// follows the author's typing elsewhere; accepting replaces it in one undo step, and refuses when
// the author has changed the text inside it meanwhile (their change would be lost).
import { closeHistory } from '@tiptap/pm/history';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import type { Editor, JSONContent } from '@tiptap/react';

import { answerInline, answerNodes } from './answerContent';

export interface AiRange {
  from: number;
  to: number;
  /** No selection: the whole article, previewed above it. */
  whole: boolean;
  /** The text of the range when the preview opened, to notice a change by the author. */
  source: string;
}

interface PreviewState extends AiRange {
  dom: HTMLElement;
}

export const aiPreviewKey = new PluginKey<PreviewState | null>('aiPreview');

/** The plugin that keeps the range through every change and draws the highlight and preview. */
export function aiPreviewPlugin(): Plugin<PreviewState | null> {
  return new Plugin<PreviewState | null>({
    key: aiPreviewKey,
    state: {
      init: () => null,
      apply(tr, value) {
        const meta = tr.getMeta(aiPreviewKey) as PreviewState | null | undefined;
        if (meta !== undefined) return meta;
        if (!value || !tr.docChanged) return value;
        const from = tr.mapping.map(value.from, 1);
        return { ...value, from, to: Math.max(from, tr.mapping.map(value.to, -1)) };
      },
    },
    props: {
      decorations(state) {
        const preview = aiPreviewKey.getState(state);
        if (!preview) return null;
        const decorations: Decoration[] = [];
        if (preview.from < preview.to) decorations.push(Decoration.inline(preview.from, preview.to, { class: 'ai-source' }));
        // Beside the selection: right after the block where it ends; above the whole article.
        const $to = state.doc.resolve(preview.to);
        const at = preview.whole ? 0 : $to.depth >= 1 ? $to.after(1) : preview.to;
        decorations.push(
          Decoration.widget(at, preview.dom, { key: 'ai-preview', side: preview.whole ? -1 : 1, ignoreSelection: true, stopEvent: () => true }),
        );
        return DecorationSet.create(state.doc, decorations);
      },
    },
  });
}

/** The text an action works on, as the model reads it: blocks split by blank lines, headings marked. */
export function promptText(doc: PmNode, from: number, to: number): string {
  const blocks: string[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isTextblock) return true;
    const start = Math.max(from, pos + 1);
    const end = Math.min(to, pos + 1 + node.content.size);
    const text = doc.textBetween(start, end, '\n', '\n');
    if (text.trim() === '') return false;
    const level = node.type.name === 'heading' ? Number(node.attrs.level) : 0;
    blocks.push(level > 0 ? `${'#'.repeat(level)} ${text}` : text);
    return false;
  });
  return blocks.join('\n\n');
}

/** The selection, or the whole article when nothing is selected. */
export function actionRange(state: EditorState): AiRange {
  const { from, to, empty } = state.selection;
  const whole = empty;
  const range = whole ? { from: 0, to: state.doc.content.size } : { from, to };
  return { ...range, whole, source: state.doc.textBetween(range.from, range.to, '\n\n') };
}

export function showPreview(editor: Editor, range: AiRange, dom: HTMLElement): void {
  editor.view.dispatch(editor.state.tr.setMeta(aiPreviewKey, { ...range, dom }).setMeta('addToHistory', false));
}

export function hidePreview(editor: Editor): void {
  if (editor.isDestroyed || !aiPreviewKey.getState(editor.state)) return;
  editor.view.dispatch(editor.state.tr.setMeta(aiPreviewKey, null).setMeta('addToHistory', false));
}

export type AcceptOutcome = 'replaced' | 'changed' | 'gone';

/**
 * Puts the answer in place of the previewed range as one undo step (never merged with the typing
 * before or after it). "changed" when the author edited the range since the preview opened, "gone"
 * when there is no preview: nothing is replaced then.
 */
export function acceptAnswer(editor: Editor, answer: string): AcceptOutcome {
  const preview = aiPreviewKey.getState(editor.state);
  if (!preview) return 'gone';
  const { doc } = editor.state;
  if (preview.to > doc.content.size || doc.textBetween(preview.from, preview.to, '\n\n') !== preview.source) return 'changed';
  const $from = doc.resolve(preview.from);
  const inline = answerInline(answer);
  const withinOneBlock = $from.parent.isTextblock && $from.sameParent(doc.resolve(preview.to));
  const content: JSONContent | JSONContent[] =
    inline !== null && withinOneBlock ? { type: 'text', text: inline } : answerNodes(answer);
  editor
    .chain()
    .command(({ tr }) => {
      closeHistory(tr);
      tr.setMeta(aiPreviewKey, null);
      return true;
    })
    .insertContentAt({ from: preview.from, to: preview.to }, content)
    .run();
  // Typing right after the replacement starts an undo step of its own.
  editor.view.dispatch(closeHistory(editor.state.tr));
  return 'replaced';
}
