import { useLayoutEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { useStore } from 'zustand';

import './topics.css';
import { AlertBar } from './AlertBar';
import { DomainCard } from './DomainCard';
import { toggleFromMarket } from './topicActions';
import { filterDomains, subscribedCount } from './topicLogic';
import { topicStore } from './topicStore';

/** The topic market: the catalogue of domains, where the author subscribes to topics. */
export function TopicMarketPage() {
  const domains = useStore(topicStore, (s) => s.domains);
  const myTopics = useStore(topicStore, (s) => s.myTopics);
  const loading = useStore(topicStore, (s) => s.loadingDomains);
  const submitting = useStore(topicStore, (s) => s.submitting);
  const error = useStore(topicStore, (s) => s.error);
  const [search, setSearch] = useState('');
  const [onlySubscribed, setOnlySubscribed] = useState(false);
  const [openCode, setOpenCode] = useState<string | null>(null);

  // Started before the first paint, so an empty catalogue never flashes its empty state.
  useLayoutEffect(() => {
    void topicStore.getState().loadDomains();
  }, []);

  const visible = useMemo(
    () => filterDomains(domains, myTopics, search, onlySubscribed),
    [domains, myTopics, search, onlySubscribed],
  );
  const subscribedCodes = useMemo(() => new Set(myTopics.map((topic) => topic.code)), [myTopics]);

  const toggleOpen = (code: string) => setOpenCode((current) => (current === code ? null : code));
  // Escape shuts the open card and leaves the focus on its head.
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Escape' || openCode === null) return;
    document.querySelector<HTMLButtonElement>(`.domain-head[aria-controls="domain-topics-${openCode}"]`)?.focus();
    setOpenCode(null);
  };
  const toggleTopic = (code: string) => void toggleFromMarket(code);

  return (
    <section className="topics-page" aria-label="领域市场" onKeyDown={onKeyDown}>
      <div className="topics-bar">
        <input
          type="search"
          className="topics-search"
          placeholder="🔍 找领域或主题…"
          aria-label="找领域或主题"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <button
          type="button"
          className={onlySubscribed ? 'topics-switch is-on' : 'topics-switch'}
          aria-pressed={onlySubscribed}
          onClick={() => setOnlySubscribed((on) => !on)}
        >
          只看已订阅
        </button>
        <span className="topics-figures">
          {domains.length} 个领域 · 已订阅 {myTopics.length} 个主题
        </span>
        <button
          type="button"
          className="topics-refresh"
          disabled={loading}
          onClick={() => void topicStore.getState().loadDomains()}
        >
          刷新
        </button>
      </div>

      {error !== null && <AlertBar text={error} onClose={() => topicStore.getState().clearError()} />}

      {domains.length === 0 && loading && <p className="topics-note">载入领域目录…</p>}
      {domains.length === 0 && !loading && error === null && (
        <div className="topics-empty">
          <div className="topics-empty-icon" aria-hidden="true">
            📡
          </div>
          <h2>还没有领域数据</h2>
          <p>云端目录为空，通常是 seed 脚本还没跑过</p>
        </div>
      )}
      {domains.length > 0 && visible.length === 0 && <p className="topics-note">没有匹配「{search}」的领域</p>}

      {visible.length > 0 && (
        <div className="domain-grid">
          {visible.map((domain) => (
            <DomainCard
              key={domain.code}
              domain={domain}
              count={subscribedCount(domain, myTopics)}
              open={openCode === domain.code}
              subscribedCodes={subscribedCodes}
              submitting={submitting}
              onToggleOpen={toggleOpen}
              onToggleTopic={toggleTopic}
            />
          ))}
        </div>
      )}

      {myTopics.length > 0 && (
        <footer className="topics-footer">
          <span aria-hidden="true">ℹ️</span>
          <span>
            {`已订阅 ${myTopics.length} 个主题，写稿时会优先推荐这些主题的选题。` +
              ' 超出套餐上限时点不动是正常的 —— 升级会员可解锁更多。'}
          </span>
        </footer>
      )}
    </section>
  );
}
