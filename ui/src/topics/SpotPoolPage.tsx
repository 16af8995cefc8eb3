import { useLayoutEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { useStore } from 'zustand';

import './topics.css';
import { aiFlow } from '../assist/ai/aiFlow';
import { writeFromSpot } from '../assist/ai/aiWrite';
import type { Spot } from '../services/types';
import { AlertBar } from './AlertBar';
import { SpotCard } from './SpotCard';
import { spotToDraft } from './topicActions';
import { spotsForTopic, subscriptionKey, topicNames } from './topicLogic';
import { topicStore } from './topicStore';

/** The spot pool: suggestions of the subscribed topics, each one click away from a draft. */
export function SpotPoolPage() {
  const navigate = useNavigate();
  const myTopics = useStore(topicStore, (s) => s.myTopics);
  const spots = useStore(topicStore, (s) => s.spots);
  const loadingSpots = useStore(topicStore, (s) => s.loadingSpots);
  const loadingDomains = useStore(topicStore, (s) => s.loadingDomains);
  const error = useStore(topicStore, (s) => s.error);
  const [selected, setSelected] = useState<string | null>(null);
  const [creatingId, setCreatingId] = useState<string | null>(null);
  const aiBusy = useStore(aiFlow, (s) => s.busy);

  useLayoutEffect(() => {
    void topicStore.getState().loadDomains();
  }, []);

  // The spots follow the subscriptions: loaded at once, and again whenever the set of codes changes
  // (the catalogue load above fills it on a first visit).
  const key = subscriptionKey(myTopics);
  useLayoutEffect(() => {
    void topicStore.getState().loadMySpots();
  }, [key]);

  // A chip of a topic no longer subscribed selects nothing.
  const active = selected !== null && myTopics.some((topic) => topic.code === selected) ? selected : null;
  const shown = useMemo(() => spotsForTopic(spots, active), [spots, active]);
  const names = useMemo(() => topicNames(myTopics), [myTopics]);

  const write = (spot: Spot) => {
    setCreatingId(spot.id);
    void spotToDraft(spot, navigate).finally(() => setCreatingId(null));
  };

  const aiWrite = (spot: Spot) => {
    setCreatingId(spot.id);
    void writeFromSpot(spot, navigate).finally(() => setCreatingId(null));
  };

  if (myTopics.length === 0) {
    return (
      <section className="spots-page" aria-label="选题池">
        {error !== null && <AlertBar text={error} onClose={() => topicStore.getState().clearError()} />}
        {loadingDomains ? (
          <p className="topics-note">载入订阅…</p>
        ) : (
          <div className="topics-empty">
            <h2>还没有订阅任何主题</h2>
            <p>选题池只显示你订阅的主题。先去「领域市场」挑几个， 这里就会同步出对应的热点。</p>
            <button type="button" className="topics-primary" onClick={() => void navigate('/topics')}>
              去领域市场 →
            </button>
          </div>
        )}
      </section>
    );
  }

  return (
    <section className="spots-page" aria-label="选题池">
      <div className="topics-bar">
        <span className="topics-figures">{loadingSpots ? '载入中…' : `${spots.length} 条选题`}</span>
        <span className="spots-from">来自你订阅的 {myTopics.length} 个主题</span>
        <button
          type="button"
          className="topics-refresh"
          disabled={loadingSpots}
          onClick={() => void topicStore.getState().loadMySpots()}
        >
          刷新
        </button>
      </div>

      {error !== null && <AlertBar text={error} onClose={() => topicStore.getState().clearError()} />}

      <div className="spots-chips" role="group" aria-label="按主题筛选">
        <button
          type="button"
          className={active === null ? 'topic-chip is-on' : 'topic-chip'}
          aria-pressed={active === null}
          onClick={() => setSelected(null)}
        >
          全部我的
        </button>
        {myTopics.map((topic) => (
          <button
            key={topic.code}
            type="button"
            className={active === topic.code ? 'topic-chip is-on' : 'topic-chip'}
            aria-pressed={active === topic.code}
            onClick={() => setSelected(active === topic.code ? null : topic.code)}
          >
            {topic.name}
          </button>
        ))}
      </div>

      {shown.length === 0 && loadingSpots && <p className="topics-note">载入选题…</p>}
      {shown.length === 0 && !loadingSpots && (
        <p className="topics-note">
          暂时没有匹配的选题。<span className="topics-quiet">采集每 30 分钟运行一次，稍后再来看看。</span>
        </p>
      )}

      <div className="spot-list">
        {shown.map((spot) => (
          <SpotCard
            key={spot.id}
            spot={spot}
            topicNames={names}
            creating={creatingId === spot.id}
            onWrite={write}
            onAiWrite={aiWrite}
            aiBusy={aiBusy}
          />
        ))}
      </div>
    </section>
  );
}
