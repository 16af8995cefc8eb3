import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useParams } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { draftStore, initialDraftState } from '../drafts/draftStore';
import { resetSessionCache } from '../services/cloud';
import { resetRecorder } from '../services/telemetry';
import type { Spot, Topic } from '../services/types';
import { installFakeCloud, ok, type FakeCloud } from './fakeCloud';
import { SpotPoolPage } from './SpotPoolPage';
import { initialTopicState, topicStore } from './topicStore';

const chips: Topic = { code: 'chips', name: '芯片', keywords: [] };
const phones: Topic = { code: 'phones', name: '手机', keywords: [] };

const full: Spot = {
  id: 'spot-1',
  title: '国产芯片迎来新突破',
  summary: '摘'.repeat(130),
  url: 'https://news.example.cn/chips/1',
  sourceName: '科技日报',
  publishedAt: '2026-03-07T12:00:00+00:00',
  score: 92.5,
  topicCodes: ['chips', 'ai'],
  domainCode: 'tech',
};
// no url, summary or publishing date
const bare: Spot = {
  id: 'spot-2',
  title: '折叠屏手机销量观察',
  summary: '',
  url: '',
  sourceName: '手机圈',
  publishedAt: '',
  score: 71,
  topicCodes: ['phones'],
  domainCode: 'tech',
};

let cloud: FakeCloud;
let mine: Topic[];

function DraftMarker() {
  return <p>草稿页 {useParams().id}</p>;
}

function renderPool() {
  return render(
    <MemoryRouter initialEntries={['/spots']}>
      <Routes>
        <Route path="/spots" element={<SpotPoolPage />} />
        <Route path="/topics" element={<p>市场页</p>} />
        <Route path="/drafts/:id" element={<DraftMarker />} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  topicStore.setState(initialTopicState);
  draftStore.setState(initialDraftState);
  resetSessionCache();
  resetRecorder();
  cloud = installFakeCloud();
  mine = [chips, phones];
  cloud.route('GET', '/api/v1/domains', () => ok([]));
  cloud.route('GET', '/api/v1/me/topics', () => ok(mine));
  cloud.route('GET', '/api/v1/spots?mine=1&limit=30', () => ok([full, bare]));
  cloud.core.on('draft_list', () => []);
});

afterEach(() => {
  resetRecorder();
  vi.restoreAllMocks();
});

const card = (title: string) => screen.getByRole('article', { name: title });

describe('without subscriptions', () => {
  it('asks for no spots and points to the market', async () => {
    mine = [];
    renderPool();
    const button = await screen.findByRole('button', { name: '去领域市场 →' });
    expect(screen.getByText('还没有订阅任何主题')).toBeTruthy();
    expect(cloud.requests().some((request) => request.includes('/spots'))).toBe(false);

    await userEvent.click(button);
    expect(screen.getByText('市场页')).toBeTruthy();
  });
});

describe('spot cards', () => {
  it('show what the spot has and nothing it lacks', async () => {
    renderPool();
    // a first visit waits for the subscriptions rather than claiming there are none
    expect(screen.getByText('载入订阅…')).toBeTruthy();
    expect(screen.queryByText('还没有订阅任何主题')).toBeNull();
    const rich = await screen.findByRole('article', { name: full.title });

    expect(within(rich).getByTitle('综合分').textContent).toBe('92.5');
    expect(within(rich).getByText('摘'.repeat(120))).toBeTruthy();
    expect(within(rich).getByText('2026/3/7')).toBeTruthy();
    // tags by subscribed name, or by code
    expect(within(rich).getByText('芯片', { selector: '.spot-tag' })).toBeTruthy();
    expect(within(rich).getByText('ai', { selector: '.spot-tag' })).toBeTruthy();
    const link = within(rich).getByRole('link', { name: '原文 ↗' });
    expect(link.getAttribute('href')).toBe(full.url);
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toContain('noreferrer');

    const plain = card(bare.title);
    expect(plain.querySelector('.spot-summary, .spot-date')).toBeNull();
    expect(within(plain).queryByRole('link')).toBeNull();
    expect(within(plain).getByText('手机圈')).toBeTruthy();

    expect(screen.getByText('2 条选题')).toBeTruthy();
    expect(screen.getByText('来自你订阅的 2 个主题')).toBeTruthy();
  });

  it('narrow to a chosen topic and widen again', async () => {
    const user = userEvent.setup();
    renderPool();
    await screen.findByRole('article', { name: full.title });
    const chipsRow = screen.getByRole('group', { name: '按主题筛选' });
    const titles = () => screen.getAllByRole('article').map((a) => a.getAttribute('aria-label'));

    await user.click(within(chipsRow).getByRole('button', { name: '手机' }));
    expect(titles()).toEqual([bare.title]);
    // the narrowing is a filter of the loaded list: no new request
    expect(cloud.requests().filter((r) => r.includes('/spots'))).toHaveLength(1);

    await user.click(within(chipsRow).getByRole('button', { name: '手机' }));
    expect(titles()).toEqual([full.title, bare.title]);
    await user.click(within(chipsRow).getByRole('button', { name: '芯片' }));
    expect(titles()).toEqual([full.title]);
    await user.click(within(chipsRow).getByRole('button', { name: '全部我的' }));
    expect(titles()).toEqual([full.title, bare.title]);
  });
});

describe('写成草稿', () => {
  it('creates the draft from the spot, records it and opens it', async () => {
    cloud.core.on('draft_create', () => ({ id: 'draft-9', title: bare.title }));
    renderPool();
    await screen.findByRole('article', { name: bare.title });

    await userEvent.click(within(card(bare.title)).getByRole('button', { name: '写成草稿' }));

    expect(await screen.findByText('草稿页 draft-9')).toBeTruthy();
    // a spot without a link gives no importSource
    expect(cloud.core.argsOf('draft_create')).toEqual([
      { payload: { title: bare.title, content: '', importType: 'spot', domainCode: 'tech', spotId: 'spot-2' } },
    ]);
    expect(cloud.events('spot_to_draft')).toEqual([{ spotId: 'spot-2', domain: 'tech' }]);
  });

  it('says why a draft could not be made and stays', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    let fail!: (message: string) => void;
    cloud.core.on('draft_create', () => new Promise((_, reject) => (fail = reject)));
    renderPool();
    await screen.findByRole('article', { name: full.title });

    await userEvent.click(within(card(full.title)).getByRole('button', { name: '写成草稿' }));
    const busy = within(card(full.title)).getByRole('button', { name: '创建中…' });
    expect(busy).toHaveProperty('disabled', true);
    expect(cloud.core.argsOf('draft_create')[0]).toMatchObject({ payload: { importSource: full.url } });
    fail('open db: disk I/O error');

    await waitFor(() => expect(alert).toHaveBeenCalledWith('创建草稿失败：open db: disk I/O error'));
    expect(within(card(full.title)).getByRole('button', { name: '写成草稿' })).toBeTruthy();
    expect(cloud.events('spot_to_draft')).toEqual([]);
  });
});
