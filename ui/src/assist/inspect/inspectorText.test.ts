import { describe, expect, it } from 'vitest';

import { articleDoc } from '../../compare/articleDoc';
import { inspectorText } from './inspectorText';
import { textBlocks } from './textBlocks';

const read = (title: string, markup: string) => {
  const doc = articleDoc(markup);
  return { doc, text: inspectorText(title, textBlocks(doc)) };
};

describe('the draft as the inspector reads it', () => {
  it.each([
    ['title, headings and paragraphs', '标题', '<h2>小节</h2><p>正文。</p><h3>细节</h3><p>再一段。</p>', '# 标题\n\n## 小节\n\n正文。\n\n### 细节\n\n再一段。\n'],
    ['no title: no title line, the body h1 is read as one', ' ', '<h1>正文标题</h1><p>正文。</p>', '# 正文标题\n\n正文。\n'],
    ['an empty draft: one empty paragraph', '', '', '\n'],
    ['bullet items line by line', 'T', '<p>前言。</p><ul><li><p>一</p></li><li><p>二</p></li></ul><p>后记。</p>', '# T\n\n前言。\n\n- 一\n- 二\n\n后记。\n'],
    ['an ordered list keeps its start', 'T', '<ol start="3"><li><p>三</p></li><li><p>四</p></li></ol>', '# T\n\n3. 三\n4. 四\n'],
    ['a second paragraph of an item continues it', 'T', '<ul><li><p>甲</p><p>乙</p></li><li><p>丙</p></li></ul>', '# T\n\n- 甲\n\n   乙\n- 丙\n'],
    ['a quote of two paragraphs', 'T', '<blockquote><p>甲</p><p>乙</p></blockquote><p>丙</p>', '# T\n\n> 甲\n>\n> 乙\n\n丙\n'],
    ['a hard break starts a line of the same paragraph', 'T', '<p>第一行<br>第二行</p>', '# T\n\n第一行\n第二行\n'],
    ['inline formatting is left out', 'T', '<p>这是<strong>重点</strong>，见<a href="https://example.com">链接</a>。<em>完。</em></p>', '# T\n\n这是重点，见链接。完。\n'],
    ['a rule between paragraphs', 'T', '<p>甲</p><hr><p>乙</p>', '# T\n\n甲\n\n---\n\n乙\n'],
    ['code between fences', 'T', '<pre><code>let a = 1;\nlet b = 2;</code></pre>', '# T\n\n```\nlet a = 1;\nlet b = 2;\n```\n'],
    ['plain imported text, one paragraph a line', 'T', '# 导入标题\n第一段。\n\n## 小节\n第二段。', '# T\n\n# 导入标题\n\n第一段。\n\n## 小节\n\n第二段。\n'],
  ])('%s', (_name, title, markup, markdown) => {
    expect(read(title, markup).text.markdown).toBe(markdown);
  });

  it('knows where every line of the document sits in it', () => {
    const { doc, text } = read(
      '标题',
      '<h2>小节😀</h2><p>第一行<br>第二行</p><ul><li><p>条目</p></li></ul><ol start="9"><li><p>九</p></li><li><p>十</p></li></ol><blockquote><p>引用</p></blockquote><pre><code>a\nb</code></pre>',
    );
    const inDoc = text.lines.filter((l) => l.from >= 0);
    expect(inDoc.map((l) => l.text.slice(l.at))).toEqual(['小节😀', '第一行', '第二行', '条目', '九', '十', '引用', 'a', 'b']);
    for (const line of inDoc) {
      const own = line.text.slice(line.at);
      expect(doc.textBetween(line.from, line.from + own.length)).toBe(own);
    }
  });
});
