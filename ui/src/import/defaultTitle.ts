// The title a draft gets when the author leaves the title field empty: the opening words of the
// body with markup and Markdown marks taken out.

const TITLE_LENGTH = 24;

export function defaultTitle(body: string): string {
  const plain = body
    .replace(/<[^>]+>/g, ' ')
    .replace(/[#*>-]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  // By code point, so that an emoji or a rare ideograph is never cut in half.
  const title = Array.from(plain).slice(0, TITLE_LENGTH).join('');
  return title || '未命名稿件';
}
