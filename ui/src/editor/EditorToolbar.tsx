// The editor's toolbar: fourteen buttons in four groups. They act when the mouse button goes down,
// so the text keeps its focus and selection; a keyboard press (a click without a pointer) acts too.
import { useEditorState, type Editor } from '@tiptap/react';
import { Fragment, type MouseEvent, type ReactNode } from 'react';

import { promptLink } from './linkPrompt';

export function toolbarState({ editor }: { editor: Editor }) {
  return {
    h1: editor.isActive('heading', { level: 1 }),
    h2: editor.isActive('heading', { level: 2 }),
    h3: editor.isActive('heading', { level: 3 }),
    bold: editor.isActive('bold'),
    italic: editor.isActive('italic'),
    strike: editor.isActive('strike'),
    code: editor.isActive('code'),
    bulletList: editor.isActive('bulletList'),
    orderedList: editor.isActive('orderedList'),
    blockquote: editor.isActive('blockquote'),
    link: editor.isActive('link'),
    canUndo: editor.can().undo(),
    canRedo: editor.can().redo(),
  };
}

export type ToolbarState = ReturnType<typeof toolbarState>;

interface ToolButton {
  face: ReactNode;
  tip: string;
  run: (editor: Editor) => void;
  active?: (s: ToolbarState) => boolean;
  enabled?: (s: ToolbarState) => boolean;
}

export const toolbarGroups: ToolButton[][] = [
  [
    { face: 'H1', tip: '大标题', run: (e) => e.chain().focus().toggleHeading({ level: 1 }).run(), active: (s) => s.h1 },
    { face: 'H2', tip: '小标题', run: (e) => e.chain().focus().toggleHeading({ level: 2 }).run(), active: (s) => s.h2 },
    { face: 'H3', tip: '小节标题', run: (e) => e.chain().focus().toggleHeading({ level: 3 }).run(), active: (s) => s.h3 },
  ],
  [
    { face: <b>B</b>, tip: '加粗', run: (e) => e.chain().focus().toggleBold().run(), active: (s) => s.bold },
    { face: <i>I</i>, tip: '斜体', run: (e) => e.chain().focus().toggleItalic().run(), active: (s) => s.italic },
    { face: <s>S</s>, tip: '删除线', run: (e) => e.chain().focus().toggleStrike().run(), active: (s) => s.strike },
    { face: <code>{'{}'}</code>, tip: '行内代码', run: (e) => e.chain().focus().toggleCode().run(), active: (s) => s.code },
  ],
  [
    { face: '•', tip: '无序列表', run: (e) => e.chain().focus().toggleBulletList().run(), active: (s) => s.bulletList },
    { face: '1.', tip: '有序列表', run: (e) => e.chain().focus().toggleOrderedList().run(), active: (s) => s.orderedList },
    { face: '❝', tip: '引用', run: (e) => e.chain().focus().toggleBlockquote().run(), active: (s) => s.blockquote },
    { face: '—', tip: '分隔线', run: (e) => e.chain().focus().setHorizontalRule().run() },
    { face: '🔗', tip: '链接', run: (e) => promptLink(e), active: (s) => s.link },
  ],
  [
    { face: '↶', tip: '撤销', run: (e) => e.chain().focus().undo().run(), enabled: (s) => s.canUndo },
    { face: '↷', tip: '重做', run: (e) => e.chain().focus().redo().run(), enabled: (s) => s.canRedo },
  ],
];

export function EditorToolbar({ editor, disabled }: { editor: Editor; disabled: boolean }) {
  const state = useEditorState({ editor, selector: toolbarState });
  return (
    <div className="rte-toolbar" role="toolbar" aria-label="格式">
      {toolbarGroups.map((group, g) => (
        <Fragment key={g}>
          {g > 0 && <span className="rte-sep" aria-hidden="true" />}
          {group.map((button) => {
            const off = disabled || (button.enabled ? !button.enabled(state) : false);
            const on = button.active ? button.active(state) : false;
            const act = (event: MouseEvent<HTMLButtonElement>) => {
              event.preventDefault();
              if (!off) button.run(editor);
            };
            return (
              <button
                key={button.tip}
                type="button"
                className={on ? 'rte-btn is-active' : 'rte-btn'}
                title={button.tip}
                aria-label={button.tip}
                aria-pressed={button.active ? on : undefined}
                disabled={off}
                onMouseDown={(event) => {
                  if (event.button === 0) act(event);
                }}
                onClick={(event) => {
                  if (event.detail === 0) act(event);
                }}
              >
                {button.face}
              </button>
            );
          })}
        </Fragment>
      ))}
    </div>
  );
}
