// Drafts for the inspector and comparison tests (chromium, the real window and the benchmark).

/** A short draft with three stock phrases and one long sentence, ending properly. */
export const stockTitle = '写作工具的三个误区';
export const stockArticle = [
  '<h2>一、先想清楚写给谁</h2>',
  '<p>总而言之，工具只是手段，判断仍然属于作者。</p>',
  '<p>在真正动笔之前，先把读者是谁、他们此刻最缺的是什么、这篇文章读完之后究竟要留下哪一个观点逐条写在纸上然后再去打开任何一个写作工具。</p>',
  '<p>值得注意的是，读者要的是具体的经验，而不是空泛的口号。</p>',
  '<p>好的流程能赋能每一位编辑，让选题、写作和复盘连成一条线。</p>',
].join('');
/** What the inspector says of it: too short, one long sentence, three stock phrases. */
export const stockFindings = ['正文约 145 字，偏短', '1 个句子超过 60 字', '出现 3 处典型 AI 套话：总而言之、值得注意的是、赋能'];
export const stockScore = 81;

/** Twelve paragraphs as imported, and the same after three edits (a word, a sentence, an addition). */
const importedParagraphs = [
  '开头一段交代文章要解决的问题。',
  '我们先用 Markdown 写提纲。',
  '第三段讲读者是谁。',
  '第四段讲读者缺什么。',
  '第五段讲提纲的顺序。',
  '第六段讲案例的选择。',
  '第七段讲数据的来源。',
  '第八段讲小标题的节奏。',
  '第九段讲段落的长短。',
  '第十段讲句子的轻重。',
  '保留的开头；这一句会被删掉。保留的结尾！',
  '最后一段。',
];
export const importedText = importedParagraphs.map((p) => `<p>${p}</p>`).join('');
export const editedText = importedParagraphs
  .map((p, i) => {
    if (i === 1) return p.replace('Markdown', 'HTML');
    if (i === 10) return p.replace('这一句会被删掉。', '');
    if (i === 11) return `${p}附：数据来源见文末`;
    return p;
  })
  .map((p) => `<p>${p}</p>`)
  .join('');
export const removedWords = ['Markdown', '这一句会被删掉。'];
export const addedWords = ['HTML', '附：数据来源见文末'];
