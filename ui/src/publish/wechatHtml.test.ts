import { describe, expect, it } from 'vitest';

import { qingyaTheme } from './articleTheme';
import { hexColour, toWechatArticle } from './wechatHtml';

// The converted article parsed back, to look at it as the platform's editor would.
function convert(html: string) {
  const article = toWechatArticle(html);
  const root = document.createElement('div');
  root.innerHTML = article.html;
  return { ...article, root };
}

const styleOf = (el: Element | null) => el?.getAttribute('style') ?? '';

describe('toWechatArticle', () => {
  it('leaves no class, id, style sheet, script, frame, form or event handler', () => {
    const { html, root } = convert(
      '<style>@media (max-width: 600px) { p { color: red } }</style>' +
        '<p class="lead" id="x" onclick="alert(1)" data-k="v">正文<script>alert(2)</script></p>' +
        '<iframe src="https://example.com/"></iframe><form><input value="a"><button>提交</button></form>' +
        '<div class="grid" style="display: grid; position: absolute; top: 0; float: left">格子</div>',
    );
    expect(html).not.toMatch(/class=|id=|<style|<script|<iframe|<form|<input|<button|onclick|data-k|@media/);
    expect(html).not.toMatch(/position|grid|float|top:/);
    expect(root.textContent).toContain('正文');
    expect(root.textContent).toContain('格子');
  });

  it('puts every style inline from the theme', () => {
    const { root } = convert('<h1>题</h1><h2>节</h2><h3>小节</h3><p>段落<strong>重</strong><code>x()</code></p><blockquote><p>引</p></blockquote><hr>');
    const section = root.firstElementChild!;
    expect(section.localName).toBe('section');
    expect(styleOf(section)).toContain('font-size: 16px');
    expect(styleOf(root.querySelector('h2'))).toContain(`border-bottom: ${qingyaTheme.h2['border-bottom']}`);
    expect(styleOf(root.querySelector('blockquote > p'))).toContain('margin: 0 0 8px');
    for (const tag of ['h1', 'h2', 'h3', 'p', 'strong', 'code', 'blockquote', 'hr']) {
      expect(styleOf(root.querySelector(tag)), tag).not.toBe('');
    }
  });

  it('keeps the author’s alignment and colours, made solid hex', () => {
    const { root } = convert(
      '<p style="text-align: center; color: rgba(255, 0, 0, 0.5); line-height: 9; margin-left: 300px">居中</p>' +
        '<p><span style="background-color: #ff000080">高亮</span><span style="color: transparent">透明</span></p>',
    );
    const [first, second] = Array.from(root.querySelectorAll('p'));
    expect(styleOf(first!)).toContain('text-align: center');
    expect(styleOf(first!)).toContain('color: #ff8080');
    expect(styleOf(first!)).not.toMatch(/line-height: 9|300px/);
    expect(styleOf(second!.querySelector('span'))).toBe('background-color: #ff8080');
    expect(root.innerHTML).not.toMatch(/rgba?\(|transparent/);
  });

  it('keeps the lines and indentation of a code block', () => {
    const { root, text } = convert('<pre><code class="language-js">if (a) {\n  run();\n}\n</code></pre>');
    const code = root.querySelector('pre > code')!;
    expect(code.querySelectorAll('br')).toHaveLength(2);
    expect(code.textContent).toBe('if (a) {\u00a0\u00a0run();}');
    expect(code.hasAttribute('class')).toBe(false);
    expect(text).toBe('if (a) {\n  run();\n}');
  });

  it('writes nested lists as marked, indented paragraphs in reading order', () => {
    const { root } = convert(
      '<ol start="3"><li><p>甲</p><ul><li><p>甲一</p><ol><li>深</li></ol></li><li>甲二</li></ul></li><li>乙</li></ol>',
    );
    expect(root.querySelector('ul, ol, li')).toBeNull();
    const rows = Array.from(root.querySelectorAll('p')).map((p) => [p.textContent, /margin-left: (\d+)px/.exec(styleOf(p))?.[1] ?? '0']);
    expect(rows).toEqual([
      ['3.\u00a0甲', '0'],
      ['◦\u00a0甲一', '20'],
      ['1.\u00a0深', '40'],
      ['◦\u00a0甲二', '20'],
      ['4.\u00a0乙', '0'],
    ]);
  });

  it('turns links outside the platform into numbered footnotes, one per address', () => {
    const { root, footnotes, text } = convert(
      '<p><a href="https://example.com/a" target="_blank" class="x">资料</a>与<a href="https://mp.weixin.qq.com/s/abc">旧文</a>' +
        '，再看<a href="https://example.com/b">另一篇</a>和<a href="https://example.com/a">资料</a>' +
        '，<a href="javascript:alert(1)">危险</a><a href="/relative">相对</a></p>',
    );
    expect(footnotes).toEqual(['https://example.com/a', 'https://example.com/b']);
    const anchors = Array.from(root.querySelectorAll('a'));
    expect(anchors.map((a) => a.getAttribute('href'))).toEqual(['https://mp.weixin.qq.com/s/abc']);
    expect(anchors[0]!.hasAttribute('target')).toBe(false);
    expect(Array.from(root.querySelectorAll('sup')).map((s) => s.textContent)).toEqual(['[1]', '[2]', '[1]']);
    expect(text).toContain('资料[1]与旧文，再看另一篇[2]和资料[1]，危险相对');
    expect(text.endsWith('参考链接\n[1] 资料：https://example.com/a\n[2] 另一篇：https://example.com/b')).toBe(true);
    expect(root.innerHTML).not.toContain('javascript:');
  });

  it('keeps images with a safe source only', () => {
    const { root } = convert('<p><img src="data:image/png;base64,AAAA" alt="图" width="900" class="w"><img src="javascript:x"></p>');
    const images = Array.from(root.querySelectorAll('img'));
    expect(images.map((img) => img.getAttribute('src'))).toEqual(['data:image/png;base64,AAAA']);
    expect(images[0]!.getAttributeNames().sort()).toEqual(['alt', 'src', 'style']);
    expect(styleOf(images[0]!)).toContain('max-width: 100%');
  });

  it('gives the empty draft an empty section', () => {
    const { root, text, footnotes } = convert('');
    expect(root.firstElementChild?.childNodes).toHaveLength(0);
    expect(text).toBe('');
    expect(footnotes).toEqual([]);
  });
});

describe('hexColour', () => {
  it.each([
    ['#abc', '#aabbcc'],
    ['#ABCDEF', '#abcdef'],
    ['#00000080', '#7f7f7f'],
    ['rgb(31, 122, 92)', '#1f7a5c'],
    ['rgba(0, 0, 0, 0)', '#ffffff'],
    ['rgb(100% 0% 0% / 50%)', '#ff8080'],
    ['Red', '#ff0000'],
    ['transparent', null],
    ['hsl(0 100% 50%)', null],
    ['#abcde', null],
  ])('%s → %s', (value, expected) => {
    expect(hexColour(value)).toBe(expected);
  });
});
