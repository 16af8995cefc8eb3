// "复制到公众号" and "导出 HTML" beside the draft page's workflow button. The article is converted
// at the click, so editing costs nothing; the outcome shows beside the buttons.
import { copyArticle } from './clipboard';
import { publishApi } from './publishApi';
import { useActionOutcome } from './useActionOutcome';
import { toWechatArticle } from './wechatHtml';
import './publish.css';

/** `content` gives the body as it stands at the click, typed text not yet saved included. */
export function DraftPublishActions({ title, content }: { title: string; content: () => string }) {
  const { message, busy, run } = useActionOutcome();
  const copy = () => {
    const article = toWechatArticle(content());
    return copyArticle(article.html, article.text).then(() => '已复制到剪贴板');
  };
  const exportHtml = () =>
    publishApi.exportHtml(title, toWechatArticle(content()).html).then(({ path }) => `已导出：${path}`);

  return (
    <span className="publish-inline">
      {message && (
        <span className={message.failed ? 'publish-inline-msg is-error' : 'publish-inline-msg'} role={message.failed ? 'alert' : 'status'} title={message.text}>
          {message.text}
        </span>
      )}
      <button type="button" className="draft-btn draft-btn-small" disabled={busy} onClick={() => run(copy)} title="带格式复制，可直接粘贴到公众号编辑器">
        复制到公众号
      </button>
      <button type="button" className="draft-btn draft-btn-small" disabled={busy} onClick={() => run(exportHtml)} title="导出为独立的 HTML 文件，保存到下载文件夹">
        导出 HTML
      </button>
    </span>
  );
}
