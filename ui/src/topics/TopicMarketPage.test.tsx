import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { resetSessionCache } from '../services/cloud';
import { resetRecorder } from '../services/telemetry';
import type { Domain, Topic } from '../services/types';
import { deferred, installFakeCloud, ok, type CloudAnswer, type FakeCloud } from './fakeCloud';
import { TopicMarketPage } from './TopicMarketPage';
import { initialTopicState, topicStore } from './topicStore';

const t = (code: string, name: string): Topic => ({ code, name });
const tech: Domain = {
  code: 'tech',
  name: '科技',
  description: '互联网与硬件',
  icon: '💻',
  topic_count: 3,
  top_topics: [t('chips', '芯片'), t('phones', '手机'), t('ai', 'AI 大模型')],
};
// lists 5 of its 12 topics
const finance: Domain = {
  code: 'finance',
  name: '财经',
  description: '股票、基金与宏观',
  icon: '📈',
  topic_count: 12,
  top_topics: [t('stocks', '股市'), t('funds', '基金'), t('macro', '宏观'), t('bonds', '债券'), t('gold', '黄金')],
};

let cloud: FakeCloud;
let mine: Topic[];

beforeEach(() => {
  topicStore.setState(initialTopicState);
  resetSessionCache();
  resetRecorder();
  cloud = installFakeCloud();
  mine = [];
  cloud.route('GET', '/api/v1/domains', () => ok([tech, finance]));
  cloud.route('GET', '/api/v1/me/topics', () => ok(mine));
});

afterEach(() => resetRecorder());

const card = (name: string) => screen.getByRole('article', { name });

