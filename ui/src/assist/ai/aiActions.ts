// What each AI action asks of the model: its scene (as the cloud counts it), its prompts and how
// long an answer it allows. Answers are plain text: paragraphs split by blank lines, subheadings
// as "## " lines, so that they can be read into the editor without trusting any markup.

export type AiActionId = 'polish' | 'expand' | 'condense' | 'title' | 'write';

export interface AiAction {
  id: AiActionId;
  /** The button's face. */
  label: string;
  /** The scene the cloud's authorisation records. */
  scene: string;
  system: string;
  /** The answer's token allowance for an input of `inputTokens`. */
  maxTokens: (inputTokens: number) => number;
}

const plainText = '只输出结果正文，不要解释，不要使用 Markdown 粗体或列表符号；段落之间空一行，小标题单独一行并以「## 」开头。';

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, Math.round(n)));

export const aiActions: Record<AiActionId, AiAction> = {
  polish: {
    id: 'polish',
    label: '润色',
    scene: 'editor.polish',
    system: `你是资深的公众号编辑。润色用户给出的文字：修正语病和错别字，让表达更通顺、有力，保持原意、事实、人称和篇幅大致不变。${plainText}`,
    maxTokens: (input) => clamp(input * 1.5 + 200, 256, 4096),
  },
  expand: {
    id: 'expand',
    label: '扩写',
    scene: 'editor.expand',
    system: `你是资深的公众号作者。在不改变原意和事实的前提下扩写用户给出的文字：补充细节、例子和过渡，篇幅约为原文的两倍。${plainText}`,
    maxTokens: (input) => clamp(input * 3 + 300, 512, 4096),
  },
  condense: {
    id: 'condense',
    label: '精简',
    scene: 'editor.condense',
    system: `你是资深的公众号编辑。精简用户给出的文字：删去重复和空话，保留关键信息和作者的语气，篇幅约为原文的一半。${plainText}`,
    maxTokens: (input) => clamp(input + 100, 128, 4096),
  },
  title: {
    id: 'title',
    label: '起标题',
    scene: 'editor.title',
    system: '你是资深的公众号编辑。根据用户给出的文章内容拟 5 个标题：准确、有吸引力、不做标题党，每个不超过 30 个字。每行一个标题，不要编号，不要引号，不要解释。',
    maxTokens: () => 300,
  },
  write: {
    id: 'write',
    label: '一键写稿',
    scene: 'draft.write',
    system: `你是资深的公众号作者。根据用户给出的标题和摘要写一篇 1500 字左右的公众号文章初稿：开头抓人，结构清楚，有 2 到 4 个小标题，结尾有回味。不要重复标题。${plainText}`,
    maxTokens: () => 3000,
  },
};

/** The four actions on a selection or the whole article, in the order of their buttons. */
export const editActions: AiActionId[] = ['polish', 'expand', 'condense', 'title'];

/**
 * A rough token count for the cloud's estimate and report: one per CJK character, one per four
 * other non-blank characters. Only an estimate; the providers count their own way.
 */
export function estimateTokens(text: string): number {
  let cjk = 0;
  let other = 0;
  for (const ch of text) {
    if (/[\u3400-\u9fff\uf900-\ufaff\u3000-\u303f\uff00-\uffef]/.test(ch)) cjk += 1;
    else if (!/\s/.test(ch)) other += 1;
  }
  return cjk + Math.ceil(other / 4);
}

/** The user prompt of an edit action over `text`. */
export function editPrompt(text: string): string {
  return text;
}

/** The user prompt of "一键写稿": the title and, when there is one, the summary. */
export function writePrompt(title: string, summary: string): string {
  const lines = [`标题：${title.trim() || '（未命名）'}`];
  if (summary.trim() !== '') lines.push(`摘要：${summary.trim()}`);
  return lines.join('\n');
}

/** The titles of an answer to "起标题": one per line, without numbering, quotes or blanks. */
export function answerTitles(answer: string): string[] {
  return answer
    .split(/\r?\n/)
    .map((line) =>
      line
        .trim()
        .replace(/^(\d+[.、)）]|[-*•])\s*/, '')
        .replace(/^[「『“"《]+|[」』”"》]+$/g, '')
        .trim(),
    )
    .filter((line) => line !== '');
}
