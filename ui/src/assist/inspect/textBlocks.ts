// The article's text blocks in reading order, each with where its text starts in the document:
// what the inspector and the comparison read, and what lets a place in their text be marked in
// the editor. A hard break inside a block reads as a line feed.
import type { Node as PMNode } from '@tiptap/pm/model';

export type BlockKind = 'heading' | 'paragraph' | 'code';

export interface TextBlock {
  kind: BlockKind;
  /** Heading level (1–3); 0 for other blocks. */
  level: number;
  /** The block's text; character i sits at document position `from + i`. */
  text: string;
  from: number;
  /** The innermost list around the block, if any. */
  list: 'bullet' | 'ordered' | null;
  /** The number of the list item in an ordered list (from the list's start). */
  itemNumber: number;
  /** Whether the block opens its list item (later paragraphs of an item continue it). */
  itemStart: boolean;
  /** Identifies the list the block belongs to (blocks of one list share it); -1 outside lists. */
  listId: number;
  quote: boolean;
  /** Identifies the quote the block belongs to; -1 outside quotes. */
  quoteId: number;
  /** A horizontal rule comes right before this block. */
  ruleBefore: boolean;
}

interface Context {
  list: 'bullet' | 'ordered' | null;
  listId: number;
  itemNumber: number;
  itemStart: boolean;
  quoteId: number;
}

export function textBlocks(doc: PMNode): TextBlock[] {
  const blocks: TextBlock[] = [];
  let nextId = 0;
  let ruleBefore = false;

  const walk = (node: PMNode, pos: number, ctx: Context): void => {
    // `pos` is where the node's content starts.
    if (node.isTextblock) {
      const kind: BlockKind = node.type.name === 'heading' ? 'heading' : node.type.name === 'codeBlock' ? 'code' : 'paragraph';
      blocks.push({
        kind,
        level: kind === 'heading' ? Number(node.attrs.level) || 1 : 0,
        text: node.textBetween(0, node.content.size, '\n', '\n'),
        from: pos,
        list: ctx.list,
        itemNumber: ctx.itemNumber,
        itemStart: ctx.itemStart,
        listId: ctx.listId,
        quote: ctx.quoteId >= 0,
        quoteId: ctx.quoteId,
        ruleBefore,
      });
      ruleBefore = false;
      ctx.itemStart = false;
      return;
    }
    if (node.type.name === 'horizontalRule') {
      ruleBefore = true;
      return;
    }
    const name = node.type.name;
    if (name === 'bulletList' || name === 'orderedList') {
      const list = name === 'bulletList' ? 'bullet' : 'ordered';
      const listId = nextId++;
      const start = list === 'ordered' ? Number(node.attrs.start ?? 1) || 1 : 0;
      node.forEach((item, offset, index) => {
        const itemCtx: Context = { ...ctx, list, listId, itemNumber: start + index, itemStart: true };
        walkChildren(item, pos + offset + 1, itemCtx);
      });
      return;
    }
    if (name === 'blockquote') {
      walkChildren(node, pos, { ...ctx, quoteId: nextId++ });
      return;
    }
    walkChildren(node, pos, ctx);
  };

  const walkChildren = (node: PMNode, contentPos: number, ctx: Context): void => {
    node.forEach((child, offset) => walk(child, contentPos + offset + 1, ctx));
  };

  walkChildren(doc, 0, { list: null, listId: -1, itemNumber: 0, itemStart: false, quoteId: -1 });
  return blocks;
}
