// The draft as the article inspector reads it: Markdown lines with the title as the "# " line,
// headings as "#"–"###" lines, paragraphs apart by a blank line, list items as "- " or "1. "
// lines, quotes as "> " lines and code between fences. Inline formatting is left out: the
// inspector measures text, and a "**" inside a line would count as characters of its sentences
// (and one at the very end would read as an unfinished article).
//
// Each line remembers where its text sits in the document, so that a place the inspector's rules
// point at can be found and marked in the editor.
import type { TextBlock } from './textBlocks';

export interface InspectorLine {
  text: string;
  /** Index in `text` where the block's own characters begin (after the Markdown prefix). */
  at: number;
  /** Document position of `text[at]`; -1 for lines that are not in the document (title, fences). */
  from: number;
}

export interface InspectorText {
  markdown: string;
  lines: InspectorLine[];
}

const blank: InspectorLine = { text: '', at: 0, from: -1 };
const loose = (text: string): InspectorLine => ({ text, at: text.length, from: -1 });

function sameList(a: TextBlock, b: TextBlock): boolean {
  return a.listId >= 0 && a.listId === b.listId;
}

function sameQuote(a: TextBlock, b: TextBlock): boolean {
  return a.quoteId >= 0 && a.quoteId === b.quoteId;
}

export function inspectorText(title: string, blocks: readonly TextBlock[]): InspectorText {
  const lines: InspectorLine[] = [];
  const name = title.trim();
  if (name) lines.push(loose(`# ${name}`));

  let previous: TextBlock | undefined;
  for (const block of blocks) {
    const quote = block.quote ? '> ' : '';
    if (lines.length > 0) {
      if (block.ruleBefore) lines.push(blank, loose('---'), blank);
      else if (previous && sameList(previous, block) && block.itemStart) {
        // Items of one list follow each other line by line.
      } else if (previous && sameQuote(previous, block)) lines.push(loose('>'));
      else lines.push(blank);
    }

    let marker = '';
    if (block.kind === 'heading') marker = `${'#'.repeat(block.level)} `;
    else if (block.list && block.itemStart) marker = block.list === 'bullet' ? '- ' : `${block.itemNumber}. `;
    else if (block.list) marker = '   ';
    const indent = block.list ? '   ' : '';

    if (block.kind === 'code') lines.push(loose(`${quote}${indent}\`\`\``));
    let offset = 0;
    block.text.split('\n').forEach((part, i) => {
      const prefix = block.kind === 'code' ? quote + indent : i === 0 ? quote + marker : quote + indent;
      lines.push({ text: prefix + part, at: prefix.length, from: block.from + offset });
      offset += part.length + 1;
    });
    if (block.kind === 'code') lines.push(loose(`${quote}${indent}\`\`\``));
    previous = block;
  }

  return { markdown: lines.map((l) => l.text).join('\n') + (lines.length ? '\n' : ''), lines };
}
