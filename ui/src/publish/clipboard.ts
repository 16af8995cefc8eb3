// The converted article onto the clipboard as HTML with a plain-text alternative, so that a paste
// into the official-account editor keeps the formatting and a paste elsewhere keeps the text.

/** Rejects with a Chinese sentence when no clipboard can be reached. */
export async function copyArticle(html: string, text: string): Promise<void> {
  const clipboard = (navigator as Navigator & { clipboard?: Clipboard }).clipboard;
  if (clipboard && typeof clipboard.write === 'function' && typeof ClipboardItem !== 'undefined') {
    await clipboard.write([
      new ClipboardItem({
        'text/html': new Blob([html], { type: 'text/html' }),
        'text/plain': new Blob([text], { type: 'text/plain' }),
      }),
    ]);
    return;
  }
  // Web views without the asynchronous clipboard: the copy event of the click still lets the page
  // say what goes onto the clipboard.
  let filled = false;
  const onCopy = (event: ClipboardEvent) => {
    if (!event.clipboardData) return;
    event.clipboardData.setData('text/html', html);
    event.clipboardData.setData('text/plain', text);
    event.preventDefault();
    filled = true;
  };
  document.addEventListener('copy', onCopy);
  try {
    document.execCommand('copy');
  } finally {
    document.removeEventListener('copy', onCopy);
  }
  if (!filled) throw new Error('无法访问系统剪贴板，请改用「导出 HTML」。');
}
