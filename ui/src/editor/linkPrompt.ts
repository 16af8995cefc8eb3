// The toolbar's link prompt: asks for an address, pre-filled with the link at the cursor.
import type { Editor } from '@tiptap/react';

export function promptLink(editor: Editor, ask: (message: string, value: string) => string | null = (m, v) => window.prompt(m, v)): void {
  const current = (editor.getAttributes('link') as { href?: string }).href;
  const answer = ask('链接地址', current || 'https://');
  if (answer === null) return;
  const href = answer.trim();
  if (href === '') {
    editor.chain().focus().extendMarkRange('link').unsetLink().run();
    return;
  }
  // An address the link check refuses changes nothing, not even the selection.
  if (!editor.can().chain().extendMarkRange('link').setLink({ href }).run()) return;
  editor.chain().focus().extendMarkRange('link').setLink({ href }).run();
}
