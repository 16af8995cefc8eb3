// The dashboard and the account menu over a fake core: what each shows for the cloud's answers.
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';

import { AuthProvider } from '../services/auth';
import { resetSessionCache } from '../services/cloud';
import { resetRecorder } from '../services/telemetry';
import type { PlanQuota } from '../services/types';
import { installFakeCore, withSecretStore, type FakeCore } from '../testing/fakeCore';
import { initialTopicState, topicStore } from '../topics/topicStore';
import { AccountMenu } from './AccountMenu';
import { DashboardPage } from './DashboardPage';
import { initialPlatformState, platformStore } from './platformStore';

let core: FakeCore;

const quota = (over: Partial<PlanQuota> = {}): PlanQuota => ({
  aiUsed: 3, aiLimit: 20, pushUsed: 1, pushLimit: 3, channelsLimit: 1, ...over,
});
const session = (nickname: string, q = quota()) => ({
  user: { email: 'writer@example.cn', nickname },
  plan: { name: '免费版', quota: q },
});

beforeEach(() => {
  core = installFakeCore();
  resetSessionCache();
  resetRecorder();
  topicStore.setState(initialTopicState);
  platformStore.setState(initialPlatformState, true);
  withSecretStore(core, { 'auth.session.token': 'tok' });
  core.on('track_event', () => null);
  core.on('flush_events', () => 0);
});

function renderAt(element: ReactNode) {
  const router = createMemoryRouter(
    [
      { path: '/', element },
      { path: '/login', element: <p>登录页</p> },
    ],
    { initialEntries: ['/'] },
  );
  return render(
    <AuthProvider>
      <RouterProvider router={router} />
    </AuthProvider>,
  );
}

const rowValue = (label: string) => screen.getByText(label, { selector: 'dt' }).nextElementSibling?.textContent;

describe('DashboardPage', () => {
  it.each([
    ['no limit', -1, '不限'],
    ['a limit of 0', 0, '0'],
    ['a limit of 5', 5, '5'],
  ])('shows the plan and its quota with %s of channels', async (_, channelsLimit, shown) => {
    core.on('cloud_http_request', () => ({ status: 200, body: session('小明', quota({ channelsLimit })) }));
    renderAt(<DashboardPage />);
    expect(rowValue('加载中')).toBe('…');
    await screen.findByText('免费版');
    expect(rowValue('AI 调用')).toBe('3 / 20');
    expect(rowValue('推草稿箱')).toBe('1 / 3');
    expect(rowValue('公众号上限')).toBe(shown);
  });

  it('shows the failure in the "云端" row', async () => {
    core.on('cloud_http_request', () => {
      throw '连不上云端服务器，请检查网络后重试';
    });
    renderAt(<DashboardPage />);
    await screen.findByText('云端');
    expect(rowValue('云端')).toBe('连不上云端服务器，请检查网络后重试');
  });

  it('shows the platform badge and the shortcuts once the platform is known', async () => {
    core.on('cloud_http_request', () => ({ status: 200, body: session('小明') }));
    renderAt(<DashboardPage />);
    act(() => platformStore.setState({ platform: { os: 'macos', mod: '⌘', modName: '⌘', shift: '⇧', alt: '⌥', pathSep: '/', credentialLabel: 'macOS 钥匙串' } }));
    expect(await screen.findByText('macos · ⌘')).toBeTruthy();
    expect(rowValue('保存')).toBe('⌘S');
    expect(rowValue('一键写稿')).toBe('⌘↵');
    expect(rowValue('命令面板')).toBe('⌘K');
  });
});

describe('AccountMenu', () => {
  it.each([
    ['the nickname', 'writer', 'W', 'writer'],
    ['the e-mail when the nickname is empty', '', 'W', 'writer@example.cn'],
    ['a Chinese nickname', '云雀', '云', '云雀'],
  ])('shows %s', async (_, nickname, initial, name) => {
    core.on('cloud_http_request', () => ({ status: 200, body: session(nickname) }));
    renderAt(<AccountMenu />);
    const button = await screen.findByRole('button', { expanded: false });
    expect(button.textContent).toBe(`${initial}${name}`);
  });

  it('opens with e-mail and plan, closes on a press outside, and logs out to the login page', async () => {
    const user = userEvent.setup();
    core.on('cloud_http_request', () => ({ status: 200, body: session('小明') }));
    renderAt(
      <div>
        <p>外面</p>
        <AccountMenu />
      </div>,
    );
    await user.click(await screen.findByRole('button', { name: /小明/ }));
    expect(screen.getByRole('dialog').textContent).toContain('writer@example.cn免费版 · 每日 20 次 AI');
    await user.click(screen.getByText('外面'));
    expect(screen.queryByRole('dialog')).toBeNull();

    await user.click(screen.getByRole('button', { name: /小明/ }));
    await user.click(screen.getByRole('button', { name: '退出登录' }));
    await screen.findByText('登录页');
    expect(core.calls.map((c) => c.cmd).slice(-3)).toEqual(['track_event', 'flush_events', 'delete_secret']);
  });

  it('keeps the session and shows the failure when the token cannot be removed', async () => {
    const user = userEvent.setup();
    core.on('cloud_http_request', () => ({ status: 200, body: session('小明') }));
    core.on('delete_secret', () => {
      throw 'keyring locked';
    });
    renderAt(<AccountMenu />);
    await user.click(await screen.findByRole('button', { name: /小明/ }));
    await user.click(screen.getByRole('button', { name: '退出登录' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('保存登录凭据失败：keyring locked'));
    expect(screen.queryByText('登录页')).toBeNull();
    expect(screen.getByRole('button', { name: /小明/ })).toBeTruthy();
  });
});
