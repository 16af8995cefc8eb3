// The cloud client: every cloud call goes through the core's relay command with the session
// token read from the secret store, and every refusal becomes one message text.
import { callCommand } from './command';
import { errorText } from './errors';
import { flushEvents, recordEvent } from './telemetry';
import type { CloudResponse, Domain, Plan, RegisterForm, Session, Spot, SpotQuery, Topic } from './types';

export const SESSION_TOKEN_KEY = 'auth.session.token';

// The token cache for the life of the page: undefined until first read, null when known absent.
let cachedToken: string | null | undefined;

/** The session token, read from the secret store once; a failed read counts as no token. */
export async function getSessionToken(): Promise<string | null> {
  if (cachedToken !== undefined) return cachedToken;
  let token: string | null;
  try {
    const stored = await callCommand<string | null>('get_secret', { key: SESSION_TOKEN_KEY });
    token = typeof stored === 'string' && stored !== '' ? stored : null;
  } catch {
    token = null;
  }
  // A write that finished while the read was in flight wins.
  if (cachedToken === undefined) cachedToken = token;
  return cachedToken;
}

/**
 * Stores the token, or deletes it when none is given. On failure rejects with
 * "保存登录凭据失败：…" and keeps the cache as it was.
 */
export async function setSessionToken(token: string | null | undefined): Promise<void> {
  const next = token ? token : null;
  try {
    if (next !== null) await callCommand('store_secret', { key: SESSION_TOKEN_KEY, value: next });
    else await callCommand('delete_secret', { key: SESSION_TOKEN_KEY });
  } catch (failure) {
    throw new Error(`保存登录凭据失败：${errorText(failure)}`);
  }
  cachedToken = next;
}

/** Forgets the cached token without touching the store: later calls go without one. */
export function forgetSessionToken(): void {
  cachedToken = null;
}

/** Back to "not yet read", as at the start of the page (tests start each case here). */
export function resetSessionCache(): void {
  cachedToken = undefined;
}

/** The message a refusal carries: `detail` text, the first `detail` entry's msg（loc）, or `message`. */
export function refusalMessage(body: unknown): string {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return '';
  const { detail, message } = body as { detail?: unknown; message?: unknown };
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) {
    const first: unknown = detail[0];
    if (first === null || typeof first !== 'object') return '';
    const { msg, loc } = first as { msg?: unknown; loc?: unknown };
    if (typeof msg !== 'string' || msg === '') return '';
    const place = Array.isArray(loc) ? loc.map((part) => String(part)).join('.') : '';
    return `${msg}（${place}）`;
  }
  if (typeof message === 'string') return message;
  return '';
}

/**
 * One cloud call through the relay. Resolves with the body when the status is below 400; otherwise
 * rejects with the cloud's message, or "HTTP <status>" when it gives none. A 401 also forgets the
 * cached token for the rest of the run (the stored one stays). A failure of the relay itself (no
 * network, a time-out) passes through unchanged.
 */
export async function cloudRequest<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
  withToken = true,
  timeoutSecs = 30,
): Promise<T> {
  const token = withToken ? await getSessionToken() : null;
  const response = await callCommand<CloudResponse<T>>('cloud_http_request', {
    method,
    path,
    token: token ?? undefined,
    body,
    timeoutSecs,
  });
  if (response.status < 400) return response.body;
  if (response.status === 401) forgetSessionToken();
  const message = refusalMessage(response.body);
  throw new Error(message !== '' ? message : `HTTP ${response.status}`);
}

/** The query text of the spot feed, members in a fixed order; topics win over mine. */
export function spotsQuery(query: SpotQuery = {}): string {
  const params = new URLSearchParams();
  if (query.domain) params.append('domain', query.domain);
  if (query.topic) params.append('topic', query.topic);
  if (query.topics && query.topics.length > 0) params.append('topics', query.topics.join(','));
  else if (query.mine) params.append('mine', '1');
  if (query.limit) params.append('limit', String(query.limit));
  return params.toString();
}

const trimmedOrNull = (value: string | undefined) => {
  const text = value?.trim() ?? '';
  return text === '' ? null : text;
};

// Keeps the token of a login or registration (none deletes the stored one), then records the event.
async function startSession(session: Session, event: 'login' | 'register'): Promise<Session> {
  await setSessionToken(session.token);
  recordEvent(event, { channel: 'cloud' });
  return session;
}

/** The cloud operations; pages call these and never build a path themselves. */
export const cloudApi = {
  login: async (email: string, password: string) =>
    startSession(await cloudRequest<Session>('POST', '/api/v1/auth/login', { email, password }, false, 12), 'login'),
  register: async (form: RegisterForm) => {
    const body = {
      email: form.email.trim(),
      password: form.password,
      nickname: form.nickname.trim(),
      invite_code: trimmedOrNull(form.inviteCode),
    };
    return startSession(await cloudRequest<Session>('POST', '/api/v1/auth/register', body, false, 12), 'register');
  },
  /**
   * The session of the stored token, or null without one (no call then). Any failure, a refusal
   * or no network, deletes the stored token and yields null, even if that deletion fails.
   */
  verify: async (): Promise<Session | null> => {
    if (!(await getSessionToken())) return null;
    try {
      return await cloudRequest<Session>('GET', '/api/v1/auth/me', undefined, true, 12);
    } catch {
      await setSessionToken(null).catch(() => undefined);
      return null;
    }
  },
  /** Records the logout, flushes the events while the token still exists, then deletes it. */
  logout: async (): Promise<void> => {
    recordEvent('logout');
    await flushEvents();
    await setSessionToken(null);
  },
  me: () => cloudRequest<Session>('GET', '/api/v1/auth/me'),
  authorizeAi: (scene: string, estTokens: number) =>
    cloudRequest('POST', '/api/v1/ai/authorize', { scene, estTokens }),
  reportAi: (report: unknown) => cloudRequest('POST', '/api/v1/ai/report', report),
  listDomains: () => cloudRequest<Domain[]>('GET', '/api/v1/domains'),
  listTopics: (domain?: string) =>
    cloudRequest<Topic[]>('GET', domain ? `/api/v1/topics?domain=${encodeURIComponent(domain)}` : '/api/v1/topics'),
  myTopics: () => cloudRequest<Topic[]>('GET', '/api/v1/me/topics'),
  subscribeTopics: (codes: string[]) => cloudRequest('POST', '/api/v1/me/topics', { topic_codes: codes }),
  unsubscribeTopic: (code: string) => cloudRequest('DELETE', `/api/v1/me/topics/${encodeURIComponent(code)}`),
  listSources: () => cloudRequest('GET', '/api/v1/sources'),
  spots: (query?: SpotQuery) => cloudRequest<Spot[]>('GET', `/api/v1/spots?${spotsQuery(query)}`),
  plans: () => cloudRequest<Plan[]>('GET', '/api/v1/plans'),
  usage: (month?: string) => cloudRequest('GET', month ? `/api/v1/usage?month=${month}` : '/api/v1/usage'),
  publishHistory: () => cloudRequest('GET', '/api/v1/publish/history'),
  decryptKey: (keyCipher: string) => callCommand<string>('decrypt_ai_key', { keyCipher }),
};
