// AI answers read into the article: plain text only, one block per line, "#"–"###" headings.
import { describe, expect, it } from 'vitest';

import { answerInline, answerMarkup, answerPlainText } from './answerContent';

describe('answer read into the article', () => {
  it.each([
    ['paragraphs, blank lines and blanks around lines dropped', '  第一段。\n\n\n第二段。 ', '<p>第一段。</p><p>第二段。</p>'],
    ['subheadings of levels 1 to 3', '# 一\n## 二\n### 三', '<h1>一</h1><h2>二</h2><h3>三</h3>'],
    ['a fourth level and a bare mark stay text or go', '#### 四级\n##\n正文', '<p>#### 四级</p><p>正文</p>'],
    ['markup in the answer is text, never tags', '<script>alert(1)</script> & <b>粗</b>', '<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;粗&lt;/b&gt;</p>'],
    ['Windows line ends, emoji and full-width punctuation', '好😀！\r\n## 标题：副题\r\n', '<p>好😀！</p><h2>标题：副题</h2>'],
    ['nothing but blanks', ' \n\n ', ''],
  ])('%s', (_name, answer, markup) => {
    expect(answerMarkup(answer)).toBe(markup);
  });

  it('goes inside the author’s paragraph only when it is one paragraph', () => {
    expect(answerInline('  一句话。\n')).toBe('一句话。');
    expect(answerInline('一句。\n\n两句。')).toBeNull();
    expect(answerInline('## 标题')).toBeNull();
  });

  it('gives the word estimate the blocks apart by a blank line', () => {
    expect(answerPlainText('一\n## 二\n三')).toBe('一\n\n二\n\n三');
  });
});
