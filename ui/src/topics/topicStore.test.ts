import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { cloudApi, spotsQuery } from '../services/cloud';
import type { Domain, Spot, Topic } from '../services/types';
import { initialTopicState, topicStore } from './topicStore';

// The store talks to the cloud only through cloudApi; each test stands in for the operations it
// needs and the store starts from its initial state.

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const chips: Topic = { code: 'chips', name: '芯片', keywords: ['半导体'] };
const funds: Topic = { code: 'funds', name: '基金', keywords: [] };
const tech: Domain = {
  code: 'tech',
  name: '科技',
  description: '互联网与硬件',
  icon: '💻',
  topic_count: 2,
  top_topics: [chips, { code: 'phones', name: '手机' }],
};
const spot: Spot = {
  id: 's1',
  title: '国产芯片新进展',
  summary: '',
  url: '',
  sourceName: '科技日报',
  publishedAt: '',
  score: 88,
  topicCodes: ['chips'],
  domainCode: 'tech',
};

beforeEach(() => {
  topicStore.setState(initialTopicState);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('loadDomains', () => {
  it('asks for the catalogue and the subscriptions at the same time', async () => {
    const domains = deferred<Domain[]>();
    const mine = deferred<Topic[]>();
    vi.spyOn(cloudApi, 'listDomains').mockReturnValue(domains.promise);
    const myTopics = vi.spyOn(cloudApi, 'myTopics').mockReturnValue(mine.promise);

    const loading = topicStore.getState().loadDomains();
    expect(topicStore.getState().loadingDomains).toBe(true);
    // the second request is out before the first has answered
    expect(myTopics).toHaveBeenCalledTimes(1);
    mine.resolve([chips]);
    domains.resolve([tech]);
    await loading;

    expect(topicStore.getState()).toMatchObject({ domains: [tech], myTopics: [chips], loadingDomains: false });
  });

  it('keeps the lists and names the failure when a request is refused', async () => {
    topicStore.setState({ domains: [tech], myTopics: [chips], error: '旧的错误' });
    vi.spyOn(cloudApi, 'listDomains').mockResolvedValue([]);
    vi.spyOn(cloudApi, 'myTopics').mockRejectedValue(new Error('登录已失效，请重新登录'));

    await topicStore.getState().loadDomains();

    expect(topicStore.getState()).toMatchObject({
      domains: [tech],
      myTopics: [chips],
      loadingDomains: false,
      error: '加载领域目录失败：登录已失效，请重新登录',
    });
  });
});

describe('loadMyTopics', () => {
  it('replaces the subscriptions, or names the failure', async () => {
    const myTopics = vi.spyOn(cloudApi, 'myTopics').mockResolvedValue([funds]);
    await topicStore.getState().loadMyTopics();
    expect(topicStore.getState().myTopics).toEqual([funds]);

    myTopics.mockRejectedValue('连不上云端服务器，请检查网络后重试');
    await topicStore.getState().loadMyTopics();
    expect(topicStore.getState()).toMatchObject({
      myTopics: [funds],
      error: '加载我的订阅失败：连不上云端服务器，请检查网络后重试',
    });
  });
});

describe('spot loads', () => {
  it('makes no request without subscriptions and empties the list', async () => {
    topicStore.setState({ spots: [spot] });
    const spots = vi.spyOn(cloudApi, 'spots');

    await topicStore.getState().loadMySpots();

    expect(spots).not.toHaveBeenCalled();
    expect(topicStore.getState()).toMatchObject({ spots: [], loadingSpots: false });
  });

  type Store = ReturnType<typeof topicStore.getState>;
  it.each<{ name: string; load: (store: Store) => Promise<void>; query: string }>([
    { name: 'loadMySpots()', load: (s) => s.loadMySpots(), query: 'mine=1&limit=30' },
    { name: 'loadMySpots(100)', load: (s) => s.loadMySpots(100), query: 'mine=1&limit=100' },
    { name: 'loadSpots()', load: (s) => s.loadSpots(), query: 'limit=50' },
    { name: 'loadSpots(domain)', load: (s) => s.loadSpots({ domain: 'tech' }), query: 'domain=tech&limit=50' },
    { name: 'loadSpots(topic, limit)', load: (s) => s.loadSpots({ topic: 'chips', limit: 10 }), query: 'topic=chips&limit=10' },
    {
      name: 'loadSpots(topics, mine)',
      load: (s) => s.loadSpots({ topics: ['chips', 'funds'], mine: true }),
      query: 'topics=chips%2Cfunds&limit=50',
    },
  ])('$name asks for ?$query', async ({ load, query }) => {
    topicStore.setState({ myTopics: [chips] });
    const spots = vi.spyOn(cloudApi, 'spots').mockResolvedValue([spot]);

    await load(topicStore.getState());

    expect(spots).toHaveBeenCalledTimes(1);
    expect(spotsQuery(spots.mock.calls[0]![0])).toBe(query);
    expect(topicStore.getState()).toMatchObject({ spots: [spot], loadingSpots: false });
  });

  it.each(['loadMySpots', 'loadSpots'] as const)('%s keeps the spots and names the failure', async (call) => {
    topicStore.setState({ myTopics: [chips], spots: [spot] });
    const answer = deferred<Spot[]>();
    vi.spyOn(cloudApi, 'spots').mockReturnValue(answer.promise);

    const loading = topicStore.getState()[call]();
    expect(topicStore.getState().loadingSpots).toBe(true);
    answer.reject(new Error('HTTP 500'));
    await loading;

    expect(topicStore.getState()).toMatchObject({ spots: [spot], loadingSpots: false, error: '加载选题失败：HTTP 500' });
  });
});

describe('toggleTopic', () => {
  it('shows a subscription at once, then the names from the reload', async () => {
    const answer = deferred<unknown>();
    const subscribe = vi.spyOn(cloudApi, 'subscribeTopics').mockReturnValue(answer.promise);
    vi.spyOn(cloudApi, 'listDomains').mockResolvedValue([tech]);
    vi.spyOn(cloudApi, 'myTopics').mockResolvedValue([funds, chips]);
    topicStore.setState({ myTopics: [funds], error: '旧的错误' });

    const toggling = topicStore.getState().toggleTopic('chips');
    expect(topicStore.getState()).toMatchObject({
      myTopics: [funds, { code: 'chips', name: 'chips', keywords: [] }],
      submitting: 'chips',
      error: null,
    });
    answer.resolve({ added: ['chips'] });

    await expect(toggling).resolves.toBe(true);
    expect(subscribe).toHaveBeenCalledWith(['chips']);
    expect(topicStore.getState()).toMatchObject({ myTopics: [funds, chips], domains: [tech], submitting: null });
  });

  it('drops an unsubscribed topic at once', async () => {
    const answer = deferred<unknown>();
    const unsubscribe = vi.spyOn(cloudApi, 'unsubscribeTopic').mockReturnValue(answer.promise);
    const subscribe = vi.spyOn(cloudApi, 'subscribeTopics');
    vi.spyOn(cloudApi, 'listDomains').mockResolvedValue([tech]);
    vi.spyOn(cloudApi, 'myTopics').mockResolvedValue([funds]);
    topicStore.setState({ myTopics: [chips, funds] });

    const toggling = topicStore.getState().toggleTopic('chips');
    expect(topicStore.getState().myTopics).toEqual([funds]);
    answer.resolve({ removed: true });

    await expect(toggling).resolves.toBe(true);
    expect(unsubscribe).toHaveBeenCalledWith('chips');
    expect(subscribe).not.toHaveBeenCalled();
  });

  it('puts the subscriptions back and shows the cloud’s own message when refused', async () => {
    const refusal = '当前套餐「免费版」最多订阅 5 个主题，已订阅 5 个。升级会员可解锁更多主题。';
    vi.spyOn(cloudApi, 'subscribeTopics').mockRejectedValue(new Error(refusal));
    const listDomains = vi.spyOn(cloudApi, 'listDomains');
    const before = [funds];
    topicStore.setState({ myTopics: before });

    await expect(topicStore.getState().toggleTopic('chips')).resolves.toBe(false);

    expect(topicStore.getState()).toMatchObject({ myTopics: [funds], error: refusal, submitting: null });
    expect(listDomains).not.toHaveBeenCalled();
  });

  it('undoes only its own change when two changes overlap and both are refused', async () => {
    const phones: Topic = { code: 'phones', name: '手机', keywords: [] };
    const refusals = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    vi.spyOn(cloudApi, 'subscribeTopics')
      .mockReturnValueOnce(refusals[0]!.promise)
      .mockReturnValueOnce(refusals[1]!.promise);
    vi.spyOn(cloudApi, 'unsubscribeTopic').mockReturnValueOnce(refusals[2]!.promise);
    topicStore.setState({ myTopics: [funds, phones] });

    const subscribeChips = topicStore.getState().toggleTopic('chips');
    const subscribeTech = topicStore.getState().toggleTopic('tech-news');
    const dropFunds = topicStore.getState().toggleTopic('funds');
    expect(topicStore.getState().myTopics.map((t) => t.code)).toEqual(['phones', 'chips', 'tech-news']);

    // refused in the order of the clicks: each copy kept at a click holds the changes before it
    refusals[0]!.reject(new Error('HTTP 500'));
    await subscribeChips;
    expect(topicStore.getState().myTopics.map((t) => t.code)).toEqual(['phones', 'tech-news']);
    refusals[1]!.reject(new Error('HTTP 500'));
    await subscribeTech;
    refusals[2]!.reject(new Error('HTTP 500'));
    await dropFunds;

    expect(topicStore.getState().myTopics).toEqual([funds, phones]);
  });

  it('yields yes when the change went through but the reload failed', async () => {
    vi.spyOn(cloudApi, 'unsubscribeTopic').mockResolvedValue({ removed: true });
    vi.spyOn(cloudApi, 'listDomains').mockRejectedValue(new Error('HTTP 502'));
    vi.spyOn(cloudApi, 'myTopics').mockResolvedValue([]);
    topicStore.setState({ myTopics: [chips] });

    await expect(topicStore.getState().toggleTopic('chips')).resolves.toBe(true);

    expect(topicStore.getState()).toMatchObject({ myTopics: [], error: '加载领域目录失败：HTTP 502', submitting: null });
  });

  it('marks only the change started last as submitting', async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    vi.spyOn(cloudApi, 'subscribeTopics').mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    vi.spyOn(cloudApi, 'listDomains').mockResolvedValue([tech]);
    vi.spyOn(cloudApi, 'myTopics').mockResolvedValue([chips, funds]);

    const a = topicStore.getState().toggleTopic('chips');
    const b = topicStore.getState().toggleTopic('funds');
    expect(topicStore.getState().submitting).toBe('funds');
    expect(topicStore.getState().myTopics.map((t) => t.code)).toEqual(['chips', 'funds']);
    first.resolve({});
    second.resolve({});
    await Promise.all([a, b]);
    expect(topicStore.getState()).toMatchObject({ submitting: null, myTopics: [chips, funds] });
  });
});

it('clearError forgets the error', () => {
  topicStore.setState({ error: '加载选题失败：HTTP 500' });
  topicStore.getState().clearError();
  expect(topicStore.getState().error).toBeNull();
});
