// The inspector and the word-level comparison with a 20,000-character Chinese article, in chromium
// (browser mode) or, when WEBDRIVER_PORT is set, in the real window: from the end of the typing
// pause to the drawn report; whether an inspection ever starts while keys are still coming; the
// keystroke itself with the panel present; the comparison from its start to the drawn marks. Run by
// bench/ui/run.sh assist, which sets LARK_BENCH; a plain end-to-end run skips it.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, it } from 'vitest';

import { longArticle } from '../draftsSupport';
import { outputDir } from '../support';
import { inWindow, mode, openBenchApp, type BenchApp } from './benchApp';
import { median, p95, ms } from './figures';

const helpers = `
  const waitFor = (check) => new Promise((resolve) => {
    if (check()) return resolve(performance.now());
    const mo = new MutationObserver(() => { if (check()) { mo.disconnect(); resolve(performance.now()); } });
    mo.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  });
  const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const caretAtEnd = () => {
    const el = document.querySelector('.draft-page .lark-prose[contenteditable="true"]');
    el.focus();
    const range = document.createRange();
    range.selectNodeContents(el.lastElementChild);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  };
  const lastStart = (name) => performance.getEntriesByName(name, 'mark').at(-1)?.startTime ?? NaN;
  // Resolves as soon as the page has set one more mark of this name than \`seen\`.
  const markAfter = (name, seen) => new Promise((resolve) => {
    const done = () => performance.getEntriesByName(name, 'mark').length > seen;
    if (done()) return resolve();
    const po = new PerformanceObserver(() => { if (done()) { po.disconnect(); resolve(); } });
    po.observe({ entryTypes: ['mark'] });
  });`;

const openScript = `${helpers}
  const [id] = args;
  location.hash = '#/drafts';
  await waitFor(() => document.querySelector('.drafts-page'));
  location.hash = '#/drafts/' + id;
  await waitFor(() => document.querySelector('.insp-score'));
  await pause(300);
  return document.querySelector('.draft-page .lark-prose').textContent.length;`;

// One key, then the pause: from the moment the pause ends (the inspection starts) to the frame
// that shows its report.
const inspectScript = `${helpers}${'caretAtEnd();'}
  const [runs] = args;
  const panel = () => document.querySelector('.insp');
  const total = [], text = [], core = [], draw = [];
  for (let i = 0; i < runs; i++) {
    const before = panel().dataset.inspected;
    document.execCommand('insertText', false, i % 2 ? '。' : '字');
    await waitFor(() => panel().dataset.inspected !== before);
    const drawn = await nextFrame();
    const [start, sent, answered] = ['inspect:start', 'inspect:sent', 'inspect:answered'].map(lastStart);
    total.push(drawn - start);
    text.push(sent - start);
    core.push(answered - sent);
    draw.push(drawn - answered);
    await pause(50);
  }
  return { total, text, core, draw };`;

// A burst of keys 60 ms apart (shorter than the pause): no inspection may start inside it; each
// key's time to the updated word count is measured with the panel on the page.
const burstScript = `${helpers}${'caretAtEnd();'}
  const [keys] = args;
  const count = () => document.querySelector('.draft-words b').textContent;
  const started = performance.getEntriesByName('inspect:start', 'mark').length;
  const times = [];
  for (let i = 0; i < keys; i++) {
    const before = count();
    const changed = waitFor(() => count() !== before);
    const t0 = performance.now();
    document.execCommand('insertText', false, '写');
    times.push((await changed) - t0);
    await pause(60);
  }
  const during = performance.getEntriesByName('inspect:start', 'mark').length - started;
  await pause(800);
  const after = performance.getEntriesByName('inspect:start', 'mark').length - started - during;
  return { times, during, after };`;

// The comparison: opened on the article and then brought up to date after typing; from its start
// to the frame that shows the marks.
const compareScript = `${helpers}
  const [runs] = args;
  const button = () => [...document.querySelectorAll('button')].find((b) => b.textContent === '⇄ 原文对比');
  const summary = () => document.querySelector('.cmp-summary')?.textContent ?? '';
  const open = [], view = [];
  for (let i = 0; i < runs; i++) {
    if (document.querySelector('.cmp-summary')) { button().click(); await waitFor(() => !document.querySelector('.cmp-summary')); }
    await pause(100);
    const marks = performance.getEntriesByName('compare:drawn', 'mark').length;
    const t0 = performance.now();
    button().click();
    await waitFor(() => summary().startsWith('删') && performance.getEntriesByName('compare:drawn', 'mark').length > marks);
    const drawn = await nextFrame();
    open.push(drawn - lastStart('compare:start'));
    view.push(drawn - t0);
    await pause(100);
  }
  const typed = [], diff = [], marked = [];
  caretAtEnd();
  for (let i = 0; i < runs; i++) {
    const marks = performance.getEntriesByName('compare:drawn', 'mark').length;
    document.execCommand('insertText', false, '新');
    await markAfter('compare:drawn', marks);
    typed.push((await nextFrame()) - lastStart('compare:start'));
    diff.push(lastStart('compare:diffed') - lastStart('compare:start'));
    marked.push(lastStart('compare:marked') - lastStart('compare:diffed'));
    await pause(50);
  }
  return { open, view, typed, diff, marked, summary: summary() };`;

