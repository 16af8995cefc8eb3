import { describe, expect, it } from 'vitest';

import { toEditorMarkup } from './editorMarkup';

describe('toEditorMarkup', () => {
  it.each([
    ['empty stays empty', '', ''],
    ['markup is taken as it is', '<p>一</p>\n<p>二</p>', '<p>一</p>\n<p>二</p>'],
    ['each line of plain text is a paragraph', '第一段\n\n第二段\r\n第三段', '<p>第一段</p><p>第二段</p><p>第三段</p>'],
    ['heading lines of levels 1 to 3', '# 大\n## 中\n### 小\n#### 四级', '<h1>大</h1><h2>中</h2><h3>小</h3><p>#### 四级</p>'],
    ['angle brackets and ampersands in text stay text', 'a < b && c > d', '<p>a &lt; b &amp;&amp; c &gt; d</p>'],
  ])('%s', (_name, content, expected) => {
    expect(toEditorMarkup(content)).toBe(expected);
  });
});
