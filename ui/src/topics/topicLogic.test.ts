import { describe, expect, it } from 'vitest';

import type { Domain, Spot, Topic } from '../services/types';
import {
  filterDomains,
  shortDate,
  spotsForTopic,
  subscribedCount,
  subscriptionKey,
  summaryExcerpt,
  topicNames,
  topicTags,
} from './topicLogic';

const topic = (code: string, name: string): Topic => ({ code, name });

// Three domains: "AI" is only in a topic name of tech; finance lists 2 of its 12 topics.
const tech: Domain = {
  code: 'tech',
  name: '科技',
  description: '互联网与硬件',
  icon: '💻',
  topic_count: 3,
  top_topics: [topic('ai-model', 'AI 大模型'), topic('chips', '芯片'), topic('phones', '手机')],
};
const finance: Domain = {
  code: 'finance',
  name: '财经',
  description: 'Stocks, funds 与宏观',
  icon: '📈',
  topic_count: 12,
  top_topics: [topic('stocks', '股市'), topic('funds', '基金')],
};
const travel: Domain = {
  code: 'travel',
  name: '旅行',
  description: '目的地与攻略',
  icon: '🧳',
  topic_count: 1,
  top_topics: [topic('citywalk', 'Citywalk')],
};
const catalogue = [tech, finance, travel];

describe('subscribedCount', () => {
  it.each([
    { mine: [], expected: 0 },
    { mine: [topic('chips', '芯片')], expected: 1 },
    { mine: [topic('chips', '芯片'), topic('ai-model', 'AI 大模型'), topic('stocks', '股市')], expected: 2 },
    // a subscribed topic of tech that top_topics does not list is not counted
    { mine: [topic('laptops', '笔记本')], expected: 0 },
  ])('counts $expected of tech for $mine.length subscriptions', ({ mine, expected }) => {
    expect(subscribedCount(tech, mine)).toBe(expected);
  });
});

describe('filterDomains', () => {
  const codes = (domains: Domain[]) => domains.map((domain) => domain.code);

  it.each([
    { search: '', only: false, mine: [], expected: ['tech', 'finance', 'travel'] },
    { search: '   ', only: false, mine: [], expected: ['tech', 'finance', 'travel'] },
    { search: '财经', only: false, mine: [], expected: ['finance'] },
    { search: ' 攻略 ', only: false, mine: [], expected: ['travel'] },
    // found only through a listed topic's name, in any letter case
    { search: 'ai', only: false, mine: [], expected: ['tech'] },
    { search: 'CITYWALK', only: false, mine: [], expected: ['travel'] },
    { search: 'stocks', only: false, mine: [], expected: ['finance'] },
    { search: '不存在', only: false, mine: [], expected: [] },
    // the switch with no subscriptions empties the grid, whatever the search
    { search: '', only: true, mine: [], expected: [] },
    { search: '', only: true, mine: [topic('funds', '基金')], expected: ['finance'] },
    { search: '科技', only: true, mine: [topic('funds', '基金')], expected: [] },
    // a subscription outside every top_topics list does not let its domain through
    { search: '', only: true, mine: [topic('laptops', '笔记本')], expected: [] },
  ])('"$search" with the switch $only', ({ search, only, mine, expected }) => {
    expect(codes(filterDomains(catalogue, mine, search, only))).toEqual(expected);
  });

  it('keeps the catalogue order', () => {
    const reversed = [travel, finance, tech];
    expect(codes(filterDomains(reversed, [], '', false))).toEqual(['travel', 'finance', 'tech']);
  });
});

describe('spotsForTopic', () => {
  const spot = (id: string, topicCodes: string[]): Spot => ({
    id,
    title: id,
    summary: '',
    url: '',
    sourceName: '',
    publishedAt: '',
    score: 1,
    topicCodes,
    domainCode: 'tech',
  });
  const spots = [spot('a', ['chips']), spot('b', ['chips', 'ai-model']), spot('c', ['phones'])];

  it.each([
    { chip: null, expected: ['a', 'b', 'c'] },
    { chip: 'chips', expected: ['a', 'b'] },
    { chip: 'ai-model', expected: ['b'] },
    { chip: 'stocks', expected: [] },
  ])('chip $chip keeps $expected', ({ chip, expected }) => {
    expect(spotsForTopic(spots, chip).map((s) => s.id)).toEqual(expected);
  });

  it('tags a spot by subscribed names, falling back to the code', () => {
    expect(topicTags(spots[1]!, topicNames([topic('chips', '芯片')]))).toEqual([
      { code: 'chips', name: '芯片' },
      { code: 'ai-model', name: 'ai-model' },
    ]);
  });
});

describe('subscriptionKey', () => {
  it('does not change with the order of the subscriptions', () => {
    const key = subscriptionKey([topic('b', 'B'), topic('a', 'A')]);
    expect(key).toBe('a,b');
    expect(subscriptionKey([topic('a', '甲'), topic('b', '乙')])).toBe(key);
    expect(subscriptionKey([])).toBe('');
  });
});

describe('spot card texts', () => {
  it.each([
    { summary: '', expected: '' },
    { summary: '短摘要', expected: '短摘要' },
    { summary: '字'.repeat(120), expected: '字'.repeat(120) },
    { summary: '字'.repeat(121), expected: '字'.repeat(120) },
    // an emoji is one character and is never cut in half
    { summary: '😀'.repeat(130), expected: '😀'.repeat(120) },
  ])('summary of $summary.length code units', ({ summary, expected }) => {
    expect(summaryExcerpt(summary)).toBe(expected);
  });

  it.each([
    // noon UTC is the same calendar day in every time zone from UTC−11 to UTC+11
    { at: '2026-03-07T12:00:00+00:00', expected: '2026/3/7' },
    { at: '2025-12-25T12:30:00Z', expected: '2025/12/25' },
    { at: '', expected: '' },
    { at: '不是日期', expected: '' },
  ])('date of "$at"', ({ at, expected }) => {
    expect(shortDate(at)).toBe(expected);
  });
});
