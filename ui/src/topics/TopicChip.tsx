import type { Topic } from '../services/types';

interface TopicChipProps {
  topic: Topic;
  subscribed: boolean;
  /** Its own subscription change runs. */
  busy: boolean;
  onToggle: (code: string) => void;
}

/** One topic of an open domain card: a click subscribes or unsubscribes it. */
export function TopicChip({ topic, subscribed, busy, onToggle }: TopicChipProps) {
  return (
    <button
      type="button"
      className={subscribed ? 'topic-chip is-on' : 'topic-chip'}
      aria-pressed={subscribed}
      title={subscribed ? '取消订阅' : '订阅这个主题'}
      disabled={busy}
      onClick={() => onToggle(topic.code)}
    >
      {busy ? '…' : subscribed ? `${topic.name} ✓` : topic.name}
    </button>
  );
}