describe('domain cards', () => {
  it('tell how many topics they list and open one at a time', async () => {
    const user = userEvent.setup();
    render(<TopicMarketPage />);

    expect(await within(await screen.findByRole('article', { name: '财经' })).findByText('12 个主题 · 已显示前 5 个')).toBeTruthy();
    expect(within(card('科技')).getByText('3 个主题')).toBeTruthy();
    expect(screen.getByText('2 个领域 · 已订阅 0 个主题')).toBeTruthy();

    await user.click(within(card('科技')).getByRole('button', { name: '浏览主题' }));
    expect(within(card('科技')).getByRole('button', { name: '芯片' })).toBeTruthy();
    expect(within(card('科技')).getByRole('button', { name: '收起' })).toBeTruthy();

    // opening the second card shuts the first
    await user.click(within(card('财经')).getByRole('button', { expanded: false }));
    expect(within(card('科技')).queryByRole('button', { name: '芯片' })).toBeNull();
    expect(within(card('财经')).getAllByRole('button', { pressed: false })).toHaveLength(5);

    // Escape shuts it again and leaves the focus on its head
    within(card('财经')).getByRole('button', { name: '股市' }).focus();
    await user.keyboard('{Escape}');
    expect(screen.queryAllByRole('button', { pressed: false })).toEqual([screen.getByRole('button', { name: '只看已订阅' })]);
    expect(document.activeElement).toBe(within(card('财经')).getByRole('button', { expanded: false }));
  });

  it('shows a subscription at once, then counts it and records it', async () => {
    const user = userEvent.setup();
    const answer = deferred<CloudAnswer>();
    cloud.route('POST', '/api/v1/me/topics', () => answer.promise);
    render(<TopicMarketPage />);
    await user.click(await within(await screen.findByRole('article', { name: '科技' })).findByRole('button', { name: '浏览主题' }));

    await user.click(screen.getByRole('button', { name: '芯片' }));
    const chip = within(card('科技')).getByRole('button', { name: '…' });
    expect(chip).toHaveProperty('disabled', true);
    expect(screen.getByText('2 个领域 · 已订阅 1 个主题')).toBeTruthy();

    mine = [{ ...t('chips', '芯片'), keywords: ['半导体'] }];
    answer.resolve(ok({ added: ['chips'], topics: mine }));
    const subscribed = await screen.findByRole('button', { name: '芯片 ✓' });
    expect(subscribed.getAttribute('title')).toBe('取消订阅');
    expect(within(card('科技')).getByText('已订阅 1')).toBeTruthy();
    expect(within(card('科技')).getByRole('button', { name: '收起' })).toBeTruthy();
    expect(screen.getByText(/^已订阅 1 个主题，写稿时会优先推荐这些主题的选题。 超出套餐上限/)).toBeTruthy();
    expect(cloud.events('topic_subscribe')).toEqual([{ code: 'chips' }]);

    // unsubscribing records nothing
    cloud.route('DELETE', '/api/v1/me/topics/chips', () => ok({ removed: true, topics: [] }));
    mine = [];
    await user.click(subscribed);
    expect(await screen.findByRole('button', { name: '芯片' })).toBeTruthy();
    expect(cloud.events('topic_subscribe')).toHaveLength(1);
    expect(screen.queryByText(/写稿时会优先推荐/)).toBeNull();
  });

  it('takes a refused subscription back and shows the cloud’s message until closed', async () => {
    const user = userEvent.setup();
    const refusal = '当前套餐「免费版」最多订阅 5 个主题，已订阅 5 个。升级会员可解锁更多主题。';
    cloud.route('POST', '/api/v1/me/topics', () => ({ status: 403, body: { detail: refusal } }));
    render(<TopicMarketPage />);
    await user.click(await within(await screen.findByRole('article', { name: '科技' })).findByRole('button', { name: '浏览主题' }));

    await user.click(screen.getByRole('button', { name: '芯片' }));

    expect((await screen.findByRole('alert')).textContent).toContain(refusal);
    expect(screen.getByRole('button', { name: '芯片' }).getAttribute('title')).toBe('订阅这个主题');
    expect(cloud.events('topic_subscribe')).toEqual([]);
    await user.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('filters and states', () => {
  it('narrows by search and by the subscribed-only switch', async () => {
    const user = userEvent.setup();
    render(<TopicMarketPage />);
    await screen.findByRole('article', { name: '科技' });

    await user.type(screen.getByRole('searchbox'), '黄金');
    expect(screen.getAllByRole('article').map((a) => a.getAttribute('aria-label'))).toEqual(['财经']);
    await user.clear(screen.getByRole('searchbox'));
    await user.type(screen.getByRole('searchbox'), '  Ai ');
    expect(screen.getAllByRole('article').map((a) => a.getAttribute('aria-label'))).toEqual(['科技']);
    await user.clear(screen.getByRole('searchbox'));

    // no subscriptions: the switch empties the grid and names the empty search
    await user.click(screen.getByRole('button', { name: '只看已订阅' }));
    expect(screen.queryAllByRole('article')).toEqual([]);
    expect(screen.getByText('没有匹配「」的领域')).toBeTruthy();
    expect(screen.getByRole('button', { name: '只看已订阅' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('tells an empty catalogue from a failed load', async () => {
    cloud.route('GET', '/api/v1/domains', () => ok([]));
    const { unmount } = render(<TopicMarketPage />);
    expect(screen.getByText('载入领域目录…')).toBeTruthy();
    expect(await screen.findByText('还没有领域数据')).toBeTruthy();
    unmount();

    cloud.route('GET', '/api/v1/domains', () => ({ status: 500, body: { detail: '服务器内部错误，请稍后重试' } }));
    render(<TopicMarketPage />);
    expect((await screen.findByRole('alert')).textContent).toContain('加载领域目录失败：服务器内部错误，请稍后重试');
    expect(screen.queryByText('还没有领域数据')).toBeNull();

    // "刷新" loads again and the alert goes with the new load
    cloud.route('GET', '/api/v1/domains', () => ok([tech]));
    await userEvent.click(screen.getByRole('button', { name: '刷新' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(screen.getByRole('article', { name: '科技' })).toBeTruthy();
  });
});
