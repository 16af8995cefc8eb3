import { isModShortcut } from '../palette/shortcuts';
import type { Spot } from '../services/types';
import { shortDate, summaryExcerpt, topicTags } from './topicLogic';

interface SpotCardProps {
  spot: Spot;
  /** The names of the subscribed topics by code. */
  topicNames: ReadonlyMap<string, string>;
  /** A draft is being created from this spot. */
  creating: boolean;
  onWrite: (spot: Spot) => void;
  /** "一键写稿": a new draft that the AI writes from the title and summary. */
  onAiWrite?: (spot: Spot) => void;
  /** An AI call is running: no second one may start. */
  aiBusy?: boolean;
}

/** One suggestion of the spot pool, with its score, facts and the button that drafts it. */
export function SpotCard({ spot, topicNames, creating, onWrite, onAiWrite, aiBusy = false }: SpotCardProps) {
  const date = shortDate(spot.publishedAt);
  return (
    <article
      className="spot-card"
      aria-label={spot.title}
      // Ctrl+↵ (⌘↵) on a card's buttons: "一键写稿" for that spot.
      onKeyDown={(e) => {
        if (!onAiWrite || creating || aiBusy || !isModShortcut(e.nativeEvent, 'enter')) return;
        e.preventDefault();
        onAiWrite(spot);
      }}
    >
      <div className="spot-score" title="综合分">
        {spot.score}
      </div>
      <div className="spot-body">
        <h3 className="spot-title">{spot.title}</h3>
        {spot.summary !== '' && <p className="spot-summary">{summaryExcerpt(spot.summary)}</p>}
        <div className="spot-meta">
          <span className="spot-source">{spot.sourceName}</span>
          {date !== '' && <span className="spot-date">{date}</span>}
          {topicTags(spot, topicNames).map((tag) => (
            <span key={tag.code} className="spot-tag">
              {tag.name}
            </span>
          ))}
          {spot.url !== '' && (
            <a className="spot-link" href={spot.url} target="_blank" rel="noopener noreferrer" referrerPolicy="no-referrer">
              原文 ↗
            </a>
          )}
        </div>
      </div>
      <div className="spot-actions">
        <button type="button" className="spot-write" disabled={creating} onClick={() => onWrite(spot)}>
          {creating ? '创建中…' : '写成草稿'}
        </button>
        {onAiWrite && (
          <button
            type="button"
            className="spot-write spot-ai"
            disabled={creating || aiBusy}
            title={aiBusy ? '另一个 AI 调用进行中，请稍候' : '新建草稿，由 AI 根据标题和摘要写出初稿'}
            onClick={() => onAiWrite(spot)}
          >
            ✨ 一键写稿
          </button>
        )}
      </div>
    </article>
  );
}
