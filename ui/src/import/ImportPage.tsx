// The import page: paste an article, have it cleaned, choose how it is to be treated and where it
// belongs, and create the draft, which then opens.
import { useState } from 'react';
import { useNavigate } from 'react-router';

import { draftStore } from '../drafts/draftStore';
import { callCommand } from '../services/command';
import { defaultTitle } from './defaultTitle';
import { createLabel, importDomains, importTypes, type ImportTypeKey } from './importTypes';
import '../drafts/drafts.css';
import './import.css';

/** The fields of the cleaner's answer that the page reads. */
export interface CleanResult {
  text: string;
  wordCount: number;
  removed: number;
  truncated: boolean;
  promoHits: string[];
}

const placeholder = [
  '把文章正文粘贴到这里…',
  '',
  '自动清洗：导航栏、广告、二维码、「关注公众号」引导',
  '支持：Markdown 标题 / 列表 / 引用 / 微信富文本',
].join('\n');

export function ImportPage() {
  const navigate = useNavigate();
  const [text, setText] = useState('');
  const [title, setTitle] = useState('');
  const [type, setType] = useState<ImportTypeKey>('polish');
  const [domain, setDomain] = useState('ai_tech');
  const [clean, setClean] = useState<CleanResult | null>(null);
  const [busy, setBusy] = useState(false);

  const hasText = text.trim() !== '';

  const runClean = async () => {
    setBusy(true);
    try {
      setClean(await callCommand<CleanResult>('import_clean', { text }));
    } catch {
      // An earlier result of the same text stays; the author may try again.
    } finally {
      setBusy(false);
    }
  };

  const create = async () => {
    const body = clean ? clean.text : text;
    if (body.trim() === '') return;
    setBusy(true);
    try {
      const draft = await draftStore.getState().create({
        title: title.trim() || defaultTitle(body),
        content: body,
        originalContent: body,
        importType: type,
        importSource: 'paste',
        domainCode: domain,
        wordCount: clean ? clean.wordCount : 0,
      });
      setBusy(false);
      void navigate(`/drafts/${draft.id}`);
    } catch {
      setBusy(false);
    }
  };

  return (
    <div className="import-page">
      <header className="import-head">
        <h1>导入文章</h1>
        <p>导入的原文会永久保留，随时可在编辑器里对比 AI 改了多少</p>
      </header>

      <section className="import-card" aria-labelledby="import-step-1">
        <h2 id="import-step-1">
          <span className="import-step">1</span>粘贴正文<small>支持 Markdown、富文本、纯文本</small>
        </h2>
        <textarea
          className="import-text"
          value={text}
          placeholder={placeholder}
          aria-label="正文"
          spellCheck={false}
          onChange={(e) => {
            setText(e.target.value);
            setClean(null);
          }}
        />
        <div className="import-clean">
          <button type="button" className="draft-btn" disabled={!hasText || busy} onClick={() => void runClean()}>
            🧹 清洗并预览
          </button>
          {clean && (
            <span className="import-figures" role="status">
              清洗后 <b>{clean.wordCount}</b> 字{clean.removed > 0 && <> · 去掉 <b>{clean.removed}</b> 处噪音</>}
              {clean.truncated && <span className="import-short">⚠ 内容偏短，确认是否粘贴完整</span>}
            </span>
          )}
        </div>
        {clean && clean.promoHits.length > 0 && (
          <div className="import-promo" role="note">
            <span aria-hidden="true">🔍</span>
            <span>
              检测到疑似推广内容：{clean.promoHits.join('、')}。已保留在正文中（不自动删除），建议手动确认。
            </span>
          </div>
        )}
      </section>

      <section className="import-card" aria-labelledby="import-step-2">
        <h2 id="import-step-2">
          <span className="import-step">2</span>选择处理方式<small>决定 AI 怎么处理你的内容</small>
        </h2>
        <div className="import-types" role="radiogroup" aria-label="处理方式">
          {importTypes.map((t) => (
            <button
              key={t.key}
              type="button"
              role="radio"
              aria-checked={t.key === type}
              className={t.key === type ? 'import-type is-selected' : 'import-type'}
              onClick={() => setType(t.key)}
            >
              <span className="import-type-head">
                <span className="import-type-icon" aria-hidden="true">
                  {t.icon}
                </span>
                <b>{t.name}</b>
                {t.free && <span className="import-free">免费</span>}
              </span>
              <span className="import-type-desc">{t.desc}</span>
              <span className="import-type-cost">{t.cost}</span>
            </button>
          ))}
        </div>
      </section>

      <section className="import-card" aria-labelledby="import-step-3">
        <h2 id="import-step-3">
          <span className="import-step">3</span>标题与领域<small>领域影响润色的用词与句式风格</small>
        </h2>
        <div className="import-fields">
          <label className="import-field">
            <span>文章标题</span>
            <input value={title} placeholder="留空则自动提取首句" onChange={(e) => setTitle(e.target.value)} />
          </label>
          <label className="import-field import-field-domain">
            <span>目标领域</span>
            <select value={domain} onChange={(e) => setDomain(e.target.value)}>
              {importDomains.map((d) => (
                <option key={d.value} value={d.value}>
                  {d.label}
                </option>
              ))}
            </select>
          </label>
        </div>
      </section>

      <div className="import-note" role="note">
        <span aria-hidden="true">🛡️</span>
        <span>
          <b>原文会永久保留</b>
          在稿件里，编辑器可随时双栏对比「原文 / 当前」。 AI 改写只在此基础上进行，不会凭空替换你的观点。
        </span>
      </div>

      <div className="import-actions">
        <button
          type="button"
          className="draft-btn draft-btn-primary import-create"
          disabled={busy || !(clean || hasText)}
          onClick={() => void create()}
        >
          {busy ? '处理中…' : createLabel(type)}
        </button>
      </div>
    </div>
  );
}
