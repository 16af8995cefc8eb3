// A loopback AI endpoint that streams an answer, and what the page must see of it.
import http from 'node:http';
import type { AddressInfo } from 'node:net';

/** The fragments the endpoint streams, in order; enough of them to show any reordering. */
export const fragments = ['你', '好', ...Array.from({ length: 40 }, (_, i) => `#${i}`)];

/**
 * An OpenAI-compatible streaming endpoint on 127.0.0.1. Each line goes out in its own write, and
 * the first fragment's three bytes are split across two writes.
 */
export async function startAiServer(): Promise<{ server: http.Server; endpoint: string }> {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      void (async () => {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        const lines = fragments.map((f) => `data: ${JSON.stringify({ choices: [{ delta: { content: f } }] })}\n`);
        lines.push('data: [DONE]\n');
        const first = Buffer.from(lines[0] ?? '');
        const cut = first.indexOf(Buffer.from('你')) + 1;
        res.write(first.subarray(0, cut));
        await new Promise((r) => setTimeout(r, 20));
        res.write(first.subarray(cut));
        for (const line of lines.slice(1)) res.write(line);
        res.end();
      })();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return { server, endpoint: `http://127.0.0.1:${port}/v1/chat/completions` };
}

export function aiArgs(endpoint: string) {
  return { provider: 'openai', endpoint, model: 'test-model', apiKey: 'sk-test', userPrompt: '你好' };
}

/** What a page listener must have seen: every fragment in order, then one done with null. */
export const expectedEvents: [string, unknown][] = [...fragments.map((f): [string, unknown] => ['ai://delta', f]), ['ai://done', null]];

/** Commands of the round trip with their expected outcome. */
export const roundTrips: [string, Record<string, unknown>, unknown][] = [
  ['no_such_command', {}, { err: 'Command no_such_command not found' }],
  ['App_Paths', {}, { err: 'Command App_Paths not found' }],
];

/** The built-in cloud base of the program under test, as its build was configured (CTest passes it). */
const builtCloudBase = process.env.LARK_BUILT_CLOUD_BASE ?? 'https://127.0.0.1';

export const fullPolicy =
  `default-src 'self'; connect-src 'self' https://cloud.larkwell.studio ${builtCloudBase} ` +
  "https://api.weixin.qq.com http://127.0.0.1:* ws://127.0.0.1:*; style-src 'self' 'unsafe-inline'; " +
  "script-src 'self'; img-src 'self' data: blob: https:; font-src 'self' data:";
