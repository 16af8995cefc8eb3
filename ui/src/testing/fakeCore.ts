// The one seam of the unit tests: the window's script message handler, answering commands the way
// the core does (the result's JSON text, or a rejection whose message is the error string).
type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeCore {
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Answers `cmd` with the handler's value; a thrown string becomes the command's error. */
  on(cmd: string, handler: Handler): void;
  /** The arguments of every call of `cmd`, in order. */
  argsOf(cmd: string): Record<string, unknown>[];
}

export function installFakeCore(): FakeCore {
  const handlers = new Map<string, Handler>();
  const calls: FakeCore['calls'] = [];
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: async (message: unknown) => {
          const { cmd, args } = JSON.parse(message as string) as { cmd: string; args: Record<string, unknown> };
          calls.push({ cmd, args });
          await Promise.resolve();
          const handler = handlers.get(cmd);
          if (!handler) throw new Error(`Command ${cmd} not found`);
          try {
            return JSON.stringify((await handler(args)) ?? null);
          } catch (failure) {
            throw new Error(String(failure));
          }
        },
      },
    },
  };
  return {
    calls,
    on: (cmd, handler) => handlers.set(cmd, handler),
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

/** A secret store in memory behind get_secret, store_secret and delete_secret. */
export function withSecretStore(core: FakeCore, initial: Record<string, string> = {}): Map<string, string> {
  const secrets = new Map(Object.entries(initial));
  core.on('get_secret', ({ key }) => secrets.get(String(key)) ?? null);
  core.on('store_secret', ({ key, value }) => void secrets.set(String(key), String(value)));
  core.on('delete_secret', ({ key }) => void secrets.delete(String(key)));
  return secrets;
}
