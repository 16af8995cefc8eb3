// Articles and helpers shared by the drafts, import and editor end-to-end tests and the editor
// benchmark.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

/** A pasted article with the usual copy-and-paste noise around a real body. */
export const noisyArticle = [
  '点击上方蓝字关注我们',
  '',
  '# 大模型写作工具的三个误区',
  '——————',
  '过去一年，几乎每个内容团队都试过用大模型写稿。真正留下来的团队不多，原因往往不在模型本身，而在用法。',
  '',
  '第一个误区是把提示词当成咒语。提示词写得再长，也替代不了作者对选题的判断：读者是谁、他们缺什么、这篇文章要留下哪一个观点。',
  '',
  '第二个误区是让模型从零开始写。先写提纲和关键案例，再让模型补全过渡与细节，成稿的可用率会高得多。',
  '',
  '第三个误区是只看字数不看结构。长文的价值在于层层推进，小标题、引用和数据来源一个都不能少。',
  '***',
  '长按识别二维码，关注公众号',
  '推荐阅读：大模型时代的编辑部',
  '本文首发于云雀写作实验室，转发时请保留出处；阅读原文可以看到更多关于大模型写作工具的深度测评与案例分析，欢迎在评论区留言交流你的使用体验。',
].join('\n');

/** A finished article in the editor's markup, for the screenshots. */
export const articleMarkup = [
  '<h1>长文写作的节奏感：从提纲到成稿</h1>',
  '<p>一篇能被读完的长文，靠的不是辞藻，而是<strong>节奏</strong>。读者在手机上滑动屏幕，每隔三到五屏就需要一个新的落脚点：一个小标题、一段引用，或者一组让人停下来的数据。</p>',
  '<h2>一、先有骨架，再有血肉</h2>',
  '<p>动笔之前先写提纲。提纲不是目录，而是论证的顺序：先抛出问题，再给出判断，最后用案例把判断钉牢。提纲定了，正文就只是把每一条展开。</p>',
  '<blockquote><p>好文章的结构，读者往往感觉不到；坏文章的结构，读者一眼就能看出来。</p></blockquote>',
  '<h3>提纲的三个检查点</h3>',
  '<ul><li><p>每一节能否用一句话说清楚？</p></li><li><p>相邻两节之间有没有自然的过渡？</p></li><li><p>结尾是否回到了开头提出的问题？</p></li></ul>',
  '<h2>二、段落要短，句子要稳</h2>',
  '<p>公众号的正文宽度有限，一段超过五行就会显得拥挤。把长段拆开，让每段只承载一个意思；句子尽量主谓清楚，少用嵌套的从句。需要强调的地方用<em>斜体</em>或加粗，但不要整段加粗。</p>',
  '<ol><li><p>开头三句话内交代文章要解决的问题；</p></li><li><p>每一节的第一句是这一节的结论；</p></li><li><p>数据后面紧跟来源，例如 <a href="https://example.com/report">行业报告</a>。</p></li></ol>',
  '<hr>',
  '<p>写作工具能帮你省下排版和校对的时间，但节奏只能由作者自己把握。把省下来的时间，花在<code>提纲</code>上。</p>',
].join('');

/** A Chinese article of about `chars` characters in the editor's markup, for the benchmark. */
export function longArticle(chars = 20_000): string {
  const sentences = [
    '内容创作正在经历一场由工具驱动的变化，写作的门槛降低了，但好文章的标准并没有变。',
    '作者需要更清楚地知道自己要表达什么，读者的注意力是稀缺的，每一段都要有存在的理由。',
    '数据和案例是长文的骨骼，没有它们，观点就只能漂浮在空中，难以让人信服。',
    '编辑的工作不只是改错字，更重要的是帮助作者找到文章的主线，并删掉偏离主线的部分。',
  ];
  const parts: string[] = [];
  let length = 0;
  for (let section = 1; length < chars; section++) {
    const heading = `<h2>第 ${section} 节：写作与工具</h2>`;
    parts.push(heading);
    length += 10;
    for (let p = 0; p < 4 && length < chars; p++) {
      const text = [0, 1, 2].map((k) => sentences[(section + p + k) % sentences.length]).join('');
      parts.push(`<p>${text}</p>`);
      length += text.length;
    }
  }
  return parts.join('');
}

/** Runs a core command through the program's command line against the test's data directory. */
export function callCli(dataHome: string, name: string, args: Record<string, unknown>): unknown {
  const out = execFileSync(process.env.LARK_PROGRAM ?? '', ['call', name, JSON.stringify(args)], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    encoding: 'utf8',
  });
  const last = out.trim().split('\n').at(-1) ?? '{}';
  const answer = JSON.parse(last) as { ok?: unknown; err?: string };
  if (answer.err !== undefined) throw new Error(`${name}: ${answer.err}`);
  return answer.ok;
}

const docsDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../docs');

/**
 * Copies a screenshot of the test output into docs/ for the README, when LARK_DOCS_SCREENSHOTS is
 * set (a plain test run leaves the working tree alone).
 */
export function keepInDocs(path: string, name: string): void {
  if (!process.env.LARK_DOCS_SCREENSHOTS) return;
  mkdirSync(docsDir, { recursive: true });
  copyFileSync(path, join(docsDir, name));
}
