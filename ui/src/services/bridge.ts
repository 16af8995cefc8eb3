// The only place the page talks to the native core: command calls and named events.
//
// In the window, commands go through WebKit's reply-capable script message handler "ipc" as JSON
// text ({"cmd","args"}, answered with the result's JSON text) and the shell delivers events by
// calling window.__larkEmit. In the browser mode, commands are
// `POST /ipc/<name>` answered with {"ok":…} or {"err":"…"}, and events arrive as server-sent
// events on /events. Either way a failed command rejects with the command's error string itself.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface LarkBridge {
  invoke: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
  listen: (event: string, handler: EventHandler) => Unlisten;
}

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
    larkBridge?: LarkBridge;
    __larkEmit?: (event: string, payload: unknown) => void;
  }
}

const listeners = new Map<string, Set<EventHandler>>();

// Calls every handler of the event in the order they were added; one failing handler does not
// keep the event from the others.
function deliver(event: string, payload: unknown): void {
  const handlers = listeners.get(event);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`listener of ${event} failed`, error);
    }
  }
}

function nativeHandler(): ScriptMessageHandler | undefined {
  return window.webkit?.messageHandlers?.ipc;
}

// Browser mode: one event stream for the page, opened with the first listener.
let stream: EventSource | null = null;
let streamOpen: Promise<void> = Promise.resolve();
const streamedEvents = new Set<string>();

function ensureStream(event: string): void {
  if (!stream) {
    const source = new EventSource('/events');
    stream = source;
    streamOpen = new Promise<void>((resolve) => {
      // Resolve on failure too: a command must not wait forever for a stream that never opens.
      const done = () => {
        source.removeEventListener('open', done);
        source.removeEventListener('error', done);
        resolve();
      };
      source.addEventListener('open', done);
      source.addEventListener('error', done);
    });
  }
  if (!streamedEvents.has(event)) {
    streamedEvents.add(event);
    stream.addEventListener(event, (message) => {
      const data = (message as MessageEvent<string>).data;
      let payload: unknown = null;
      try {
        payload = JSON.parse(data);
      } catch {
        console.error(`event ${event} carried invalid JSON`);
        return;
      }
      deliver(event, payload);
    });
  }
}

function errorString(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function invokeOverHttp(name: string, args: Record<string, unknown>): Promise<unknown> {
  // Events of a command must not be emitted before the page's stream is there to receive them.
  await streamOpen;
  let response: Response;
  try {
    response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
      credentials: 'same-origin',
    });
  } catch (error) {
    throw errorString(error);
  }
  if (!response.ok) throw `HTTP ${response.status}`;
  let answer: { ok?: unknown; err?: string };
  try {
    answer = (await response.json()) as { ok?: unknown; err?: string };
  } catch (error) {
    throw `无法读取命令 ${name} 的应答：${errorString(error)}`;
  }
  if (typeof answer.err === 'string') throw answer.err;
  return answer.ok ?? null;
}

/** Calls a core command; resolves with its result, rejects with its error string. */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = nativeHandler();
  if (!ipc) return (await invokeOverHttp(name, args)) as T;
  // JSON text both ways: cheaper for WebKit to carry than an object graph.
  let answer: unknown;
  try {
    answer = await ipc.postMessage(JSON.stringify({ cmd: name, args }));
  } catch (error) {
    throw errorString(error);
  }
  try {
    return JSON.parse(answer as string) as T;
  } catch (error) {
    // A failure is always a text, never a SyntaxError object.
    throw `无法读取命令 ${name} 的应答：${errorString(error)}`;
  }
}

/** Calls `handler` with the payload of every `event` until the returned function is called. */
export function listen(event: string, handler: EventHandler): Unlisten {
  let handlers = listeners.get(event);
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  // A wrapper, so that the same function listening twice is two listeners, each removable.
  const entry: EventHandler = (payload) => handler(payload);
  handlers.add(entry);
  if (!nativeHandler()) ensureStream(event);
  return () => {
    handlers.delete(entry);
  };
}

window.__larkEmit = deliver;
window.larkBridge = { invoke, listen };
