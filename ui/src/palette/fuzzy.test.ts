import { describe, expect, it } from 'vitest';

import { fuzzyFilter, fuzzyScore } from './fuzzy';

describe('fuzzyScore', () => {
  it.each([
    ['letters apart, in order', '秋天', '秋日的一天', true],
    ['letters out of order', '天秋', '秋日的一天', false],
    ['case and spaces ignored', 'ai写 作', 'AI 写作指南', true],
    ['a letter missing', '秋夜', '秋日的一天', false],
    ['empty query matches everything', '  ', '任何标题', true],
    ['a query longer than the title', '秋日的一天啊', '秋日的一天', false],
  ])('%s', (_, query, text, matches) => {
    expect(fuzzyScore(query, text) !== null).toBe(matches);
  });

  it('finds the letters after a false start (the first occurrence of the first letter is not the match)', () => {
    expect(fuzzyScore('ab', 'a-x-a-b')).not.toBeNull();
    expect(fuzzyScore('abc', 'ab-ab-c')).not.toBeNull();
  });
});

describe('fuzzyFilter', () => {
  const titles = ['写作的节奏感', '节日营销写法', '如何写好节奏', '周末随笔'];

  it('ranks a title holding the query whole above ones holding its letters apart, and drops non-matches', () => {
    expect(fuzzyFilter(titles, '节奏', (t) => t)).toEqual(['写作的节奏感', '如何写好节奏']);
    // 写好节 is tighter than 写作的节; 节日营销写法 has the letters the other way round.
    expect(fuzzyFilter(titles, '写节', (t) => t)).toEqual(['如何写好节奏', '写作的节奏感']);
  });

  it('prefers the tighter of two apart matches and keeps the order of equals', () => {
    expect(fuzzyFilter(['a---b', 'a-b', 'x-a-b'], 'ab', (t) => t)).toEqual(['a-b', 'x-a-b', 'a---b']);
    expect(fuzzyFilter(['甲', '乙', '丙'], '', (t) => t)).toEqual(['甲', '乙', '丙']);
  });
});
