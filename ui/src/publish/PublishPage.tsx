// The publish page: the registered official accounts, the drafts that may be pushed, a phone-width
// preview of exactly what is copied or pushed, the checks, the push with its steps, and the history.
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import { Link } from 'react-router';
import { useStore } from 'zustand';

import { useAuth } from '../services/auth';
import { errorText } from '../services/errors';
import type { Draft } from '../services/types';
import { statusLabel } from '../drafts/statusMeta';
import { ArticleActions } from './ArticleActions';
import { publishApi, type CheckResult } from './publishApi';
import { publishStore } from './publishStore';
import { toWechatArticle } from './wechatHtml';
import '../drafts/drafts.css';
import './publish.css';

const PUSH_STEPS: ReadonlyArray<[string, string]> = [
  ['check', '检查文章'],
  ['plan', '核对推送额度'],
  ['token', '获取公众号凭证'],
  ['images', '上传正文图片'],
  ['cover', '上传封面'],
  ['draft', '写入草稿箱'],
  ['record', '记录推送'],
  ['status', '更新稿件状态'],
];

function ChannelsPanel({ selected, onSelect }: { selected: string; onSelect: (appId: string) => void }) {
  const channels = useStore(publishStore, (s) => s.channels);
  const { session } = useAuth();
  const limit = session?.plan.quota.channelsLimit ?? -1;
  const full = limit >= 0 && channels.items.length >= limit;
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState({ name: '', appId: '', appSecret: '' });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!form.name.trim() || !/^wx[0-9a-zA-Z]{16}$/.test(form.appId.trim()) || !form.appSecret.trim()) {
      setError('请填写名称、以 wx 开头的 18 位 AppID 和 AppSecret');
      return;
    }
    setBusy(true);
    setError('');
    publishStore
      .getState()
      .addChannel(form)
      .then(() => {
        onSelect(form.appId.trim());
        setForm({ name: '', appId: '', appSecret: '' });
        setAdding(false);
      })
      .catch((failure: unknown) => setError(errorText(failure)))
      .finally(() => setBusy(false));
  };

  return (
    <section className="card publish-card" aria-labelledby="publish-channels">
      <div className="card-head">
        <h2 id="publish-channels">公众号</h2>
        <span className="card-badge">{limit >= 0 ? `${channels.items.length}/${limit}` : channels.items.length}</span>
      </div>
      {channels.loading && !channels.loaded && <p className="publish-state">正在读取公众号…</p>}
      {channels.error && (
        <p className="publish-state is-error" role="alert">
          读取公众号失败：{channels.error}
        </p>
      )}
      {channels.loaded && !channels.error && channels.items.length === 0 && !adding && (
        <p className="publish-state">还没有登记公众号。登记一次，之后即可一键推送到它的草稿箱。</p>
      )}
      <ul className="publish-list" aria-label="公众号列表">
        {channels.items.map((c) => (
          <li key={c.appId}>
            <label className={c.appId === selected ? 'publish-option is-on' : 'publish-option'}>
              <input type="radio" name="channel" checked={c.appId === selected} onChange={() => onSelect(c.appId)} />
              <span className="publish-option-main">{c.name}</span>
              <span className="publish-option-sub">{c.appId}</span>
            </label>
          </li>
        ))}
      </ul>
      {adding ? (
        <form className="publish-form" onSubmit={submit} aria-label="登记公众号">
          <label>
            名称
            <input value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} placeholder="如：云雀读书" />
          </label>
          <label>
            AppID
            <input value={form.appId} onChange={(e) => setForm({ ...form, appId: e.target.value })} placeholder="wx…" spellCheck={false} />
          </label>
          <label>
            AppSecret
            <input
              type="password"
              value={form.appSecret}
              onChange={(e) => setForm({ ...form, appSecret: e.target.value })}
              autoComplete="off"
              spellCheck={false}
            />
          </label>
          <p className="publish-note">AppSecret 只保存在本机的系统密钥库中。登记时会向公众号平台验证一次。</p>
          {error && (
            <p className="publish-state is-error" role="alert">
              {error}
            </p>
          )}
          <div className="publish-row">
            <button type="submit" className="draft-btn draft-btn-primary draft-btn-small" disabled={busy}>
              {busy ? '正在验证…' : '验证并登记'}
            </button>
            <button type="button" className="draft-btn draft-btn-quiet draft-btn-small" onClick={() => setAdding(false)} disabled={busy}>
              取消
            </button>
          </div>
        </form>
      ) : (
        <div className="publish-row">
          <button type="button" className="draft-btn draft-btn-small" disabled={full || !channels.loaded} onClick={() => setAdding(true)}>
            ＋ 登记公众号
          </button>
          {full && <span className="publish-note">当前套餐最多登记 {limit} 个公众号</span>}
        </div>
      )}
    </section>
  );
}

