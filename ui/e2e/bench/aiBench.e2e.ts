// How soon the first streamed AI fragment is on screen, in chromium (browser mode) or, when
// WEBDRIVER_PORT is set, in the real window: from the page's receipt of the first "ai://delta"
// event to the fragment in the page (DOM) and to the end of the frame that draws it. Two cases:
// polishing a sentence of a 20,000-character article (the preview card) and "一键写稿" into an
// empty draft (the editor). The real lark-cloud and the loopback AI stand-in answer every call.
// Run by bench/ui/run.sh ai, which sets LARK_BENCH; a plain end-to-end run skips it.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, it } from 'vitest';

import { selectTextScript, startAiStandin, type AiStandin } from '../aiStandin';
import { longArticle } from '../draftsSupport';
import { freshUser, outputDir } from '../support';
import { until } from '../supportWindow';
import { mode, openBenchApp, type BenchApp } from './benchApp';
import { median, ms } from './figures';

const RUNS = 15;
const FIRST_TOKEN_MS = Number(process.env.LARK_BENCH_FIRST_TOKEN_MS ?? 300);
const SENTENCE = '数据和案例是长文的骨骼，没有它们，观点就只能漂浮在空中，难以让人信服。';

// The page side, as one async function body: the same code runs in chromium and in the window.
// The bench's own listener is added before the flow's, so it stamps the event before any of the
// interface's work on it.
const measureScript = `
  const [kind, sentence] = args;
  const stamps = { event: 0, dom: 0, frame: 0, action: 0, card: 0 };
  const afterFrame = (then) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => then(performance.now());
    ch.port2.postMessage(0);
  });
  // The preview card itself: from the press to the frame that first shows it.
  const cardShown = new Promise((resolve) => {
    if (kind === 'write') return resolve();
    const mo = new MutationObserver(() => {
      if (!document.querySelector('.ai-card')) return;
      mo.disconnect();
      afterFrame((t) => { stamps.card = t; resolve(); });
    });
    mo.observe(document.body, { childList: true, subtree: true });
  });
  const stop = window.larkBridge.listen('ai://delta', () => { if (!stamps.event) stamps.event = performance.now(); });
  const target = () => kind === 'write'
    ? document.querySelector('.draft-page .lark-prose')
    : document.querySelector('[data-testid="ai-preview-text"]');
  const drawn = new Promise((resolve) => {
    const shown = () => { const el = target(); return !!el && el.textContent.trim() !== '' && el.textContent !== '…'; };
    const mo = new MutationObserver(() => {
      if (!stamps.event || stamps.dom || !shown()) return;
      stamps.dom = performance.now();
      mo.disconnect();
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => { stamps.frame = performance.now(); resolve(); };
        ch.port2.postMessage(0);
      });
    });
    mo.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  stamps.action = performance.now();
  if (kind === 'write') {
    document.querySelector('.ai-btn-write').click();
  } else {
    (function () { ${selectTextScript} }).apply(null, [sentence]);
    await new Promise((r) => setTimeout(r, 150));
    stamps.action = performance.now();
    [...document.querySelectorAll('.ai-bar .ai-btn')].find((b) => b.textContent === '润色').click();
  }
  await drawn;
  await cardShown;
  stop();
  return { dom: stamps.dom - stamps.event, frame: stamps.frame - stamps.event, card: stamps.card - stamps.action };`;

// Waits until the call has ended and the flow is idle again (the preview discarded).
const settleScript = `
  const [kind] = args;
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 400; i++) {
    const discard = [...document.querySelectorAll('.ai-card .ai-btn')].find((b) => b.textContent === '放弃');
    if (kind !== 'write' && discard) { discard.click(); await pause(50); continue; }
    const busy = document.querySelector('.ai-card') || [...document.querySelectorAll('.ai-bar .ai-btn')].some((b) => b.disabled);
    // A second apart, as an author works: each run starts on a page that has drawn the last one.
    if (!busy) { await pause(1000); return true; }
    await pause(50);
  }
  return false;`;

let work = '';
let standin: AiStandin | undefined;
let app: BenchApp | undefined;
const run = <T>(script: string, args: unknown[]) => app!.run<T>(script, args);

beforeAll(async () => {
  if (!process.env.LARK_BENCH) return;
  work = mkdtempSync(join(tmpdir(), 'lark-bench-ai-'));
  standin = await startAiStandin(work);
  // The first fragment 300 ms after the request, as a real model's first token comes (by then the
  // preview's own frame is drawn), then one every 10 ms.
  await standin.script([], { fragmentChars: 4, delayMs: 10, firstDelayMs: FIRST_TOKEN_MS });
  // The invitation code lifts the day's AI calls to 50: enough for both cases.
  app = await openBenchApp({
    cloudArgs: standin.cloudArgs,
    env: { LARK_FERNET_KEY: standin.fernetKey },
    user: { ...freshUser('测速'), inviteCode: 'LARK2026' },
  });
}, 120_000);

afterAll(async () => {
  await app?.close();
  await standin?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openDraft(content: string): Promise<void> {
  const { id } = (await app!.invoke('draft_create', { payload: { title: '测速稿', content } })) as { id: string };
  // By way of the list, so that the wait below cannot see the previous draft's editor.
  await app!.open('/drafts');
  await until('the drafts page', () => run<boolean>(`return !!document.querySelector('.drafts-page');`, []));
  await app!.open(`/drafts/${id}`);
  await until('the editor', () =>
    run<boolean>(`return !!document.querySelector('.draft-page .lark-prose[contenteditable="true"]') && !!document.querySelector('.ai-btn-write');`, []),
  );
}

describe.skipIf(!process.env.LARK_BENCH)(`first AI fragment on screen (${mode})`, () => {
  it('measures', async () => {
    const cases = { polish: { dom: [] as number[], frame: [] as number[] }, write: { dom: [] as number[], frame: [] as number[] } };
    const cards: number[] = [];
    await openDraft(longArticle(20_000));
    for (let i = 0; i < RUNS; i++) {
      const r = await run<{ dom: number; frame: number; card: number }>(measureScript, ['polish', SENTENCE]);
      cards.push(r.card);
      cases.polish.dom.push(r.dom);
      cases.polish.frame.push(r.frame);
      if (!(await run<boolean>(settleScript, ['polish']))) throw new Error('the polish call did not end');
    }
    for (let i = 0; i < RUNS; i++) {
      await openDraft('');
      const r = await run<{ dom: number; frame: number }>(measureScript, ['write', '']);
      cases.write.dom.push(r.dom);
      cases.write.frame.push(r.frame);
      if (!(await run<boolean>(settleScript, ['write']))) throw new Error('the write call did not end');
    }
    const rows = [
      ['polish, 20,000-character article: event → fragment in the preview', cases.polish.dom],
      ['polish, 20,000-character article: event → end of the frame that draws it', cases.polish.frame],
      ['polish, 20,000-character article: press → frame that shows the preview card', cards],
      ['一键写稿: event → fragment in the editor', cases.write.dom],
      ['一键写稿: event → end of the frame that draws it', cases.write.frame],
    ] as const;
    const table = [
      `| ${mode}, ${RUNS} runs, first token after ${FIRST_TOKEN_MS} ms | median | worst |`,
      '|---|---|---|',
      ...rows.map(([label, xs]) => `| ${label} | ${ms(median(xs))} | ${ms(Math.max(...xs))} |`),
    ].join('\n');
    console.log(table);
    writeFileSync(join(outputDir(), `ai-bench-${mode}.md`), `${table}\n`);
  }, 300_000);
});
