// The login form over a fake core: Enter submits, the busy state, what is sent, and failures.
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, expect, it } from 'vitest';

import { AuthProvider } from '../services/auth';
import { resetSessionCache } from '../services/cloud';
import { resetRecorder } from '../services/telemetry';
import { installFakeCore, withSecretStore, type FakeCore } from '../testing/fakeCore';
import { LoginPage } from './LoginPage';

let core: FakeCore;
let answer: () => Promise<unknown>;

beforeEach(() => {
  core = installFakeCore();
  resetSessionCache();
  resetRecorder();
  withSecretStore(core);
  core.on('track_event', () => null);
  core.on('cloud_http_request', () => answer());
  answer = () =>
    Promise.resolve({ status: 200, body: { token: 't', user: { email: 'a@b.cn', nickname: '' }, plan: { name: '免费版' } } });
  const router = createMemoryRouter(
    [
      { path: '/login', element: <LoginPage /> },
      { path: '/', element: <p>工作台页</p> },
    ],
    { initialEntries: ['/login'] },
  );
  render(
    <AuthProvider>
      <RouterProvider router={router} />
    </AuthProvider>,
  );
});

it('is labelled for assistive technology: tabs, fields and the submit button', async () => {
  const user = userEvent.setup();
  expect(screen.getByRole('tablist').children).toHaveLength(2);
  expect(screen.getByRole('tab', { name: '登录', selected: true })).toBeTruthy();
  expect(screen.getByLabelText('橡岸账号').getAttribute('autocomplete')).toBe('username');
  expect(screen.getByLabelText('密码').getAttribute('autocomplete')).toBe('current-password');
  expect(screen.queryByLabelText('昵称')).toBeNull();
  await user.click(screen.getByRole('tab', { name: '注册' }));
  expect(screen.getByRole('tab', { name: '注册', selected: true })).toBeTruthy();
  expect(screen.getByLabelText('密码').getAttribute('autocomplete')).toBe('new-password');
  expect(screen.getByLabelText('昵称').getAttribute('maxlength')).toBe('16');
  expect(screen.getByLabelText('邀请码（选填）')).toBeTruthy();
  expect(screen.getByText('注册即赠送免费额度，订阅与配额由云端统一管理')).toBeTruthy();
});

it('submits on Enter with the trimmed e-mail, disables everything while busy, then goes to "/"', async () => {
  const user = userEvent.setup();
  let release: () => void = () => undefined;
  const gate = new Promise<void>((r) => (release = r));
  const first = answer;
  answer = async () => {
    await gate;
    return first();
  };
  await user.type(screen.getByLabelText('橡岸账号'), '  a@b.cn ');
  await user.type(screen.getByLabelText('密码'), ' pw {Enter}');
  const busy = await screen.findByRole('button', { name: '处理中…' });
  expect(busy.hasAttribute('disabled')).toBe(true);
  expect(screen.getByLabelText('橡岸账号').hasAttribute('disabled')).toBe(true);
  expect(screen.getByLabelText('密码').hasAttribute('disabled')).toBe(true);
  release();
  await screen.findByText('工作台页');
  expect(core.argsOf('cloud_http_request')[0]?.body).toEqual({ email: 'a@b.cn', password: ' pw ' });
});

it('sends the registration with the invite code only when one is typed', async () => {
  const user = userEvent.setup();
  await user.click(screen.getByRole('tab', { name: '注册' }));
  await user.type(screen.getByLabelText('橡岸账号'), 'a@b.cn');
  await user.type(screen.getByLabelText('昵称'), ' 小明 ');
  await user.type(screen.getByLabelText('密码'), '12345678');
  await user.type(screen.getByLabelText('邀请码（选填）'), ' LARK ');
  await user.click(screen.getByRole('button', { name: '注册并进入' }));
  await screen.findByText('工作台页');
  expect(core.argsOf('cloud_http_request')[0]?.body).toEqual({
    email: 'a@b.cn',
    password: '12345678',
    nickname: '小明',
    invite_code: 'LARK',
  });
});

it('shows the refusal, keeps the fields and enables the form again', async () => {
  const user = userEvent.setup();
  answer = () => Promise.resolve({ status: 429, body: { detail: '密码错误次数过多，请 15 分钟后再试' } });
  await user.type(screen.getByLabelText('橡岸账号'), 'a@b.cn');
  await user.type(screen.getByLabelText('密码'), 'x');
  await user.click(screen.getByRole('button', { name: '登录' }));
  await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('密码错误次数过多，请 15 分钟后再试'));
  expect(screen.getByLabelText<HTMLInputElement>('密码').value).toBe('x');
  expect(screen.getByRole('button', { name: '登录' }).hasAttribute('disabled')).toBe(false);
});