function DraftsPanel({ selected, onSelect }: { selected: string; onSelect: (draft: Draft) => void }) {
  const drafts = useStore(publishStore, (s) => s.drafts);
  return (
    <section className="card publish-card" aria-labelledby="publish-drafts">
      <div className="card-head">
        <h2 id="publish-drafts">可发布的稿件</h2>
        <span className="card-badge">{drafts.items.length}</span>
      </div>
      {drafts.loading && !drafts.loaded && <p className="publish-state">正在读取稿件…</p>}
      {drafts.error && (
        <p className="publish-state is-error" role="alert">
          读取稿件失败：{drafts.error}
        </p>
      )}
      {drafts.loaded && !drafts.error && drafts.items.length === 0 && (
        <p className="publish-state">
          没有已定稿的稿件。在<Link to="/drafts">草稿</Link>中定稿后即可在这里发布。
        </p>
      )}
      <ul className="publish-list" aria-label="可发布的稿件">
        {drafts.items.map((d) => (
          <li key={d.id}>
            <label className={d.id === selected ? 'publish-option is-on' : 'publish-option'}>
              <input type="radio" name="draft" checked={d.id === selected} onChange={() => onSelect(d)} />
              <span className="publish-option-main">{d.title || '未命名稿件'}</span>
              <span className="publish-option-sub">{d.wordCount} 字</span>
            </label>
          </li>
        ))}
      </ul>
    </section>
  );
}

// Short enough for the narrow column: the year only when it is not this year's.
function pushedAtText(iso: string): string {
  const at = new Date(iso);
  return at.toLocaleString('zh-CN', {
    ...(at.getFullYear() === new Date().getFullYear() ? {} : { year: 'numeric' }),
    month: 'numeric',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hour12: false,
  });
}

