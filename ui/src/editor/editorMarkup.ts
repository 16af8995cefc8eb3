// What the editor is given to read. A freshly imported draft holds the cleaned text, not markup;
// read as markup it would fold into one paragraph and lose every paragraph break at the first
// save, so plain text is turned into one paragraph per line first ("#" to "###" lines become
// headings, the form the cleaner keeps them in).

const TAG = /<\/?[a-z][^>]*>|<!--/i;

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function isMarkup(content: string): boolean {
  return TAG.test(content);
}

export function toEditorMarkup(content: string): string {
  if (!content || isMarkup(content)) return content;
  return content
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .map((line) => {
      const heading = /^(#{1,3})\s+(.*)$/.exec(line);
      if (heading) {
        const [, marks = '', text = ''] = heading;
        return `<h${marks.length}>${escapeHtml(text)}</h${marks.length}>`;
      }
      return `<p>${escapeHtml(line)}</p>`;
    })
    .join('');
}
