import { describe, expect, it } from 'vitest';

import { diffBlocks, words, type BlockChanges } from './wordDiff';

/** The removed and added words of a comparison as text, block by block. */
function shown(before: string[], after: string[]) {
  const c: BlockChanges = diffBlocks(before, after);
  const texts = (blocks: string[], spans: BlockChanges['removed']) =>
    blocks.flatMap((b, i) => (spans[i] ?? []).map((s) => b.slice(s.start, s.end)));
  return { removed: texts(before, c.removed), added: texts(after, c.added), removals: c.removals, additions: c.additions, touched: c.touched };
}

describe('words', () => {
  it('splits Chinese into words and keeps Latin words, numbers and punctuation whole', () => {
    const parts = words('我们讨论写作工具，用 GPT-4 写了 2000 字。');
    expect(parts.join('')).toBe('我们讨论写作工具，用 GPT-4 写了 2000 字。');
    expect(parts).toEqual(expect.arrayContaining(['我们', '写作', '，', 'GPT', '2000', '。']));
    expect(parts.some((w) => /^[\u4e00-\u9fff]{2,}$/.test(w))).toBe(true);
  });
});

describe('the word comparison', () => {
  it.each([
    ['the same text changes nothing', ['第一段。', '第二段。'], ['第一段。', '第二段。'], { removed: [], added: [], removals: 0, additions: 0 }],
    ['one Chinese word replaced', ['我们今天讨论写作工具。'], ['我们明天讨论写作工具。'], { removed: ['今天'], added: ['明天'], removals: 1, additions: 1 }],
    ['a Latin word in Chinese text', ['先用 draft 模式写提纲。'], ['先用 outline 模式写提纲。'], { removed: ['draft'], added: ['outline'], removals: 1, additions: 1 }],
    ['words added at the end', ['结尾。'], ['结尾。再补一句。'], { removed: [], added: ['再补一句。'], removals: 0, additions: 1 }],
    ['two separate removals in one paragraph', ['甲方今天同意，乙方明天签字。'], ['甲方同意，乙方签字。'], { removed: ['今天', '明天'], removals: 2, additions: 0 }],
    ['a paragraph removed between unchanged ones', ['开头。', '删掉的这一段。', '结尾。'], ['开头。', '结尾。'], { removed: ['删掉的这一段。'], removals: 1, additions: 0 }],
    ['a paragraph added between unchanged ones', ['开头。', '结尾。'], ['开头。', '新加的一段。', '结尾。'], { removed: [], removals: 0, additions: 1 }],
    ['spaces alone are not counted', ['a b'], ['a  b'], { removals: 0, additions: 0 }],
  ])('%s', (_name, before, after, expected) => {
    expect(shown(before, after)).toMatchObject(expected);
  });

  it('touches the block an addition lands at and the blocks words left', () => {
    expect(shown(['开头。', '中间。', '结尾。'], ['开头。', '中间。', '新段。', '结尾。']).touched).toEqual([false, true, false]);
    expect(shown(['开头。', '中间。', '结尾。'], ['开头。', '中。', '结尾。']).touched).toEqual([false, true, false]);
  });

  it('compares a long article polished paragraph by paragraph word by word, pairing its paragraphs', () => {
    const before = Array.from({ length: 100 }, (_, i) => `第${i}段：这里讲写作的方法，以及它的来历。`);
    const after = before.map((p) => p.replace('方法', '技巧'));
    after.splice(50, 0, '插进来的一段全新内容。');
    const shownNow = shown(before, after);
    expect(shownNow.removed).toEqual(before.map(() => '方法'));
    expect(shownNow.added).toEqual([...before.slice(0, 50).map(() => '技巧'), '插进来的一段全新内容。', ...before.slice(50).map(() => '技巧')]);
    expect([shownNow.removals, shownNow.additions]).toEqual([100, 101]);
  });

  it('shows a complete rewrite of a long article as removed and added whole', () => {
    const before = Array.from({ length: 200 }, (_, i) => `第${i}段原来的内容讲的是写作的方法与工具的选择。`);
    const after = Array.from({ length: 200 }, (_, i) => `Paragraph ${i} now speaks of something else entirely, word for word.`);
    const c = diffBlocks(before, after);
    expect(c.removals + c.additions).toBeGreaterThanOrEqual(2);
    const covered = (blocks: string[], spans: BlockChanges['removed']) =>
      blocks.every((b, i) => (spans[i] ?? []).reduce((n, s) => n + s.end - s.start, 0) === b.length);
    expect(covered(before, c.removed)).toBe(true);
    expect(covered(after, c.added)).toBe(true);
  });
});
