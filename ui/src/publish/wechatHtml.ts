// The draft's stored HTML turned into what the official-account editor keeps: a fresh tree built
// from the parsed draft with only the elements and attributes the platform renders, every style
// inline from the article theme, solid hex colours, code lines kept with line breaks, lists
// written as marked paragraphs (nested lists render badly there), and links to anything but the
// platform's own articles turned into numbered footnotes at the end.
import { qingyaTheme, styleText, type ArticleTheme, type InlineStyle } from './articleTheme';

export interface WechatArticle {
  /** The article as one section with inline styles. */
  html: string;
  /** The same article as plain text, for the clipboard's text alternative. */
  text: string;
  /** The addresses that became footnotes, in their numbers' order. */
  footnotes: string[];
}

// Elements dropped with everything inside them.
const DROPPED = new Set([
  'script', 'style', 'iframe', 'frame', 'frameset', 'form', 'input', 'button', 'select', 'option', 'textarea',
  'object', 'embed', 'link', 'meta', 'noscript', 'template', 'svg', 'canvas', 'video', 'audio', 'head', 'title', 'base',
]);
// Containers written as a plain section.
const SECTIONS = new Set(['div', 'section', 'article', 'header', 'footer', 'main', 'aside', 'nav', 'figure']);
// Inline elements kept as they are, with the author's own kept styles only.
const INLINE_KEPT = new Set(['u', 's', 'del', 'sub', 'sup', 'mark', 'span']);
const BLOCKS = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'section', 'table', 'tr', 'hr']);
const BULLETS = ['•', '◦', '▪'];

// The author's own declarations that survive, over the theme's.
const KEPT_PROPERTIES = ['text-align', 'color', 'background-color', 'font-weight', 'font-style', 'text-decoration'];
const COLOUR_PROPERTIES = new Set(['color', 'background-color']);

const NAMED_COLOURS: Record<string, string> = {
  black: '#000000', white: '#ffffff', red: '#ff0000', green: '#008000', blue: '#0000ff', yellow: '#ffff00',
  orange: '#ffa500', purple: '#800080', gray: '#808080', grey: '#808080', silver: '#c0c0c0', maroon: '#800000',
  navy: '#000080', teal: '#008080', olive: '#808000', lime: '#00ff00', aqua: '#00ffff', fuchsia: '#ff00ff',
  pink: '#ffc0cb', brown: '#a52a2a',
};

const hex2 = (n: number) => Math.round(Math.min(255, Math.max(0, n))).toString(16).padStart(2, '0');

// Alpha is laid over the white page, so the colour stays solid.
function solid(r: number, g: number, b: number, alpha: number): string {
  const a = Math.min(1, Math.max(0, alpha));
  const over = (c: number) => c * a + 255 * (1 - a);
  return `#${hex2(over(r))}${hex2(over(g))}${hex2(over(b))}`;
}

/** A CSS colour as solid #rrggbb; null for what cannot be made solid (transparent, unknown). */
export function hexColour(value: string): string | null {
  const v = value.trim().toLowerCase();
  const named = NAMED_COLOURS[v];
  if (named) return named;
  const hash = /^#([0-9a-f]{3,8})$/.exec(v)?.[1];
  if (hash) {
    const digits = hash.length <= 4 ? [...hash].map((d) => d + d).join('') : hash;
    if (digits.length !== 6 && digits.length !== 8) return null;
    const part = (i: number) => parseInt(digits.slice(i, i + 2), 16);
    return solid(part(0), part(2), part(4), digits.length === 8 ? part(6) / 255 : 1);
  }
  const fn = /^rgba?\(([^)]*)\)$/.exec(v)?.[1];
  if (fn === undefined) return null;
  const parts = fn.split(/[\s,/]+/).filter(Boolean);
  if (parts.length < 3 || parts.length > 4) return null;
  const channel = (p: string) => (p.endsWith('%') ? (parseFloat(p) * 255) / 100 : parseFloat(p));
  const alphaOf = (p: string) => (p.endsWith('%') ? parseFloat(p) / 100 : parseFloat(p));
  const [r, g, b] = parts.slice(0, 3).map(channel) as [number, number, number];
  const alpha = parts[3] === undefined ? 1 : alphaOf(parts[3]);
  if ([r, g, b, alpha].some((n) => Number.isNaN(n))) return null;
  return solid(r, g, b, alpha);
}

// The author's kept declarations of an element, colours made solid.
function authorStyle(el: Element): Record<string, string> {
  const kept: Record<string, string> = {};
  const style = (el as HTMLElement).style as CSSStyleDeclaration | undefined;
  if (!style) return kept;
  for (const name of KEPT_PROPERTIES) {
    const raw = style.getPropertyValue(name).trim();
    if (!raw) continue;
    if (COLOUR_PROPERTIES.has(name)) {
      const colour = hexColour(raw);
      if (colour) kept[name] = colour;
    } else {
      kept[name] = raw;
    }
  }
  return kept;
}

