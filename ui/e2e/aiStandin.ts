// The AI provider of the end-to-end tests: the loopback stand-in (tests/ai), a fresh provider key
// and Fernet key, and the cloud's AI configuration naming them. The program gets the same Fernet
// key (LARK_FERNET_KEY), as scripts/run gives it, so it can read the key the cloud enciphers.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

export interface StandinRequest {
  path: string;
  authorization: string;
  body: { model?: string; max_tokens?: number; messages?: { role: string; content: string }[] };
  outcome: 'streamed' | '401' | 'cut';
}

export interface AiStandin {
  endpoint: string;
  /** The provider key the cloud holds and enciphers for the client. */
  apiKey: string;
  fernetKey: string;
  /** The cloud's command-line options that configure this provider. */
  cloudArgs: string[];
  requests(): Promise<StandinRequest[]>;
  /** Queues answers, one per request. */
  script(answers: string[], pacing?: { fragmentChars?: number; delayMs?: number; firstDelayMs?: number }): Promise<void>;
  /** The next request fails: refused with 401, or cut after `after` fragments. */
  fail(mode: '401' | 'cut', after?: number): Promise<void>;
  reset(): Promise<void>;
  stop(): Promise<void>;
}

function standinPath(): string {
  const program = process.env.LARK_PROGRAM ?? '';
  return process.env.LARK_AI_STANDIN ?? resolve(dirname(program), '../tests/ai/ai-standin');
}

/** The stand-in on a free port, accepting only a fresh key; the configuration written into `dir`. */
export async function startAiStandin(dir: string): Promise<AiStandin> {
  const apiKey = `sk-e2e-${randomBytes(12).toString('hex')}`;
  const fernetKey = randomBytes(32).toString('base64url') + '=';
  const child: ChildProcess = spawn(standinPath(), ['--port', '0', '--key', apiKey, '--delay-ms', '10'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const base = await new Promise<string>((done, fail) => {
    let seen = '';
    child.stdout!.on('data', (chunk: Buffer) => {
      seen += chunk.toString();
      const address = /listening on (\S+)/.exec(seen)?.[1];
      if (address) done(address);
    });
    child.on('error', fail);
    child.on('exit', (code) => fail(new Error(`ai-standin ended (${code})`)));
  });
  const endpoint = `${base}/v1/chat/completions`;
  const config = join(dir, 'ai.json');
  writeFileSync(config, JSON.stringify({ provider: 'openai', endpoint, model: 'standin-writer', apiKey, fernetKey }), { mode: 0o600 });
  const post = async (path: string, body: unknown) => {
    const res = await fetch(`${base}${path}`, { method: 'POST', body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
  };
  return {
    endpoint,
    apiKey,
    fernetKey,
    cloudArgs: ['--ai-config', config],
    requests: async () => (await (await fetch(`${base}/__standin/requests`)).json()) as StandinRequest[],
    script: (answers, pacing = {}) => post('/__standin/script', { answers, ...pacing }),
    fail: (mode, after = 0) => post('/__standin/fail', { mode, after }),
    reset: () => post('/__standin/reset', {}),
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

/** Asks the cloud directly, with the user's token. */
export async function cloudGet<T>(base: string, token: string, path: string): Promise<T> {
  const res = await fetch(`${base}${path}`, { headers: { Authorization: `Bearer ${token}` } });
  return (await res.json()) as T;
}

/** Uses up the user's AI calls of the day, as many authorisations elsewhere would. */
export async function useUpAiCalls(base: string, token: string): Promise<void> {
  for (;;) {
    const res = await fetch(`${base}/api/v1/ai/authorize`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ scene: 'elsewhere', estTokens: 10 }),
    });
    if (res.status === 403) return;
    if (!res.ok) throw new Error(`authorize: ${res.status} ${await res.text()}`);
  }
}

/** Subscribes the user to the first topic of the catalogue that has spots. */
export async function subscribeSomeTopic(base: string, token: string): Promise<void> {
  const topics = await cloudGet<{ code: string }[]>(base, token, '/api/v1/topics');
  for (const { code } of topics) {
    const spots = await cloudGet<unknown[]>(base, token, `/api/v1/spots?topic=${encodeURIComponent(code)}&limit=1`);
    if (spots.length === 0) continue;
    const res = await fetch(`${base}/api/v1/me/topics`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ topic_codes: [code] }),
    });
    if (!res.ok) throw new Error(`subscribe: ${res.status}`);
    return;
  }
  throw new Error('no topic with spots in the catalogue');
}

/**
 * Page script (a function body, the text as `arguments[0]`): selects the first occurrence of the
 * text in the draft's body, as a mouse drag would; the editor takes it from the browser.
 */
export const selectTextScript = `
  const wanted = arguments[0];
  const root = document.querySelector('.draft-page .lark-prose');
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.textContent.indexOf(wanted);
    if (at < 0) continue;
    root.focus();
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + wanted.length);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    return true;
  }
  throw new Error('not in the draft: ' + wanted);`;
