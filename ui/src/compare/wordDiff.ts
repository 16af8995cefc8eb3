// What changed between two versions of an article, word by word. Both are lists of block texts
// (headings, paragraphs, list items). Blocks are matched first; the words of each run of changed
// blocks are then compared, Chinese words and Latin words as the engine's word segmenter finds
// them. Matching blocks first keeps the word comparison small and its alignment sensible: a word
// is never matched into a paragraph far away.
import { diffArrays } from 'diff';

/** Characters [start, end) of one block's text. */
export interface Span {
  start: number;
  end: number;
}

export interface BlockChanges {
  /** Per block of the earlier text: the removed spans. */
  removed: Span[][];
  /** Per block of the later text: the added spans. */
  added: Span[][];
  /** Runs of removed words with visible text ("删 N 处"). */
  removals: number;
  /** Runs of added words with visible text ("增 M 处"). */
  additions: number;
  /** Per block of the earlier text: whether something was removed from it or added at it. */
  touched: boolean[];
}

interface Token {
  text: string;
  block: number;
  start: number;
}

// A rewrite so thorough that the word comparison would take long is shown as the whole run of
// blocks removed and added.
const maxEditLength = 4000;

let segmenter: Intl.Segmenter | undefined;

/** The words, punctuation and spaces of a text, in order; joined they give the text back. */
export function words(text: string): string[] {
  segmenter ??= new Intl.Segmenter('zh', { granularity: 'word' });
  return Array.from(segmenter.segment(text), (s) => s.segment);
}

function tokensOf(blocks: readonly string[], from: number, to: number): Token[] {
  const out: Token[] = [];
  for (let b = from; b < to; b++) {
    const text = blocks[b] ?? '';
    let start = 0;
    for (const word of words(text)) {
      out.push({ text: word, block: b, start });
      start += word.length;
    }
    // The end of a block is a token of its own: merging or splitting paragraphs is a change.
    out.push({ text: '\n', block: b, start: text.length });
  }
  return out;
}

/** Adds tokens [from, to) to the spans of their blocks; answers whether any is visible text. */
function mark(tokens: Token[], from: number, to: number, spans: Span[][]): boolean {
  let visible = false;
  for (let i = from; i < to; i++) {
    const t = tokens[i];
    if (!t || t.text === '\n') continue;
    if (t.text.trim() !== '') visible = true;
    const list = spans[t.block] ?? (spans[t.block] = []);
    const last = list[list.length - 1];
    const end = t.start + t.text.length;
    if (last && last.end === t.start) last.end = end;
    else list.push({ start: t.start, end });
  }
  return visible;
}

export function diffBlocks(before: readonly string[], after: readonly string[]): BlockChanges {
  const result: BlockChanges = {
    removed: before.map(() => []),
    added: after.map(() => []),
    removals: 0,
    additions: 0,
    touched: before.map(() => false),
  };
  const touch = (block: number | undefined) => {
    if (block !== undefined && block >= 0 && block < before.length) result.touched[block] = true;
  };

  const compareRun = (a0: number, a1: number, b0: number, b1: number) => {
    if (a0 === a1 && b0 === b1) return;
    const ta = tokensOf(before, a0, a1);
    const tb = tokensOf(after, b0, b1);
    // Where the later text differs, the earlier one is touched: at the block an addition lands in
    // or, for new blocks between unchanged ones, the block before them.
    const anchor = (i: number) => ta[Math.min(i, ta.length - 1)]?.block ?? (a0 > 0 ? a0 - 1 : 0);
    const changes = diffArrays(
      ta.map((t) => t.text),
      tb.map((t) => t.text),
      { maxEditLength },
    );
    if (!changes) {
      if (mark(ta, 0, ta.length, result.removed)) result.removals++;
      if (mark(tb, 0, tb.length, result.added)) result.additions++;
      for (let k = a0; k < a1; k++) touch(k);
      touch(anchor(0));
      return;
    }
    let ia = 0;
    let ib = 0;
    for (const change of changes) {
      const n = change.count;
      if (change.removed) {
        if (mark(ta, ia, ia + n, result.removed)) result.removals++;
        for (let k = ia; k < ia + n; k++) touch(ta[k]?.block);
        ia += n;
      } else if (change.added) {
        if (mark(tb, ib, ib + n, result.added)) result.additions++;
        touch(anchor(ia));
        ib += n;
      } else {
        ia += n;
        ib += n;
      }
    }
  };

  let a = 0;
  let b = 0;
  let runA = 0;
  let runB = 0;
  for (const change of diffArrays([...before], [...after])) {
    if (change.removed) a += change.count;
    else if (change.added) b += change.count;
    else {
      compareRun(runA, a, runB, b);
      a += change.count;
      b += change.count;
      runA = a;
      runB = b;
    }
  }
  compareRun(runA, a, runB, b);
  return result;
}
