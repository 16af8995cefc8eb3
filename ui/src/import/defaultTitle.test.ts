import { describe, expect, it } from 'vitest';

import { defaultTitle } from './defaultTitle';

describe('defaultTitle', () => {
  it.each([
    ['plain first words', '大模型时代的写作', '大模型时代的写作'],
    ['Markdown marks become single spaces', '# 标题\n\n> 引用 **加粗** - 列表', '标题 引用 加粗 列表'],
    ['tags become spaces', '<p>第一段</p><p>第二段</p>', '第一段 第二段'],
    ['an empty tag pair "<>" is text, its ">" a mark', 'a<>b', 'a< b'],
    ['only markup and marks', '<p># * > -</p>\n<hr/>', '未命名稿件'],
    ['empty body', '   \n\t', '未命名稿件'],
    ['cut at 24 characters', '一二三四五六七八九十一二三四五六七八九十一二三四五六', '一二三四五六七八九十一二三四五六七八九十一二三四'],
    ['an emoji at the cut is kept whole', `${'字'.repeat(23)}😀尾`, `${'字'.repeat(23)}😀`],
    ['ideographic spaces collapse', '\u3000\u3000开头\u3000\u3000正文', '开头 正文'],
  ])('%s', (_name, body, expected) => {
    expect(defaultTitle(body)).toBe(expected);
  });
});
