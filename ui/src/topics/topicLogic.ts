// Pure rules of the topic market and the spot pool: which domains the market lists, how many of
// a domain's topics the author holds, which spots a chip keeps, and the texts of a spot card.

import type { Domain, Spot, Topic } from '../services/types';

/** The domain's listed topics (`top_topics`) that are subscribed; unlisted topics never count. */
export function subscribedCount(domain: Domain, myTopics: readonly Topic[]): number {
  const mine = new Set(myTopics.map((topic) => topic.code));
  return domain.top_topics.filter((topic) => mine.has(topic.code)).length;
}

/**
 * The domains the market lists, in catalogue order: with the switch on only those holding a
 * subscription, and with a search text only those whose name, description or a listed topic's
 * name contains it (Latin letters in any case).
 */
export function filterDomains(
  domains: readonly Domain[],
  myTopics: readonly Topic[],
  search: string,
  onlySubscribed: boolean,
): Domain[] {
  const query = search.trim().toLowerCase();
  return domains.filter((domain) => {
    if (onlySubscribed && subscribedCount(domain, myTopics) === 0) return false;
    if (query === '') return true;
    const texts = [domain.name, domain.description, ...domain.top_topics.map((topic) => topic.name)];
    return texts.some((text) => text.toLowerCase().includes(query));
  });
}

/** The spots a topic chip keeps: all with no chip selected, else those tagged with the topic. */
export function spotsForTopic(spots: readonly Spot[], topic: string | null): readonly Spot[] {
  if (topic === null) return spots;
  return spots.filter((spot) => spot.topicCodes.includes(topic));
}

/** The sorted subscribed codes joined with ","; the spot pool reloads when this changes. */
export function subscriptionKey(myTopics: readonly Topic[]): string {
  return myTopics
    .map((topic) => topic.code)
    .sort()
    .join(',');
}

/** The first 120 characters of a summary, never splitting a character in two. */
export function summaryExcerpt(summary: string): string {
  return Array.from(summary).slice(0, 120).join('');
}

const shortDateFormat = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
});

/** The local date of a timestamp as 2026/3/7; empty for an empty or unreadable timestamp. */
export function shortDate(timestamp: string): string {
  if (timestamp === '') return '';
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? '' : shortDateFormat.format(date);
}

/** The names of the subscribed topics by code. */
export function topicNames(myTopics: readonly Topic[]): Map<string, string> {
  return new Map(myTopics.map((topic) => [topic.code, topic.name]));
}

/** The tags of a spot: each code by the name of the subscribed topic with it, else the code. */
export function topicTags(spot: Spot, names: ReadonlyMap<string, string>): { code: string; name: string }[] {
  return spot.topicCodes.map((code) => ({ code, name: names.get(code) ?? code }));
}
