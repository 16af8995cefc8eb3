import type { Domain } from '../services/types';
import { TopicChip } from './TopicChip';

interface DomainCardProps {
  domain: Domain;
  /** How many of the listed topics are subscribed. */
  count: number;
  open: boolean;
  subscribedCodes: ReadonlySet<string>;
  submitting: string | null;
  onToggleOpen: (code: string) => void;
  onToggleTopic: (code: string) => void;
}

/** A domain of the market: its head and button open or shut the list of its topics. */
export function DomainCard(props: DomainCardProps) {
  const { domain, count, open, subscribedCodes, submitting, onToggleOpen, onToggleTopic } = props;
  const listId = `domain-topics-${domain.code}`;
  const classes = ['domain-card', count > 0 ? 'is-subscribed' : '', open ? 'is-open' : ''].filter(Boolean);
  const toggle = () => onToggleOpen(domain.code);
  return (
    <article className={classes.join(' ')} aria-label={domain.name}>
      <button type="button" className="domain-head" aria-expanded={open} aria-controls={listId} onClick={toggle}>
        <span className="domain-icon" aria-hidden="true">
          {domain.icon}
        </span>
        <span className="domain-title">
          <span className="domain-name">{domain.name}</span>
          {count > 0 && <span className="domain-badge">已订阅 {count}</span>}
        </span>
        <span className="domain-description">{domain.description}</span>
      </button>
      <div className="domain-foot">
        <span className="domain-count">
          {domain.topic_count} 个主题
          {domain.top_topics.length < domain.topic_count && ` · 已显示前 ${domain.top_topics.length} 个`}
        </span>
        <button type="button" className="domain-manage" aria-controls={listId} onClick={toggle}>
          {open ? '收起' : count > 0 ? '管理订阅' : '浏览主题'}
        </button>
      </div>
      {open && (
        <div className="domain-topics" id={listId}>
          <div className="domain-chips">
            {domain.top_topics.map((topic) => (
              <TopicChip
                key={topic.code}
                topic={topic}
                subscribed={subscribedCodes.has(topic.code)}
                busy={submitting === topic.code}
                onToggle={onToggleTopic}
              />
            ))}
          </div>
          <p className="domain-hint">订阅为主题级别。「已订阅 N」表示这个领域下你选了 N 个主题。</p>
        </div>
      )}
    </article>
  );
}
