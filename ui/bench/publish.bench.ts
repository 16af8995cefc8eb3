// The article converter in Debian's chromium: a 20,000-character article with ten images, as the
// publish page converts it for the preview, the copy and the push. Prints the median of 20 runs.
//
//   cd ui && node_modules/.bin/vitest run --config bench/vitest.bench.config.ts bench/publish.bench.ts
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from 'rolldown';
import { expect, it } from 'vitest';

import { launchBrowser } from '../e2e/support';

// The converter alone, bundled as a script that sets window.convertArticle.
async function converterScript(): Promise<string> {
  const entry = fileURLToPath(new URL('../src/publish/wechatHtml.ts', import.meta.url));
  const out = await build({
    input: entry,
    write: false,
    output: { format: 'iife', name: 'larkConverter' },
  });
  const code = out.output[0].code;
  return `${code}\nwindow.convertArticle = larkConverter.toWechatArticle;`;
}

// Paragraphs of Chinese prose with headings, a quote, a list, a code block, links and ten images.
function article(): string {
  const sentence = '春天来得比往年早一些，河边的柳树已经抽出新芽，读书的人也多了起来。';
  const parts: string[] = [];
  let chars = 0;
  let images = 0;
  for (let i = 0; chars < 20_000; i += 1) {
    if (i % 12 === 0) parts.push(`<h2>第${i / 12 + 1}节</h2>`);
    const text = sentence.repeat(3);
    parts.push(`<p>${text}参见<a href="https://example.com/${i % 7}">资料</a>。</p>`);
    chars += text.length + 4;
    if (i % 9 === 0 && images < 10) {
      parts.push(`<p><img src="https://img.example.com/${images}.png" alt="图${images}"></p>`);
      images += 1;
    }
    if (i % 15 === 0) parts.push('<blockquote><p>引文一段。</p></blockquote><ul><li><p>要点</p><ul><li><p>细节</p></li></ul></li></ul>');
    if (i % 20 === 0) parts.push('<pre><code>function f() {\n  return 1;\n}</code></pre>');
  }
  return parts.join('');
}

it('converts a 20,000-character article with ten images', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lark-bench-'));
  const context = await launchBrowser(dir);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.setContent('<!doctype html><html><body></body></html>');
    await page.addScriptTag({ content: await converterScript() });
    const source = article();
    const times = await page.evaluate((html) => {
      const convert = (window as unknown as { convertArticle: (s: string) => { html: string } }).convertArticle;
      const runs: number[] = [];
      for (let i = 0; i < 23; i += 1) {
        const start = performance.now();
        convert(html);
        runs.push(performance.now() - start);
      }
      return runs.slice(3).sort((a, b) => a - b); // the first runs warm the engine up
    }, source);
    const median = times[Math.floor(times.length / 2)] ?? 0;
    console.log(
      `converter: ${source.length} characters of HTML, median ${median.toFixed(1)} ms (${times[0]?.toFixed(1)}–${times[times.length - 1]?.toFixed(1)})`,
    );
    expect(median).toBeGreaterThan(0);
  } finally {
    await context.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
