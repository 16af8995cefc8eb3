// Test helper: a cloud behind the fake core's relay command, answering by method and path, and a
// core that accepts usage events. Routes may answer later, to catch what shows in the meantime.
import { installFakeCore, withSecretStore, type FakeCore } from '../testing/fakeCore';

export interface CloudAnswer {
  status: number;
  body: unknown;
}

type Route = (body: unknown) => CloudAnswer | Promise<CloudAnswer>;

export interface FakeCloud {
  core: FakeCore;
  /** Answers `method path` (the path with its query) from now on. */
  route(method: string, path: string, answer: Route): void;
  /** The method and path of every cloud call, in order. */
  requests(): string[];
  /** The props of every usage event of that name. */
  events(name: string): unknown[];
}

export const ok = (body: unknown): CloudAnswer => ({ status: 200, body });

export function installFakeCloud(): FakeCloud {
  const core = installFakeCore();
  withSecretStore(core, { 'auth.session.token': 'token-1' });
  const routes = new Map<string, Route>();
  core.on('cloud_http_request', async ({ method, path, body }) => {
    const route = routes.get(`${String(method)} ${String(path)}`);
    if (!route) return { status: 404, body: { detail: `接口不存在：${String(method)} ${String(path)}` } };
    return route(body);
  });
  core.on('track_event', () => null);
  core.on('flush_events', () => 0);
  return {
    core,
    route: (method, path, answer) => void routes.set(`${method} ${path}`, answer),
    requests: () => core.argsOf('cloud_http_request').map(({ method, path }) => `${String(method)} ${String(path)}`),
    events: (name) => core.argsOf('track_event').filter((a) => a.event === name).map((a) => a.props),
  };
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}