function HistoryPanel() {
  const history = useStore(publishStore, (s) => s.history);
  return (
    <section className="card publish-card" aria-labelledby="publish-history">
      <div className="card-head">
        <h2 id="publish-history">推送记录</h2>
        <button type="button" className="draft-btn draft-btn-quiet draft-btn-small" disabled={history.loading} onClick={() => void publishStore.getState().loadHistory()}>
          刷新
        </button>
      </div>
      {history.loading && !history.loaded && <p className="publish-state">正在读取推送记录…</p>}
      {history.error && (
        <p className="publish-state is-error" role="alert">
          读取推送记录失败：{history.error}
        </p>
      )}
      {history.loaded && !history.error && history.items.length === 0 && <p className="publish-state">还没有推送过文章。</p>}
      <ul className="publish-history" aria-label="推送记录">
        {history.items.map((r) => (
          <li key={r.id}>
            <span className="publish-option-main">{r.title}</span>
            <span className="publish-option-sub">
              {r.channel || '公众号'} · {pushedAtText(r.pushedAt)}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '');
    reader.onerror = () => reject(new Error('读取封面图片失败'));
    reader.readAsDataURL(file);
  });
}

function PushPanel({ draft, appId }: { draft: Draft; appId: string }) {
  const article = useMemo(() => toWechatArticle(draft.content), [draft.content]);
  const firstImage = useMemo(() => /<img[^>]*\ssrc="([^"]+)"/.exec(article.html)?.[1]?.replace(/&amp;/g, '&') ?? '', [article.html]);
  const [author, setAuthor] = useState('');
  const [digest, setDigest] = useState('');
  const [chosenCover, setChosenCover] = useState('');
  const cover = chosenCover || firstImage;
  const [checks, setChecks] = useState<CheckResult | null>(null);
  const [checkError, setCheckError] = useState('');
  const pushing = useStore(publishStore, (s) => s.pushing);
  const steps = useStore(publishStore, (s) => s.steps);
  const pushError = useStore(publishStore, (s) => s.pushError);
  const pushResult = useStore(publishStore, (s) => s.pushResult);
  const pushed = draft.status === 'pushed';

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      publishApi
        .check({ title: draft.title, author, digest, content: article.html, cover })
        .then((result) => {
          if (!live) return;
          setChecks(result);
          setCheckError('');
        })
        .catch((failure: unknown) => live && setCheckError(errorText(failure)));
    }, 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [draft.title, author, digest, article.html, cover]);

  const ready = !!checks && checks.problems.length === 0 && !checkError;
  const push = () => {
    void publishStore.getState().push(draft.id, appId, { title: draft.title, author, digest, content: article.html, cover });
  };
  const reached = new Map(steps.map((s) => [s.step, s]));
  const current = steps[steps.length - 1]?.step;

  return (
    <div className="publish-work">
      <section className="publish-preview" aria-label="手机预览">
        <div className="publish-phone">
          <h1 className="publish-phone-title">{draft.title || '未命名稿件'}</h1>
          <p className="publish-phone-meta">{author || '作者'}</p>
          <div className="publish-phone-body" data-testid="publish-preview" dangerouslySetInnerHTML={{ __html: article.html }} />
        </div>
        <ArticleActions title={draft.title} article={article} />
      </section>

      <section className="card publish-card publish-side" aria-labelledby="publish-push">
        <div className="card-head">
          <h2 id="publish-push">推送到草稿箱</h2>
          <span className={`status-badge status-${draft.status}`}>{statusLabel(draft.status)}</span>
        </div>
        <div className="publish-form">
          <label>
            作者
            <input value={author} onChange={(e) => setAuthor(e.target.value)} placeholder="不超过 16 个字" disabled={pushed} />
          </label>
          <label>
            摘要
            <textarea value={digest} onChange={(e) => setDigest(e.target.value)} rows={3} placeholder={checks?.digest || '留空则取正文前 54 个字'} disabled={pushed} />
          </label>
          <div className="publish-cover">
            {cover ? <img src={cover} alt="封面" /> : <span className="publish-cover-empty">无封面</span>}
            <label className="draft-btn draft-btn-small">
              选择封面
              <input
                type="file"
                accept="image/jpeg,image/png"
                aria-label="选择封面"
                disabled={pushed}
                onChange={(e) => {
                  const file = e.target.files?.[0];
                  if (file) void readAsDataUrl(file).then(setChosenCover, (failure: unknown) => setCheckError(errorText(failure)));
                }}
              />
            </label>
            {!chosenCover && firstImage && <span className="publish-note">默认用正文第一张图</span>}
          </div>
        </div>

        <div className="publish-checks" aria-label="发布前检查" role="region">
          {pushed ? (
            // A pushed draft is locked: checking it again would only say it could be pushed.
            <p className="publish-state">稿件已推送并锁定，不再检查。</p>
          ) : (
            <>
              {checkError && <p className="publish-state is-error">检查失败：{checkError}</p>}
              {!checks && !checkError && <p className="publish-state">正在检查…</p>}
              {checks && checks.problems.length === 0 && !checkError && <p className="publish-ok">✓ 检查通过，可以推送</p>}
              {checks && checks.problems.length > 0 && (
                <ul className="publish-problems">
                  {checks.problems.map((p) => (
                    <li key={`${p.field}:${p.message}`}>{p.message}</li>
                  ))}
                </ul>
              )}
            </>
          )}
        </div>

        <button
          type="button"
          className="draft-btn draft-btn-primary"
          disabled={pushed || !appId || !ready || pushing !== null}
          onClick={push}
          title={appId ? undefined : '先登记并选择一个公众号'}
        >
          {pushing ? '正在推送…' : pushed ? '已推送到草稿箱' : '推送到草稿箱'}
        </button>
        {!appId && <p className="publish-note">先登记并选择一个公众号。</p>}

        {(pushing || steps.length > 0) && (
          <ol className="publish-steps" aria-label="推送进度">
            {PUSH_STEPS.filter(([key]) => reached.has(key) || pushing).map(([key, label]) => {
              const step = reached.get(key);
              const state = !step ? 'is-waiting' : key === current && pushing ? 'is-running' : pushError && key === current ? 'is-failed' : 'is-done';
              const count = step?.total ? ` ${state === 'is-done' ? step.total : (step.done ?? 0)}/${step.total}` : '';
              return (
                <li key={key} className={state}>
                  {step?.label || label}
                  {count}
                </li>
              );
            })}
          </ol>
        )}
        {pushError && (
          <p className="publish-state is-error" role="alert">
            推送失败：{pushError}
          </p>
        )}
        {pushResult && pushResult.draft.id === draft.id && (
          <div className="publish-done" role="status">
            <p className="publish-ok">已推送到公众号草稿箱，稿件已锁定。</p>
            {pushResult.warnings.map((w) => (
              <p key={w} className="publish-state is-warn">
                {w}
              </p>
            ))}
          </div>
        )}
      </section>
    </div>
  );
}