function isPlatformArticle(url: URL): boolean {
  return (url.protocol === 'https:' || url.protocol === 'http:') && url.hostname === 'mp.weixin.qq.com';
}

function safeImageSource(src: string): boolean {
  return /^(https?:|data:image\/|file:|\/)/i.test(src);
}

class Converter {
  private readonly doc: Document;
  private readonly footnotes = new Map<string, { n: number; text: string }>();

  constructor(private readonly theme: ArticleTheme) {
    this.doc = document.implementation.createHTMLDocument('');
  }

  convert(source: string): WechatArticle {
    const template = this.doc.createElement('template');
    template.innerHTML = source;
    const root = this.el('section', this.theme.root);
    this.children(template.content, root);
    if (this.footnotes.size > 0) root.append(this.footnoteSection());
    const footnotes = [...this.footnotes.keys()];
    return { html: root.outerHTML, text: plainText(root), footnotes };
  }

  private el(tag: string, style?: InlineStyle, own?: Record<string, string>): HTMLElement {
    const el = this.doc.createElement(tag);
    const text = styleText({ ...style, ...own });
    if (text) el.setAttribute('style', text);
    return el;
  }

  private children(from: Node, into: Node): void {
    for (const child of Array.from(from.childNodes)) this.node(child, into);
  }

