// The rich-text editor of a draft's body: TipTap with the article's document model, the toolbar,
// and a change callback with the whole markup and its word estimate.
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import Link from '@tiptap/extension-link';
import StarterKit from '@tiptap/starter-kit';
import { memo, useEffect, useRef } from 'react';

import { EditorToolbar } from './EditorToolbar';
import { toEditorMarkup } from './editorMarkup';
import { estimateWords } from './estimateWords';
import './editor.css';

const LINK_TARGET = '_blank';
const LINK_REL = 'noopener noreferrer';

// Every link is written with the same target and rel, whatever the imported markup carried.
const ArticleLink = Link.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      target: { default: LINK_TARGET, parseHTML: () => LINK_TARGET },
      rel: { default: LINK_REL, parseHTML: () => LINK_REL },
    };
  },
});

export const articleExtensions = [
  StarterKit.configure({
    heading: { levels: [1, 2, 3] },
    codeBlock: { HTMLAttributes: { class: 'code-block' } },
    underline: false,
    trailingNode: false,
    link: false,
  }),
  ArticleLink.configure({
    openOnClick: false,
    autolink: true,
    linkOnPaste: true,
    defaultProtocol: 'https',
    HTMLAttributes: { target: LINK_TARGET, rel: LINK_REL, class: null },
  }),
];

/** The plain text the estimate counts: blocks joined by a blank line, a hard break a line break. */
export function editorWords(editor: Editor): number {
  return estimateWords(editor.getText({ blockSeparator: '\n\n' }));
}

export interface RichTextEditorProps {
  content: string;
  onChange?: (markup: string, words: number) => void;
  editable?: boolean;
  /** Accessible name of the writing area. */
  label?: string;
  /** Without the toolbar: the read-only original beside the editor. */
  toolbar?: boolean;
  /** Hears the editor once it exists and null when it goes (panels that read or mark the text). */
  onEditor?: (editor: Editor | null) => void;
}

// The page redraws on every change (the live count); the editor itself need not.
export const RichTextEditor = memo(function RichTextEditor({
  content,
  onChange,
  editable = true,
  label = '正文',
  toolbar = true,
  onEditor,
}: RichTextEditorProps) {
  const onChangeRef = useRef(onChange);
  useEffect(() => {
    onChangeRef.current = onChange;
  }, [onChange]);

  const editor = useEditor({
    extensions: articleExtensions,
    content: toEditorMarkup(content),
    editable,
    // The toolbar reads what it needs through its own selector; typing does not redraw the page.
    shouldRerenderOnTransaction: false,
    editorProps: {
      attributes: { class: 'lark-prose', spellcheck: 'false', 'aria-label': label, 'aria-multiline': 'true', role: 'textbox' },
    },
    onUpdate: ({ editor: e }) => {
      onChangeRef.current?.(e.getHTML(), editorWords(e));
    },
  });

  // Content from outside replaces the document without reporting a change. The content the
  // editor was made with is not read a second time (a long article would be parsed twice).
  const applied = useRef(content);
  useEffect(() => {
    if (!editor || !content || content === applied.current) return;
    applied.current = content;
    const markup = toEditorMarkup(content);
    if (markup !== editor.getHTML()) editor.commands.setContent(markup, { emitUpdate: false });
  }, [editor, content]);

  useEffect(() => {
    if (editor && editor.isEditable !== editable) editor.setEditable(editable, false);
  }, [editor, editable]);

  useEffect(() => {
    if (!editor || !onEditor) return;
    onEditor(editor);
    return () => onEditor(null);
  }, [editor, onEditor]);

  if (!editor) return <div className="rte rte-loading">编辑器加载中…</div>;
  return (
    <div className="rte">
      {toolbar && <EditorToolbar editor={editor} disabled={!editable} />}
      <div className="rte-scroll">
        <EditorContent editor={editor} />
      </div>
    </div>
  );
});
