// An AI answer read into the article: one block per non-empty line, "#" to "###" lines headings,
// everything else a paragraph of plain text. The answer is never read as markup, so nothing it
// says can become a tag or a link.
import type { JSONContent } from '@tiptap/react';

interface Block {
  level: 0 | 1 | 2 | 3;
  text: string;
}

function blocksOf(answer: string): Block[] {
  const blocks: Block[] = [];
  for (const raw of answer.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '') continue;
    const heading = /^(#{1,3})\s+(.+)$/.exec(line);
    if (heading) blocks.push({ level: (heading[1]?.length ?? 1) as 1 | 2 | 3, text: (heading[2] ?? '').trim() });
    else blocks.push({ level: 0, text: line.replace(/^#+\s*$/, '') });
  }
  return blocks.filter((b) => b.text !== '');
}

const nodeOf = ({ level, text }: Block): JSONContent =>
  level === 0
    ? { type: 'paragraph', content: [{ type: 'text', text }] }
    : { type: 'heading', attrs: { level }, content: [{ type: 'text', text }] };

/** The answer as the editor's blocks. */
export function answerNodes(answer: string): JSONContent[] {
  return blocksOf(answer).map(nodeOf);
}

/** The answer as a whole document (an empty answer gives one empty paragraph). */
export function answerDoc(answer: string): JSONContent {
  const content = answerNodes(answer);
  return { type: 'doc', content: content.length > 0 ? content : [{ type: 'paragraph' }] };
}

/** The answer's text when it is one paragraph, to go inside the author's paragraph; else null. */
export function answerInline(answer: string): string | null {
  const blocks = blocksOf(answer);
  return blocks.length === 1 && blocks[0]?.level === 0 ? blocks[0].text : null;
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The answer as stored markup, in the form the editor writes it. */
export function answerMarkup(answer: string): string {
  return blocksOf(answer)
    .map(({ level, text }) => (level === 0 ? `<p>${escapeHtml(text)}</p>` : `<h${level}>${escapeHtml(text)}</h${level}>`))
    .join('');
}

/** The answer's plain text as the word estimate reads a document: blocks split by a blank line. */
export function answerPlainText(answer: string): string {
  return blocksOf(answer)
    .map((b) => b.text)
    .join('\n\n');
}