  private node(node: Node, into: Node): void {
    if (node.nodeType === Node.TEXT_NODE) {
      into.appendChild(this.doc.createTextNode(node.textContent ?? ''));
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const src = node as Element;
    const tag = src.localName;
    const t = this.theme;
    if (DROPPED.has(tag)) return;
    const own = authorStyle(src);
    let out: HTMLElement;
    switch (tag) {
      case 'p':
      case 'figcaption':
        out = this.el('p', src.parentElement?.localName === 'blockquote' ? { ...t.p, ...t.quoteParagraph } : t.p, own);
        break;
      case 'h1':
      case 'h2':
      case 'h3':
        out = this.el(tag, t[tag], own);
        break;
      case 'h4':
      case 'h5':
      case 'h6':
        out = this.el(tag, t.h4, own);
        break;
      case 'blockquote':
        out = this.el('blockquote', t.blockquote, own);
        break;
      case 'pre':
        into.appendChild(this.codeBlock(src));
        return;
      case 'code':
        out = this.el('code', t.code);
        out.textContent = src.textContent;
        into.appendChild(out);
        return;
      case 'hr':
        into.appendChild(this.el('hr', t.hr));
        return;
      case 'br':
        into.appendChild(this.doc.createElement('br'));
        return;
      case 'strong':
      case 'b':
        out = this.el('strong', t.strong, own);
        break;
      case 'em':
      case 'i':
        out = this.el('em', t.em, own);
        break;
      case 'a':
        this.link(src, into);
        return;
      case 'img': {
        const srcValue = (src.getAttribute('src') ?? '').trim();
        if (!safeImageSource(srcValue)) return;
        const img = this.el('img', t.img);
        img.setAttribute('src', srcValue);
        const alt = src.getAttribute('alt');
        if (alt) img.setAttribute('alt', alt);
        into.appendChild(img);
        return;
      }
      case 'ul':
      case 'ol':
        this.list(src, 0, into);
        return;
      case 'li':
        out = this.el('p', t.listItem, own);
        break;
      case 'table':
        out = this.el('table', t.table);
        break;
      case 'thead':
      case 'tbody':
      case 'tfoot':
      case 'tr':
        out = this.el(tag, undefined, own);
        break;
      case 'th':
      case 'td': {
        out = this.el(tag, t[tag], own);
        for (const span of ['colspan', 'rowspan']) {
          const value = src.getAttribute(span);
          if (value && /^\d+$/.test(value)) out.setAttribute(span, value);
        }
        break;
      }
      default:
        if (SECTIONS.has(tag)) {
          out = this.el('section', undefined, own);
        } else if (INLINE_KEPT.has(tag) || Object.keys(own).length > 0) {
          out = this.el(INLINE_KEPT.has(tag) ? tag : 'span', undefined, own);
        } else {
          this.children(src, into); // an element the platform does not know: its content only
          return;
        }
    }
    this.children(src, out);
    into.appendChild(out);
  }

  // Each line a text with its indentation kept, lines joined by <br>: the platform's editor drops
  // the newlines of a <pre>.
  private codeBlock(src: Element): HTMLElement {
    const pre = this.el('pre', this.theme.pre);
    const code = this.doc.createElement('code');
    const lines = (src.textContent ?? '').replace(/\r\n?/g, '\n').replace(/\n$/, '').split('\n');
    lines.forEach((line, i) => {
      if (i > 0) code.appendChild(this.doc.createElement('br'));
      const kept = line
        .replace(/\t/g, '    ')
        .replace(/^ +/, (lead) => '\u00a0'.repeat(lead.length))
        .replace(/ {2,}/g, (run) => '\u00a0'.repeat(run.length));
      if (kept) code.appendChild(this.doc.createTextNode(kept));
    });
    pre.appendChild(code);
    return pre;
  }

  private link(src: Element, into: Node): void {
    const href = (src.getAttribute('href') ?? '').trim();
    let url: URL | null = null;
    try {
      url = href ? new URL(href) : null;
    } catch {
      url = null;
    }
    if (url && isPlatformArticle(url)) {
      const a = this.el('a', this.theme.a);
      a.setAttribute('href', url.href);
      this.children(src, a);
      into.appendChild(a);
      return;
    }
    if (!url || !['http:', 'https:', 'mailto:'].includes(url.protocol)) {
      this.children(src, into); // no address worth keeping: the text alone
      return;
    }
    const address = url.href;
    let note = this.footnotes.get(address);
    if (!note) {
      note = { n: this.footnotes.size + 1, text: (src.textContent ?? '').trim() };
      this.footnotes.set(address, note);
    }
    const span = this.el('span', this.theme.linkText);
    this.children(src, span);
    const sup = this.el('sup', this.theme.footnoteRef);
    sup.textContent = `[${note.n}]`;
    into.appendChild(span);
    into.appendChild(sup);
  }

  private footnoteSection(): HTMLElement {
    const t = this.theme;
    const section = this.el('section', t.footnotes);
    const title = this.el('p', t.footnotesTitle);
    title.textContent = '参考链接';
    section.appendChild(title);
    for (const [address, { n, text }] of this.footnotes) {
      const item = this.el('p', t.footnoteItem);
      const label = text && text !== address ? `${text}：` : '';
      item.textContent = `[${n}] ${label}${address}`;
      section.appendChild(item);
    }
    return section;
  }

  // A list as one marked paragraph per item, each level indented further; nested lists follow
  // their item.
  private list(list: Element, depth: number, into: Node): void {
    const t = this.theme;
    const ordered = list.localName === 'ol';
    let n = Math.max(1, parseInt(list.getAttribute('start') ?? '1', 10) || 1);
    for (const child of Array.from(list.children)) {
      if (child.localName === 'ul' || child.localName === 'ol') {
        this.list(child, depth + 1, into);
        continue;
      }
      if (child.localName !== 'li') continue;
      const indent: Record<string, string> = depth > 0 ? { 'margin-left': `${depth * t.listIndentPx}px` } : {};
      const row = this.el('p', t.listItem, { ...indent, ...authorStyle(child) });
      const marker = this.el('span', t.listMarker);
      marker.textContent = ordered ? `${n}.` : (BULLETS[depth % BULLETS.length] ?? '•');
      row.append(marker, '\u00a0');
      const nested: Element[] = [];
      let paragraphs = 0;
      for (const part of Array.from(child.childNodes)) {
        const name = part.nodeType === Node.ELEMENT_NODE ? (part as Element).localName : '';
        if (name === 'ul' || name === 'ol') nested.push(part as Element);
        else if (name === 'p') {
          if (paragraphs++ > 0) row.appendChild(this.doc.createElement('br'));
          this.children(part, row);
        } else this.node(part, row);
      }
      into.appendChild(row);
      for (const inner of nested) this.list(inner, depth + 1, into);
      n += 1;
    }
  }
}

// Text of the converted tree: a line break after each block and at each <br>.
function plainText(root: Element): string {
  let text = '';
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      text += (node.textContent ?? '').replace(/\u00a0/g, ' ');
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const tag = (node as Element).localName;
    if (tag === 'br') {
      text += '\n';
      return;
    }
    if (tag === 'img') return;
    node.childNodes.forEach(walk);
    if (BLOCKS.has(tag) || tag === 'td' || tag === 'th') text += tag === 'td' || tag === 'th' ? '\t' : '\n';
  };
  walk(root);
  return text
    .split('\n')
    .map((line) => line.replace(/[ \t]+$/, ''))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** Converts a draft's HTML with the given theme (the default one when none is given). */
export function toWechatArticle(source: string, theme: ArticleTheme = qingyaTheme): WechatArticle {
  return new Converter(theme).convert(source);
}
