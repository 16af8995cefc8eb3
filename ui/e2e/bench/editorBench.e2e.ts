// Editor speed with a 20,000-character Chinese article, in chromium (browser mode) or, when
// WEBDRIVER_PORT is set, in the real window: keystroke to the updated word count (the change
// callback and the page's redraw), the live estimate over the whole text, opening the draft page,
// and the longest main-thread task while an autosave runs. Run by bench/ui/run.sh editor, which
// sets LARK_BENCH; a plain end-to-end run skips it.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import ts from 'typescript';
import { afterAll, beforeAll, describe, it } from 'vitest';

import { longArticle } from '../draftsSupport';
import { outputDir } from '../support';
import { mode, openBenchApp, type BenchApp } from './benchApp';
import { median, p95, ms } from './figures';

// The page side, as function bodies: the same code runs in chromium and in the window.
const estimateSource = ts
  .transpileModule(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/editor/estimateWords.ts'), 'utf8'), {
    compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.None },
  })
  .outputText.replace(/^\s*["']use strict["'];?$/gm, '')
  .replace(/^export /gm, '')
  .replace(/^.*exports.*$/gm, '');

const waitFor = `
  const waitFor = (check) => new Promise((resolve) => {
    if (check()) return resolve(performance.now());
    const mo = new MutationObserver(() => { if (check()) { mo.disconnect(); resolve(performance.now()); } });
    mo.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));`;

const openScript = `${waitFor}
  const [id, runs] = args;
  const times = [];
  for (let i = 0; i < runs; i++) {
    location.hash = '#/drafts';
    await waitFor(() => document.querySelector('.drafts-page'));
    await pause(200);
    const t0 = performance.now();
    location.hash = '#/drafts/' + id;
    await waitFor(() => { const el = document.querySelector('.draft-page .lark-prose'); return el && el.textContent.length > 19000; });
    times.push((await nextFrame()) - t0);
  }
  return times;`;

const caretAtEnd = `
  const el = document.querySelector('.draft-page .lark-prose');
  el.focus();
  const range = document.createRange();
  range.selectNodeContents(el.lastElementChild);
  range.collapse(false);
  getSelection().removeAllRanges();
  getSelection().addRange(range);`;

const keystrokeScript = `${waitFor}${caretAtEnd}
  const [runs] = args;
  const count = () => document.querySelector('.draft-words b').textContent;
  const times = [];
  for (let i = 0; i < runs; i++) {
    const before = count();
    const changed = waitFor(() => count() !== before);
    const t0 = performance.now();
    document.execCommand('insertText', false, '字');
    times.push((await changed) - t0);
    await pause(40);
  }
  return times;`;

const estimateScript = `${estimateSource}
  const [runs] = args;
  const text = document.querySelector('.draft-page .lark-prose').innerText;
  const times = [];
  let words = 0;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    words = estimateWords(text);
    times.push(performance.now() - t0);
  }
  return { times, chars: text.length, words };`;

// What the change callback's arguments cost: the whole markup and the plain text of the document.
const serializeScript = `
  const [runs] = args;
  const editor = document.querySelector('.draft-page .ProseMirror').editor;
  const html = [], text = [];
  for (let i = 0; i < runs; i++) {
    let t0 = performance.now();
    editor.getHTML();
    html.push(performance.now() - t0);
    t0 = performance.now();
    editor.getText({ blockSeparator: '\\n\\n' });
    text.push(performance.now() - t0);
  }
  return { html, text };`;

// The longest gap between messages of a busy loop of message-channel pings over two seconds, with
// one keystroke at the start whose autosave fires 800 ms later (or without it, for the baseline).
const longestTaskScript = `${waitFor}${caretAtEnd}
  const [type] = args;
  const saves = () => document.querySelector('.draft-save').textContent;
  const savedBefore = saves();
  if (type) document.execCommand('insertText', false, '存');
  const longest = await new Promise((resolve) => {
    const ch = new MessageChannel();
    const end = performance.now() + 2000;
    let last = performance.now();
    let max = 0;
    ch.port1.onmessage = () => {
      const now = performance.now();
      max = Math.max(max, now - last);
      last = now;
      if (now < end) ch.port2.postMessage(0); else resolve(max);
    };
    ch.port2.postMessage(0);
  });
  return { longest, saved: saves() !== savedBefore };`;

let app: BenchApp | undefined;
let draftId = '';
const run = <T>(script: string, args: unknown[]) => app!.run<T>(script, args);

beforeAll(async () => {
  if (!process.env.LARK_BENCH) return;
  const content = longArticle(20_000);
  const payload = { title: '两万字长文', content, originalContent: content, importType: 'polish', domainCode: 'growth' };
  app = await openBenchApp();
  draftId = ((await app.invoke('draft_create', { payload })) as { id: string }).id;
}, 120_000);

afterAll(async () => {
  await app?.close();
});

describe.skipIf(!process.env.LARK_BENCH)(`editor with a 20,000-character article (${mode})`, () => {
  it('measures', async () => {
    const open = await run<number[]>(openScript, [draftId, 5]);
    const keys = await run<number[]>(keystrokeScript, [60]);
    const serialize = await run<{ html: number[]; text: number[] }>(serializeScript, [30]);
    const estimate = await run<{ times: number[]; chars: number; words: number }>(estimateScript, [50]);
    const baseline: number[] = [];
    const withSave: number[] = [];
    for (let i = 0; i < 5; i++) {
      baseline.push((await run<{ longest: number }>(longestTaskScript, [false])).longest);
      const r = await run<{ longest: number; saved: boolean }>(longestTaskScript, [true]);
      if (!r.saved) throw new Error('the autosave did not run during the measurement');
      withSave.push(r.longest);
    }
    const rows = [
      ['open the draft page (address change to the drawn article)', ms(median(open)), ms(Math.max(...open))],
      ['keystroke to the updated word count', ms(median(keys.slice(10))), ms(p95(keys.slice(10)))],
      [`estimateWords over the whole text (${estimate.chars} characters)`, ms(median(estimate.times.slice(5))), ms(Math.max(...estimate.times.slice(5)))],
      ['the whole markup (getHTML), part of every change', ms(median(serialize.html.slice(5))), ms(Math.max(...serialize.html.slice(5)))],
      ['the plain text (getText), part of every change', ms(median(serialize.text.slice(5))), ms(Math.max(...serialize.text.slice(5)))],
      ['longest main-thread task, 2 s idle', ms(median(baseline)), ms(Math.max(...baseline))],
      ['longest main-thread task, 2 s with an autosave', ms(median(withSave)), ms(Math.max(...withSave))],
    ];
    const table = [`| ${mode} | median | worst (p95 for keystrokes) |`, '|---|---|---|', ...rows.map((r) => `| ${r.join(' | ')} |`)].join('\n');
    console.log(table);
    writeFileSync(join(outputDir(), `editor-bench-${mode}.md`), `${table}\n`);
  }, 240_000);
});
