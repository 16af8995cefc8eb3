// "复制到公众号" and "导出 HTML" for a converted article, with their outcome beside them.
import { copyArticle } from './clipboard';
import { publishApi } from './publishApi';
import { useActionOutcome } from './useActionOutcome';
import type { WechatArticle } from './wechatHtml';

export function ArticleActions({ title, article }: { title: string; article: WechatArticle }) {
  const { message, busy, run } = useActionOutcome();

  return (
    <div className="publish-actions">
      <div className="publish-row">
        <button
          type="button"
          className="draft-btn draft-btn-small"
          disabled={busy}
          onClick={() => run(() => copyArticle(article.html, article.text).then(() => '已复制，可直接粘贴到公众号编辑器'))}
        >
          复制到公众号
        </button>
        <button
          type="button"
          className="draft-btn draft-btn-small"
          disabled={busy}
          onClick={() => run(() => publishApi.exportHtml(title, article.html).then(({ path }) => `已导出：${path}`))}
        >
          导出 HTML
        </button>
      </div>
      {message && (
        <p className={message.failed ? 'publish-state is-error' : 'publish-state is-ok'} role={message.failed ? 'alert' : 'status'}>
          {message.text}
        </p>
      )}
    </div>
  );
}
