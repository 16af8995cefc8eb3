// The AI call's states against scripted services: every way a call can end, what the author sees
// then, and what is reported to the cloud.
import { describe, expect, it, vi } from 'vitest';

import { aiActions } from './aiActions';
import { createAiFlow, type AiFlowData } from './aiFlow';
import type { AiGrant, AiServices, AiStreamRequest } from './aiServices';

const grant: AiGrant = {
  grantId: 'g-1',
  provider: 'openai',
  endpoint: 'http://127.0.0.1:9/v1/chat/completions',
  model: 'writer',
  keyCipher: 'gAAAA-token',
};

interface Script {
  refuse?: string;
  undecryptable?: string;
}

/** Services whose stream the test drives fragment by fragment. */
function scripted(script: Script = {}) {
  const streams: { request: AiStreamRequest; delta: (f: string) => void; end: () => void; fail: (m: string) => void }[] = [];
  const reports: Record<string, unknown>[] = [];
  const authorize = vi.fn<AiServices['authorize']>(async () => {
    await Promise.resolve();
    if (script.refuse) throw new Error(script.refuse);
    return grant;
  });
  const decryptKey = vi.fn<AiServices['decryptKey']>(async () => {
    await Promise.resolve();
    if (script.undecryptable) throw script.undecryptable;
    return 'sk-plain-key';
  });
  const stream = vi.fn(
    (request: AiStreamRequest, onDelta: (f: string) => void) =>
      new Promise<void>((resolve, reject) => {
        streams.push({ request, delta: onDelta, end: resolve, fail: (m) => reject(new Error(m)) });
      }),
  );
  const services: AiServices = {
    authorize,
    decryptKey,
    stream,
    report: async (r) => {
      reports.push(r);
      await Promise.resolve();
    },
  };
  return { services, authorize, decryptKey, stream, streams, reports };
}

const settle = () => new Promise<void>((r) => setTimeout(r, 0));
const view = (s: AiFlowData) => ({ phase: s.phase, answer: s.answer, error: s.error, failedAt: s.failedAt, busy: s.busy });

type Flow = ReturnType<typeof createAiFlow>;
type Fake = ReturnType<typeof scripted>;

interface Row {
  name: string;
  script?: Script;
  drive: (flow: Flow, fake: Fake) => Promise<void>;
  expected: ReturnType<typeof view>;
  streamed: boolean;
  report: Record<string, unknown> | null;
}

const rows: Row[] = [
  {
    name: 'the whole answer arrives: ready for the author to accept',
    drive: async (_flow, { streams }) => {
      streams[0]!.delta('你');
      streams[0]!.delta('好');
      streams[0]!.end();
      await settle();
    },
    expected: { phase: 'ready', answer: '你好', error: '', failedAt: null, busy: false },
    streamed: true,
    report: { grantId: 'g-1', scene: 'editor.polish', outputTokens: 2, outcome: 'done' },
  },
  {
    name: 'the cloud refuses (daily limit): its own message, nothing else is called',
    script: { refuse: '今日 AI 调用次数已用完（20/20），明天再来或升级套餐' },
    drive: settle,
    expected: { phase: 'failed', answer: '', error: '今日 AI 调用次数已用完（20/20），明天再来或升级套餐', failedAt: 'authorize', busy: false },
    streamed: false,
    report: null,
  },
  {
    name: 'the key cannot be read: the core message; the counted grant is reported',
    script: { undecryptable: '解密失败（检查云端 Fernet 密钥配置）: 密钥不匹配或密文被篡改' },
    drive: settle,
    expected: {
      phase: 'failed',
      answer: '',
      error: '解密失败（检查云端 Fernet 密钥配置）: 密钥不匹配或密文被篡改',
      failedAt: 'decrypt',
      busy: false,
    },
    streamed: false,
    report: { grantId: 'g-1', outputTokens: 0, outcome: 'failed' },
  },
  {
    name: 'the stream breaks midway: the message, and what came stays visible',
    drive: async (_flow, { streams }) => {
      streams[0]!.delta('改好');
      streams[0]!.delta('一半');
      streams[0]!.fail('transfer closed with outstanding read data remaining');
      await settle();
    },
    expected: {
      phase: 'failed',
      answer: '改好一半',
      error: 'transfer closed with outstanding read data remaining',
      failedAt: 'stream',
      busy: false,
    },
    streamed: true,
    report: { outputTokens: 4, outcome: 'failed' },
  },
  {
    name: 'stopped: later fragments are not shown, but are counted in the report',
    drive: async (flow, { streams }) => {
      streams[0]!.delta('一');
      flow.getState().stop();
      streams[0]!.delta('二三');
      streams[0]!.end();
      await settle();
    },
    expected: { phase: 'stopped', answer: '一', error: '', failedAt: null, busy: false },
    streamed: true,
    report: { outputTokens: 3, outcome: 'stopped' },
  },
  {
    name: 'discarded while streaming: back to idle with nothing kept',
    drive: async (flow, { streams }) => {
      streams[0]!.delta('草');
      flow.getState().clear();
      streams[0]!.delta('稿');
      streams[0]!.end();
      await settle();
    },
    expected: { phase: 'idle', answer: '', error: '', failedAt: null, busy: false },
    streamed: true,
    report: { outputTokens: 2, outcome: 'stopped' },
  },
];

