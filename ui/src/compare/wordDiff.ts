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

// Myers' diff costs the words times the edits, so a run of changed blocks is compared word by word
// as a whole only while it is small. A larger run (an article polished paragraph by paragraph) is
// paired block with block, in order when both sides have as many blocks, by likeness otherwise;
// a block rewritten beyond half its words shows as removed and added whole.
const wholeRunTokens = 1500;
const wholeRunEdits = 400;
const alignCells = 40_000;

let segmenter: Intl.Segmenter | undefined;
// Segmenting is the costly part of a comparison, and between two comparisons while the author
// types nearly every block is the same: the words of recent block texts are kept.
const recent = new Map<string, string[]>();
const recentMost = 4000;
// Likewise the outcome of comparing two paragraphs, for an article changed throughout.
const recentPairs = new Map<string, { removed: Span[]; added: Span[]; removals: number; additions: number }>();

/** The words, punctuation and spaces of a text, in order; joined they give the text back. */
export function words(text: string): string[] {
  const known = recent.get(text);
  if (known) return known;
  segmenter ??= new Intl.Segmenter('zh', { granularity: 'word' });
  const found = Array.from(segmenter.segment(text), (s) => s.segment);
  if (recent.size >= recentMost) recent.clear();
  recent.set(text, found);
  return found;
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

/** How many tokens blocks [from, to) make, block ends included. */
function wordCount(blocks: readonly string[], from: number, to: number): number {
  let n = 0;
  for (let b = from; b < to; b++) n += words(blocks[b] ?? '').length + 1;
  return n;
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

  /**
   * Marks the differences between the words of blocks [a0, a1) and [b0, b1); false, with nothing
   * marked, when they are more than `most` words or differ by more than `limit` edits.
   */
  const compareTokens = (a0: number, a1: number, b0: number, b1: number, limit: number, most = Infinity): boolean => {
    if (most !== Infinity && wordCount(before, a0, a1) + wordCount(after, b0, b1) > most) return false;
    const ta = tokensOf(before, a0, a1);
    const tb = tokensOf(after, b0, b1);
    const changes = diffArrays(
      ta.map((t) => t.text),
      tb.map((t) => t.text),
      { maxEditLength: limit },
    );
    if (!changes) return false;
    // Where the later text differs, the earlier one is touched: at the block an addition lands in
    // or, for new blocks between unchanged ones, the block before them.
    const anchor = (i: number) => ta[Math.min(i, ta.length - 1)]?.block ?? (a0 > 0 ? a0 - 1 : 0);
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
    return true;
  };

  /** Blocks [a0, a1) removed and [b0, b1) added whole. */
  const replaceWhole = (a0: number, a1: number, b0: number, b1: number) => {
    const ta = tokensOf(before, a0, a1);
    const tb = tokensOf(after, b0, b1);
    if (mark(ta, 0, ta.length, result.removed)) result.removals++;
    if (mark(tb, 0, tb.length, result.added)) result.additions++;
    for (let k = a0; k < a1; k++) touch(k);
    touch(a1 > a0 ? a0 : Math.max(0, a0 - 1));
  };

  /** One block against one block: word by word unless rewritten beyond half its words. */
  const comparePair = (i: number, j: number) => {
    const key = `${before[i] ?? ''}\u0000${after[j] ?? ''}`;
    const known = recentPairs.get(key);
    if (known) {
      result.removed[i] = known.removed.map((x) => ({ ...x }));
      result.added[j] = known.added.map((x) => ({ ...x }));
      result.removals += known.removals;
      result.additions += known.additions;
      touch(i);
      return;
    }
    const removals = result.removals;
    const additions = result.additions;
    const size = words(before[i] ?? '').length + words(after[j] ?? '').length + 2;
    if (!compareTokens(i, i + 1, j, j + 1, Math.ceil(size / 2))) replaceWhole(i, i + 1, j, j + 1);
    touch(i);
    if (recentPairs.size >= recentMost) recentPairs.clear();
    recentPairs.set(key, {
      removed: (result.removed[i] ?? []).map((x) => ({ ...x })),
      added: (result.added[j] ?? []).map((x) => ({ ...x })),
      removals: result.removals - removals,
      additions: result.additions - additions,
    });
  };

  const compareRun = (a0: number, a1: number, b0: number, b1: number) => {
    if (a0 === a1 && b0 === b1) return;
    if (a0 === a1 || b0 === b1) return replaceWhole(a0, a1, b0, b1);
    if (compareTokens(a0, a1, b0, b1, wholeRunEdits, wholeRunTokens)) return;
    let j = b0;
    let i = a0;
    for (const [pi, pj] of pairBlocks(before, a0, a1, after, b0, b1)) {
      if (i < pi || j < pj) replaceWhole(i, pi, j, pj);
      comparePair(pi, pj);
      i = pi + 1;
      j = pj + 1;
    }
    if (i < a1 || j < b1) replaceWhole(i, a1, j, b1);
  };

  // Unchanged blocks are matched first. A block whose text the other side lacks can never match,
  // so it is left out of that comparison: an article changed throughout costs nothing there.
  const inAfter = new Set(after);
  const inBefore = new Set(before);
  const keptA = before.flatMap((t, i) => (inAfter.has(t) ? [i] : []));
  const keptB = after.flatMap((t, j) => (inBefore.has(t) ? [j] : []));
  let ka = 0;
  let kb = 0;
  let runA = 0;
  let runB = 0;
  const matches = diffArrays(
    keptA.map((i) => before[i] ?? ''),
    keptB.map((j) => after[j] ?? ''),
  );
  for (const change of matches) {
    if (change.removed) ka += change.count;
    else if (change.added) kb += change.count;
    else {
      for (let k = 0; k < change.count; k++) {
        const i = keptA[ka + k] ?? 0;
        const j = keptB[kb + k] ?? 0;
        compareRun(runA, i, runB, j);
        runA = i + 1;
        runB = j + 1;
      }
      ka += change.count;
      kb += change.count;
    }
  }
  compareRun(runA, before.length, runB, after.length);
  return result;
}

/** Character pairs of a text: what two versions of one paragraph still share after a rewrite. */
function bigrams(text: string): Set<string> {
  const set = new Set<string>();
  for (let i = 0; i + 1 < text.length; i++) set.add(text.slice(i, i + 2));
  return set;
}

function likeness(a: Set<string>, b: Set<string>): number {
  if (a.size === 0 || b.size === 0) return 0;
  let shared = 0;
  for (const g of a) if (b.has(g)) shared++;
  return (2 * shared) / (a.size + b.size);
}

/**
 * Which block of the earlier run becomes which of the later one, in order: by position when both
 * runs have as many blocks, otherwise the pairing of greatest total likeness (pairs less alike
 * than 0.2 are not made), or by position again when the runs are too long to weigh.
 */
function pairBlocks(before: readonly string[], a0: number, a1: number, after: readonly string[], b0: number, b1: number): [number, number][] {
  const n = a1 - a0;
  const m = b1 - b0;
  if (n === m || n * m > alignCells) {
    return Array.from({ length: Math.min(n, m) }, (_, k): [number, number] => [a0 + k, b0 + k]);
  }
  const ga = Array.from({ length: n }, (_, k) => bigrams(before[a0 + k] ?? ''));
  const gb = Array.from({ length: m }, (_, k) => bigrams(after[b0 + k] ?? ''));
  // score[i][j]: the best pairing of the first i and first j blocks.
  const score = Array.from({ length: n + 1 }, () => new Float64Array(m + 1));
  const sim = Array.from({ length: n }, () => new Float64Array(m));
  for (let i = 1; i <= n; i++) {
    const row = score[i]!;
    const up = score[i - 1]!;
    for (let j = 1; j <= m; j++) {
      const s = likeness(ga[i - 1]!, gb[j - 1]!);
      sim[i - 1]![j - 1] = s;
      row[j] = Math.max(up[j]!, row[j - 1]!, s >= 0.2 ? up[j - 1]! + s : 0);
    }
  }
  const pairs: [number, number][] = [];
  for (let i = n, j = m; i > 0 && j > 0; ) {
    const here = score[i]![j]!;
    const s = sim[i - 1]![j - 1]!;
    if (s >= 0.2 && here === score[i - 1]![j - 1]! + s) {
      pairs.push([a0 + i - 1, b0 + j - 1]);
      i--;
      j--;
    } else if (here === score[i - 1]![j]!) i--;
    else j--;
  }
  return pairs.reverse();
}
