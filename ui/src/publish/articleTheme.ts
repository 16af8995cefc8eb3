// Article themes for the official-account editor, written as data: each part of an article gets a
// set of inline declarations. Only properties the platform's editor keeps are used, colours are
// solid hex, and nothing positions, floats or lays out a grid.

export type InlineStyle = Readonly<Record<string, string>>;

export interface ArticleTheme {
  id: string;
  name: string;
  /** The section around the whole article: body text settings every part inherits. */
  root: InlineStyle;
  p: InlineStyle;
  h1: InlineStyle;
  h2: InlineStyle;
  h3: InlineStyle;
  /** h4 to h6. */
  h4: InlineStyle;
  blockquote: InlineStyle;
  /** A paragraph inside a quote. */
  quoteParagraph: InlineStyle;
  /** A code block; its lines are kept with line breaks. */
  pre: InlineStyle;
  /** Code inside a paragraph. */
  code: InlineStyle;
  hr: InlineStyle;
  strong: InlineStyle;
  em: InlineStyle;
  /** A link the platform keeps (its own articles). */
  a: InlineStyle;
  /** The text of a link turned into a footnote. */
  linkText: InlineStyle;
  /** The footnote number after such a text. */
  footnoteRef: InlineStyle;
  img: InlineStyle;
  /** One list item, written as a paragraph with its marker; `indent` per level deeper. */
  listItem: InlineStyle;
  listMarker: InlineStyle;
  listIndentPx: number;
  table: InlineStyle;
  th: InlineStyle;
  td: InlineStyle;
  footnotes: InlineStyle;
  footnotesTitle: InlineStyle;
  footnoteItem: InlineStyle;
}

const body = '#3f3f3f';
const accent = '#1f7a5c';
const muted = '#7a7a7a';

/** 清雅: quiet Chinese long-form, green accents. */
export const qingyaTheme: ArticleTheme = {
  id: 'qingya',
  name: '清雅',
  root: {
    'font-size': '16px',
    'line-height': '1.75',
    color: body,
    'letter-spacing': '0.5px',
    'font-family': "-apple-system, BlinkMacSystemFont, 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei', sans-serif",
    'word-break': 'break-word',
  },
  p: { margin: '0 0 20px', 'text-align': 'justify' },
  h1: {
    margin: '32px 0 20px',
    'font-size': '22px',
    'font-weight': 'bold',
    'line-height': '1.4',
    color: '#222222',
    'text-align': 'center',
  },
  h2: {
    margin: '32px 0 16px',
    padding: '0 0 6px',
    'font-size': '19px',
    'font-weight': 'bold',
    'line-height': '1.4',
    color: accent,
    'border-bottom': `2px solid ${accent}`,
  },
  h3: {
    margin: '24px 0 12px',
    padding: '0 0 0 10px',
    'font-size': '17px',
    'font-weight': 'bold',
    'line-height': '1.5',
    color: '#222222',
    'border-left': `4px solid ${accent}`,
  },
  h4: { margin: '20px 0 10px', 'font-size': '16px', 'font-weight': 'bold', color: '#222222' },
  blockquote: {
    margin: '0 0 20px',
    padding: '12px 16px 4px',
    color: '#5c5c5c',
    'font-size': '15px',
    'background-color': '#f4f8f6',
    'border-left': `4px solid ${accent}`,
  },
  quoteParagraph: { margin: '0 0 8px' },
  pre: {
    margin: '0 0 20px',
    padding: '12px 14px',
    'font-size': '13px',
    'line-height': '1.6',
    color: '#2b2b2b',
    'background-color': '#f6f6f6',
    'border-radius': '4px',
    'white-space': 'pre-wrap',
    'word-break': 'break-all',
    'font-family': "Menlo, Consolas, 'Courier New', monospace",
    'text-align': 'left',
  },
  code: {
    padding: '2px 4px',
    'font-size': '14px',
    color: '#c0392b',
    'background-color': '#f3f3f3',
    'border-radius': '3px',
    'font-family': "Menlo, Consolas, 'Courier New', monospace",
  },
  hr: { margin: '28px 0', height: '1px', border: 'none', 'background-color': '#dddddd' },
  strong: { 'font-weight': 'bold', color: '#222222' },
  em: { 'font-style': 'italic' },
  a: { color: accent, 'text-decoration': 'none', 'border-bottom': `1px solid ${accent}` },
  linkText: { color: accent },
  footnoteRef: { 'font-size': '12px', color: accent },
  img: { display: 'block', 'max-width': '100%', height: 'auto', margin: '0 auto 20px', 'border-radius': '4px' },
  listItem: { margin: '0 0 8px', 'text-align': 'left' },
  listMarker: { color: accent, 'font-weight': 'bold' },
  listIndentPx: 20,
  table: { width: '100%', margin: '0 0 20px', 'border-collapse': 'collapse', 'font-size': '14px' },
  th: { padding: '6px 8px', border: '1px solid #dddddd', 'background-color': '#f4f8f6', 'font-weight': 'bold' },
  td: { padding: '6px 8px', border: '1px solid #dddddd' },
  footnotes: { margin: '32px 0 0', padding: '12px 0 0', 'border-top': '1px solid #dddddd', 'font-size': '13px', color: muted },
  footnotesTitle: { margin: '0 0 8px', 'font-size': '14px', 'font-weight': 'bold', color: '#5c5c5c' },
  footnoteItem: { margin: '0 0 4px', 'word-break': 'break-all', 'text-align': 'left' },
};

export const articleThemes: readonly ArticleTheme[] = [qingyaTheme];

/** Declarations as the value of a style attribute. */
export function styleText(style: InlineStyle): string {
  return Object.entries(style)
    .map(([name, value]) => `${name}: ${value}`)
    .join('; ');
}
