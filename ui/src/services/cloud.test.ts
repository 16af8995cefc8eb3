// The cloud client over a fake core: message extraction, statuses, the token cache and its 401
// rule, the operations' wire shapes, and the session steps (login, verify, logout).
import { beforeEach, describe, expect, it } from 'vitest';

import { installFakeCore, withSecretStore, type FakeCore } from '../testing/fakeCore';
import { cloudApi, cloudRequest, resetSessionCache, getSessionToken, refusalMessage, setSessionToken, spotsQuery } from './cloud';
import { errorText } from './errors';
import { resetRecorder } from './telemetry';

const KEY = 'auth.session.token';
let core: FakeCore;

beforeEach(() => {
  core = installFakeCore();
  resetSessionCache();
  resetRecorder();
  core.on('track_event', () => null);
  core.on('flush_events', () => 0);
});

const failureOf = (promise: Promise<unknown>) => promise.then(() => 'resolved', errorText);

describe('errorText', () => {
  it.each([
    ['an error object gives its message', new Error('网络断了'), '网络断了'],
    ['a command failure string stays as it is', 'open db: disk full', 'open db: disk full'],
    ['an object with a message', { message: '失败' }, '失败'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
    ['a plain object becomes its JSON', { a: 1 }, '{"a":1}'],
  ])('%s', (_, failure, text) => expect(errorText(failure)).toBe(text));
});

describe('refusal message and status', () => {
  it.each([
    ['detail text', 400, { detail: '邮箱或密码错误' }, '邮箱或密码错误'],
    ['detail list with msg and two loc entries', 422, { detail: [{ msg: '邮箱格式不正确', loc: ['body', 'email'] }] }, '邮箱格式不正确（body.email）'],
    ['numeric loc entries are joined as text', 422, { detail: [{ msg: '不是文本', loc: ['body', 'topic_codes', 1] }, { msg: '第二条' }] }, '不是文本（body.topic_codes.1）'],
    ['msg without loc leaves the parentheses empty', 422, { detail: [{ msg: '缺少字段' }] }, '缺少字段（）'],
    ['first entry without msg', 422, { detail: [{ loc: ['body'] }, { msg: '第二条' }] }, 'HTTP 422'],
    ['empty msg', 422, { detail: [{ msg: '', loc: ['body'] }] }, 'HTTP 422'],
    ['empty detail list', 422, { detail: [] }, 'HTTP 422'],
    ['message when there is no detail', 500, { message: '服务器内部错误' }, '服务器内部错误'],
    ['detail wins over message', 409, { detail: '该邮箱已注册，请直接登录', message: 'x' }, '该邮箱已注册，请直接登录'],
    ['neither detail nor message', 404, { error: 'x' }, 'HTTP 404'],
    ['empty body', 502, null, 'HTTP 502'],
    ['a body that is a list', 400, [{ detail: 'x' }], 'HTTP 400'],
    ['a body that is text', 503, 'Service Unavailable', 'HTTP 503'],
    ['status 400 is a failure', 400, {}, 'HTTP 400'],
    ['status 401 with its detail', 401, { detail: '登录已失效，请重新登录' }, '登录已失效，请重新登录'],
  ])('%s', async (_, status, body, text) => {
    core.on('cloud_http_request', () => ({ status, body }));
    expect(await failureOf(cloudRequest('GET', '/api/v1/x', undefined, false))).toBe(text);
  });

  it('status 399 is a success and yields the body', async () => {
    core.on('cloud_http_request', () => ({ status: 399, body: { detail: 'not an error' } }));
    await expect(cloudRequest('GET', '/api/v1/x', undefined, false)).resolves.toEqual({ detail: 'not an error' });
  });

  it('passes the relay failure through unchanged', async () => {
    core.on('cloud_http_request', () => {
      throw '连不上云端服务器，请检查网络后重试';
    });
    await expect(cloudRequest('GET', '/api/v1/domains')).rejects.toBe('连不上云端服务器，请检查网络后重试');
  });

  it('gives empty text for bodies without a message', () => {
    expect([undefined, 3, 'x', [], { detail: 5 }].map(refusalMessage)).toEqual(['', '', '', '', '']);
  });
});

describe('the token cache', () => {
  it('reads the store once and keeps the token for later calls', async () => {
    withSecretStore(core, { [KEY]: 'tok-1' });
    await expect(getSessionToken()).resolves.toBe('tok-1');
    await expect(getSessionToken()).resolves.toBe('tok-1');
    expect(core.argsOf('get_secret')).toEqual([{ key: KEY }]);
  });

  it.each([
    ['nothing stored', () => null],
    ['an empty token', () => ''],
    ['a failing store', () => { throw 'keyring init failed: locked'; }],
  ])('counts %s as no token, remembered', async (_, answer) => {
    core.on('get_secret', answer);
    await expect(getSessionToken()).resolves.toBeNull();
    await expect(getSessionToken()).resolves.toBeNull();
    expect(core.argsOf('get_secret')).toHaveLength(1);
  });

  it('writes and deletes through the store and caches what it wrote', async () => {
    const secrets = withSecretStore(core);
    await setSessionToken('tok-2');
    expect(secrets.get(KEY)).toBe('tok-2');
    await expect(getSessionToken()).resolves.toBe('tok-2');
    await setSessionToken(null);
    expect(secrets.has(KEY)).toBe(false);
    await expect(getSessionToken()).resolves.toBeNull();
    expect(core.argsOf('get_secret')).toEqual([]);
  });

  it('keeps the previous value when the store refuses a write', async () => {
    withSecretStore(core, { [KEY]: 'old' });
    await getSessionToken();
    core.on('store_secret', () => {
      throw 'keyring init failed: no bus';
    });
    expect(await failureOf(setSessionToken('new'))).toBe('保存登录凭据失败：keyring init failed: no bus');
    await expect(getSessionToken()).resolves.toBe('old');
  });

  it('after a 401 later calls go without a token while the stored one stays', async () => {
    const secrets = withSecretStore(core, { [KEY]: 'tok-3' });
    let status = 401;
    core.on('cloud_http_request', () => ({ status, body: { detail: '登录已失效，请重新登录' } }));
    await expect(cloudApi.listDomains()).rejects.toThrow('登录已失效，请重新登录');
    status = 200;
    await cloudApi.listDomains();
    expect(core.argsOf('cloud_http_request').map((a) => a.token)).toEqual(['tok-3', undefined]);
    expect(secrets.get(KEY)).toBe('tok-3');
  });

  it('a 403 keeps the token', async () => {
    withSecretStore(core, { [KEY]: 'tok-4' });
    core.on('cloud_http_request', () => ({ status: 403, body: { detail: '当前套餐最多订阅 5 个主题' } }));
    await expect(cloudApi.myTopics()).rejects.toThrow();
    await expect(getSessionToken()).resolves.toBe('tok-4');
  });
});

describe('the spots query', () => {
  it.each([
    ['no members', {}, ''],
    ['domain and topic in order', { topic: 'ai', domain: 'tech' }, 'domain=tech&topic=ai'],
    ['empty domain and topic are left out', { domain: '', topic: '' }, ''],
    ['topics win over mine, commas encoded', { topics: ['a', 'b'], mine: true }, 'topics=a%2Cb'],
    ['mine when topics is empty', { topics: [], mine: true }, 'mine=1'],
    ['mine false', { mine: false }, ''],
    ['limit 0 is left out', { domain: 'tech', limit: 0 }, 'domain=tech'],
    ['everything', { domain: '科技', topic: 'a b', mine: true, limit: 30 }, 'domain=%E7%A7%91%E6%8A%80&topic=a+b&mine=1&limit=30'],
  ])('%s', (_, query, text) => expect(spotsQuery(query)).toBe(text));

  it('keeps the question mark when the query is empty', async () => {
    withSecretStore(core);
    core.on('cloud_http_request', () => ({ status: 200, body: [] }));
    await cloudApi.spots();
    await cloudApi.spots({ topics: ['a', 'b'], mine: true, limit: 5 });
    expect(core.argsOf('cloud_http_request').map((a) => a.path)).toEqual([
      '/api/v1/spots?',
      '/api/v1/spots?topics=a%2Cb&limit=5',
    ]);
  });
});

describe('the operations', () => {
  it('send method, path, token, body and time-out as the table says', async () => {
    withSecretStore(core, { [KEY]: 't' });
    core.on('cloud_http_request', () => ({ status: 200, body: { token: 'n', user: {}, plan: {} } }));
    core.on('decrypt_ai_key', ({ keyCipher }) => `key:${String(keyCipher)}`);
    await cloudApi.me();
    await cloudApi.listTopics('科技/ai');
    await cloudApi.listTopics();
    await cloudApi.subscribeTopics(['a']);
    await cloudApi.unsubscribeTopic('a/b c');
    await cloudApi.usage('2026-12');
    await cloudApi.usage();
    await cloudApi.authorizeAi('draft', 1200);
    await cloudApi.register({ email: ' a@b.cn ', password: ' pw ', nickname: ' 小明 ', inviteCode: '  ' });
    await expect(cloudApi.decryptKey('gAAA')).resolves.toBe('key:gAAA');
    expect(core.argsOf('cloud_http_request')).toEqual([
      { method: 'GET', path: '/api/v1/auth/me', token: 't', timeoutSecs: 30 },
      { method: 'GET', path: '/api/v1/topics?domain=%E7%A7%91%E6%8A%80%2Fai', token: 't', timeoutSecs: 30 },
      { method: 'GET', path: '/api/v1/topics', token: 't', timeoutSecs: 30 },
      { method: 'POST', path: '/api/v1/me/topics', token: 't', body: { topic_codes: ['a'] }, timeoutSecs: 30 },
      { method: 'DELETE', path: '/api/v1/me/topics/a%2Fb%20c', token: 't', timeoutSecs: 30 },
      { method: 'GET', path: '/api/v1/usage?month=2026-12', token: 't', timeoutSecs: 30 },
      { method: 'GET', path: '/api/v1/usage', token: 't', timeoutSecs: 30 },
      { method: 'POST', path: '/api/v1/ai/authorize', token: 't', body: { scene: 'draft', estTokens: 1200 }, timeoutSecs: 30 },
      {
        method: 'POST',
        path: '/api/v1/auth/register',
        body: { email: 'a@b.cn', password: ' pw ', nickname: '小明', invite_code: null },
        timeoutSecs: 12,
      },
    ]);
  });
});

describe('session steps', () => {
  it('login stores the token, records the event and yields the whole response', async () => {
    const secrets = withSecretStore(core);
    const session = { token: 'tok', user: { email: 'a@b.cn', nickname: '' }, plan: { name: '免费版' } };
    core.on('cloud_http_request', () => ({ status: 200, body: session }));
    await expect(cloudApi.login('a@b.cn', 'pw')).resolves.toEqual(session);
    expect(core.argsOf('cloud_http_request')).toEqual([
      { method: 'POST', path: '/api/v1/auth/login', body: { email: 'a@b.cn', password: 'pw' }, timeoutSecs: 12 },
    ]);
    expect(secrets.get(KEY)).toBe('tok');
    expect(core.argsOf('track_event')).toEqual([{ event: 'login', props: { channel: 'cloud' } }]);
  });

  it('login fails as a whole when the token cannot be stored, and records nothing', async () => {
    withSecretStore(core);
    core.on('store_secret', () => {
      throw 'no storage access';
    });
    core.on('cloud_http_request', () => ({ status: 200, body: { token: 'tok' } }));
    expect(await failureOf(cloudApi.login('a@b.cn', 'pw'))).toBe('保存登录凭据失败：no storage access');
    expect(core.argsOf('track_event')).toEqual([]);
  });

  it('verify makes no call without a token', async () => {
    withSecretStore(core);
    await expect(cloudApi.verify()).resolves.toBeNull();
    expect(core.argsOf('cloud_http_request')).toEqual([]);
  });

  it.each([
    ['a 401', () => ({ status: 401, body: { detail: '登录已失效，请重新登录' } })],
    ['no network', () => { throw '连不上云端服务器，请检查网络后重试'; }],
  ])('verify deletes the stored token on %s', async (_, answer) => {
    const secrets = withSecretStore(core, { [KEY]: 'stale' });
    core.on('cloud_http_request', answer);
    await expect(cloudApi.verify()).resolves.toBeNull();
    expect(secrets.has(KEY)).toBe(false);
    expect(core.argsOf('cloud_http_request')[0]).toMatchObject({ token: 'stale', timeoutSecs: 12 });
  });

  it('verify ends signed out even when the deletion fails', async () => {
    withSecretStore(core, { [KEY]: 'stale' });
    core.on('delete_secret', () => {
      throw 'locked';
    });
    core.on('cloud_http_request', () => ({ status: 401, body: {} }));
    await expect(cloudApi.verify()).resolves.toBeNull();
  });

  it('logout records, flushes with the token, then deletes it', async () => {
    const secrets = withSecretStore(core, { [KEY]: 'tok' });
    await cloudApi.logout();
    expect(core.calls.map((c) => c.cmd)).toEqual(['track_event', 'get_secret', 'flush_events', 'delete_secret']);
    expect(core.argsOf('flush_events')).toEqual([{ token: 'tok' }]);
    expect(core.argsOf('track_event')).toEqual([{ event: 'logout', props: {} }]);
    expect(secrets.has(KEY)).toBe(false);
  });
});