export function PublishPage() {
  const channels = useStore(publishStore, (s) => s.channels.items);
  const drafts = useStore(publishStore, (s) => s.drafts.items);
  const pushed = useStore(publishStore, (s) => s.pushResult?.draft ?? null);
  const [appId, setAppId] = useState('');
  const [draftId, setDraftId] = useState('');

  useEffect(() => {
    const s = publishStore.getState();
    // An earlier visit's outcome is not this visit's.
    if (!s.pushing) publishStore.setState({ steps: [], pushError: '', pushResult: null });
    void s.loadChannels();
    void s.loadDrafts();
    void s.loadHistory();
  }, []);

  // The default channel until the author picks one.
  const channel = appId || channels.find((c) => c.isDefault)?.appId || channels[0]?.appId || '';
  // The draft just pushed leaves the list but stays on show, with its new status, until another is chosen.
  const selectedId = draftId || pushed?.id || drafts[0]?.id || '';
  const current = (pushed?.id === selectedId ? pushed : drafts.find((d) => d.id === selectedId)) ?? drafts[0] ?? null;

  return (
    <div className="page publish-page">
      <header className="page-head">
        <h1 className="page-title">发布</h1>
        <p className="page-hint">预览、检查并推送到公众号草稿箱，或复制到公众号编辑器。</p>
      </header>
      <div className="publish-layout">
        <div className="publish-column">
          <ChannelsPanel selected={channel} onSelect={setAppId} />
          <DraftsPanel selected={current?.id ?? ''} onSelect={(d) => setDraftId(d.id)} />
          <HistoryPanel />
        </div>
        {current ? (
          <PushPanel key={current.id} draft={current} appId={channel} />
        ) : (
          <div className="publish-work publish-state">选择一篇已定稿的稿件，这里会显示它在手机上的样子。</div>
        )}
      </div>
    </div>
  );
}
