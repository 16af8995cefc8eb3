import { describe, expect, it } from 'vitest';

import { estimateWords } from './estimateWords';

describe('estimateWords', () => {
  it.each([
    ['empty text', '', 0],
    ['one CJK character (1.6 rounds to 2)', '字', 2],
    ['one full-width comma (0.5 rounds up)', '，', 1],
    ['two runs and a hyphen (2.5 rounds up)', 'ABC-1', 3],
    ['underscores count nowhere and split runs', '___', 0],
    ['an underscore between letters makes two runs', 'snake_case', 2],
    ['an emoji is two UTF-16 units of punctuation', '😀', 1],
    ['two emoji: four units', '😀😀', 2],
    ['the extension-A block weighs as CJK', '㐀', 2],
    ['kana falls with punctuation', 'かな', 1],
    ['white space of every kind counts nowhere', ' \t\n\u3000\u00a0\u2003\u0085', 0],
    ['five CJK characters (8.0 exactly)', '一二三四五', 8],
    ['mixed article text', '我用 GPT-4 写了 3 篇文章。', 15],
  ])('%s', (_name, text, expected) => {
    expect(estimateWords(text)).toBe(expected);
  });
});
