// The loopback stand-in of the WeChat endpoints (built beside the program in tests/publish), for the
// publishing tests in chromium and in the window, and a picture for them to upload.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

export interface Standin {
  /** http://127.0.0.1:PORT, the value for LARK_WECHAT_BASE. */
  base: string;
  get<T>(path: string): Promise<T>;
  post(path: string, body?: unknown): Promise<void>;
  stop(): Promise<void>;
}

export interface StandinRequest {
  endpoint: string;
  errcode?: number;
  url?: string;
  mediaId?: string;
}

export interface StandinDraft {
  article: { title: string; content: string; thumb_media_id: string };
}

// The stand-in built beside the program, unless named in the environment.
function standinPath(): string {
  const program = process.env.LARK_PROGRAM ?? '';
  return process.env.LARK_WECHAT_STANDIN ?? resolve(dirname(program), '../tests/publish/wechat-standin');
}

export function startStandin(): Promise<Standin> {
  return new Promise((done, fail) => {
    const child: ChildProcess = spawn(standinPath(), ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    const onExit = (code: number | null) => fail(new Error(`wechat-standin ended (${code})`));
    child.on('error', fail);
    child.once('exit', onExit);
    child.stdout!.on('data', (chunk: Buffer) => {
      seen += chunk.toString();
      const base = /listening on (\S+)/.exec(seen)?.[1];
      if (!base) return;
      child.off('exit', onExit);
      done({
        base,
        get: async <T>(path: string) => (await (await fetch(`${base}${path}`)).json()) as T,
        post: async (path, body = {}) => {
          const res = await fetch(`${base}${path}`, { method: 'POST', body: JSON.stringify(body) });
          if (!res.ok) throw new Error(`stand-in ${path}: ${res.status}`);
        },
        stop: async () => {
          if (child.exitCode !== null || child.signalCode !== null) return;
          const ended = new Promise((r) => child.once('exit', r));
          child.kill('SIGTERM');
          await ended;
        },
      });
    });
  });
}

/**
 * The body of a function, run in the page, that draws a 640 × 300 PNG and returns it as a data
 * address: a real picture of some size for the upload and the cover.
 */
export const drawPicture = `
  const canvas = document.createElement('canvas');
  canvas.width = 640;
  canvas.height = 300;
  const g = canvas.getContext('2d');
  const fill = g.createLinearGradient(0, 0, 640, 300);
  fill.addColorStop(0, '#1f7a5c');
  fill.addColorStop(1, '#a5e4ee');
  g.fillStyle = fill;
  g.fillRect(0, 0, 640, 300);
  g.fillStyle = '#ffffff';
  g.font = '56px sans-serif';
  g.fillText('春日 · 读书', 60, 170);
  return canvas.toDataURL('image/png');`;

/** The article of the publishing tests, with one picture in the body. */
export const publishArticle = (picture: string) =>
  [
    '<h2>一、缘起</h2>',
    `<p class="lead">春天的第一篇读书笔记，参考了<a href="https://example.com/notes">这份笔记</a>。</p>`,
    `<p><img src="${picture}" alt="插图"></p>`,
    '<blockquote><p>读书不是为了雄辩和驳斥，而是为了思考和权衡。</p></blockquote>',
    '<ul><li><p>第一条</p><ul><li><p>细分</p></li></ul></li></ul>',
    '<pre><code>line one\n  line two</code></pre>',
  ].join('');

/** Whether `text` is anywhere in the store of the data directory `appData`, its log included. */
export function storeHolds(appData: string, text: string): boolean {
  return ['lark.db', 'lark.db-wal'].some((name) => {
    const file = join(appData, name);
    return existsSync(file) && readFileSync(file).includes(text);
  });
}