describe('one AI call', () => {
  it.each(rows)('$name', async ({ script, drive, expected, streamed, report }) => {
    const fake = scripted(script);
    const flow = createAiFlow(fake.services);
    const started = flow.getState().start({ action: 'polish', input: '这段话写得不太通顺。', target: 'selection' });
    await settle();
    await drive(flow, fake);
    expect(await started).toBe(true);
    await settle();

    expect(view(flow.getState())).toEqual(expected);
    expect(fake.stream).toHaveBeenCalledTimes(streamed ? 1 : 0);
    if (report) expect(fake.reports).toEqual([expect.objectContaining(report)]);
    else expect(fake.reports).toEqual([]);
  });

  it('asks the cloud with the scene and an estimate, and streams with the decrypted key and the prompts', async () => {
    const fake = scripted();
    const flow = createAiFlow(fake.services);
    const started = flow.getState().start({ action: 'condense', input: '原文'.repeat(50), target: 'selection' });
    await settle();
    const [scene, estimate] = fake.authorize.mock.calls[0]!;
    expect(scene).toBe('editor.condense');
    expect(estimate).toBeGreaterThan(100);
    expect(fake.decryptKey).toHaveBeenCalledWith('gAAAA-token');
    expect(fake.streams[0]!.request).toEqual({
      provider: 'openai',
      endpoint: grant.endpoint,
      model: 'writer',
      apiKey: 'sk-plain-key',
      systemPrompt: aiActions.condense.system,
      userPrompt: '原文'.repeat(50),
      maxTokens: expect.any(Number) as number,
    });
    expect(estimate).toBeGreaterThanOrEqual(fake.streams[0]!.request.maxTokens);
    fake.streams[0]!.end();
    await started;
  });

  it('runs one call at a time: a stopped call still blocks the next until its stream has ended', async () => {
    const fake = scripted();
    const flow = createAiFlow(fake.services);
    const first = flow.getState().start({ action: 'polish', input: '一', target: 'selection' });
    await settle();
    expect(await flow.getState().start({ action: 'expand', input: '二', target: 'selection' })).toBe(false);

    flow.getState().stop();
    expect(flow.getState().busy).toBe(true);
    expect(await flow.getState().start({ action: 'expand', input: '二', target: 'selection' })).toBe(false);
    expect(fake.authorize).toHaveBeenCalledTimes(1);

    fake.streams[0]!.end();
    await first;
    expect(flow.getState().busy).toBe(false);
    const second = flow.getState().start({ action: 'expand', input: '二', target: 'selection' });
    await settle();
    expect(flow.getState()).toMatchObject({ phase: 'streaming', action: 'expand', answer: '' });
    fake.streams[1]!.end();
    await second;
  });

  it('a stop while the cloud is still deciding never starts the stream', async () => {
    const fake = scripted();
    const flow = createAiFlow(fake.services);
    const started = flow.getState().start({ action: 'title', input: '文章', target: 'selection' });
    flow.getState().stop();
    await started;
    expect(flow.getState()).toMatchObject({ phase: 'stopped', busy: false });
    expect(fake.decryptKey).not.toHaveBeenCalled();
    expect(fake.stream).not.toHaveBeenCalled();
    expect(fake.reports).toEqual([expect.objectContaining({ outcome: 'stopped', outputTokens: 0 })]);
  });
});