// The same on a draft polished throughout: every paragraph changed.
const polishedScript = `${helpers}
  const [id, runs] = args;
  location.hash = '#/drafts';
  await waitFor(() => document.querySelector('.drafts-page'));
  location.hash = '#/drafts/' + id;
  await waitFor(() => document.querySelector('.insp-score'));
  const marks = performance.getEntriesByName('compare:drawn', 'mark').length;
  [...document.querySelectorAll('button')].find((b) => b.textContent === '⇄ 原文对比').click();
  await markAfter('compare:drawn', marks);
  const opened = lastStart('compare:diffed') - lastStart('compare:start');
  const diff = [];
  caretAtEnd();
  for (let i = 0; i < runs; i++) {
    const seen = performance.getEntriesByName('compare:drawn', 'mark').length;
    document.execCommand('insertText', false, '新');
    await markAfter('compare:drawn', seen);
    diff.push(lastStart('compare:diffed') - lastStart('compare:start'));
    await pause(50);
  }
  return { opened, diff, summary: document.querySelector('.cmp-summary').textContent };`;

/** The article as imported, after an edit in every fifth paragraph, and after one in every paragraph. */
function articles(): { imported: string; edited: string; polished: string } {
  const imported = longArticle(20_000);
  const edited = imported
    .split('</p>')
    .map((p, i) => (i % 5 === 2 ? p.replace('作者', '写作的人').replace('。', '，这一点尤其重要。') : p))
    .join('</p>');
  const polished = imported
    .split('</p>')
    .map((p) => p.replace('作者', '写作的人').replace('。', '，这一点尤其重要。'))
    .join('</p>');
  return { imported, edited, polished };
}

let app: BenchApp | undefined;
let draftId = '';
let polishedId = '';
const run = <T>(script: string, args: unknown[]) => app!.run<T>(script, args);

beforeAll(async () => {
  if (!process.env.LARK_BENCH) return;
  const { imported, edited, polished } = articles();
  const payload = { title: '两万字长文', content: edited, originalContent: imported, importType: 'polish', domainCode: 'growth' };
  const polishedPayload = { ...payload, title: '通篇润色', content: polished };
  app = await openBenchApp();
  draftId = ((await app.invoke('draft_create', { payload })) as { id: string }).id;
  polishedId = ((await app.invoke('draft_create', { payload: polishedPayload })) as { id: string }).id;
}, 120_000);

afterAll(async () => {
  await app?.close();
});

describe.skipIf(!process.env.LARK_BENCH)(`inspector and comparison with a 20,000-character article (${mode})`, () => {
  it('measures', async () => {
    const chars = await run<number>(openScript, [draftId]);
    const inspect = await run<{ total: number[]; text: number[]; core: number[]; draw: number[] }>(inspectScript, [20]);
    const burst = await run<{ times: number[]; during: number; after: number }>(burstScript, [40]);
    if (burst.during !== 0 || burst.after !== 1) throw new Error(`inspections during the burst: ${burst.during}, after it: ${burst.after}`);
    const compare = await run<{ open: number[]; view: number[]; typed: number[]; diff: number[]; marked: number[]; summary: string }>(compareScript, [inWindow ? 8 : 20]);
    const polished = await run<{ opened: number; diff: number[]; summary: string }>(polishedScript, [polishedId, 10]);
    const rows = [
      [`pause to the drawn report (${chars} characters)`, ms(median(inspect.total.slice(3))), ms(p95(inspect.total.slice(3)))],
      ['… the document read as Markdown', ms(median(inspect.text.slice(3))), ms(p95(inspect.text.slice(3)))],
      ['… inspect_article through the bridge', ms(median(inspect.core.slice(3))), ms(p95(inspect.core.slice(3)))],
      ['… the panel drawn (to the next frame)', ms(median(inspect.draw.slice(3))), ms(p95(inspect.draw.slice(3)))],
      ['keystroke to the updated word count, panel on the page', ms(median(burst.times.slice(5))), ms(p95(burst.times.slice(5)))],
      ['inspections started during 40 keys 60 ms apart / after them', `${burst.during} / ${burst.after}`, ''],
      [`word comparison on opening, to the drawn marks (${compare.summary})`, ms(median(compare.open.slice(1))), ms(p95(compare.open.slice(1)))],
      ['the whole compare view from the click (the editor made anew with the article)', ms(median(compare.view.slice(1))), ms(p95(compare.view.slice(1)))],
      ['word comparison after a keystroke, to the drawn marks', ms(median(compare.typed.slice(1))), ms(p95(compare.typed.slice(1)))],
      ['… the word diff itself (blocks read, segmented, compared)', ms(median(compare.diff.slice(1))), ms(p95(compare.diff.slice(1)))],
      ['… the added words marked in the editor (its decorations replaced)', ms(median(compare.marked.slice(1))), ms(p95(compare.marked.slice(1)))],
      [`the word diff of a draft polished throughout (${polished.summary}), on opening`, ms(polished.opened), ''],
      ['… after a keystroke', ms(median(polished.diff.slice(1))), ms(p95(polished.diff.slice(1)))],
    ];
    const table = [`| ${mode} | median | p95 |`, '|---|---|---|', ...rows.map((r) => `| ${r.join(' | ')} |`)].join('\n');
    console.log(table);
    writeFileSync(join(outputDir(), `assist-bench-${mode}.md`), `${table}\n`);
  }, 240_000);
});
