// How an imported article is to be treated later, and the domains it can be filed under.

export type ImportTypeKey = 'polish' | 'expand' | 'format';

export interface ImportType {
  key: ImportTypeKey;
  icon: string;
  name: string;
  desc: string;
  cost: string;
  free: boolean;
}

export const importTypes: readonly ImportType[] = [
  {
    key: 'polish',
    icon: '✨',
    name: '成稿润色',
    desc: '保留你的论点和案例，只改正文风与排版，改成公众号语感。',
    cost: '约 8 次 AI 调用',
    free: false,
  },
  {
    key: 'expand',
    icon: '📝',
    name: '素材扩写',
    desc: '你写了片段或提纲，AI 保留已有内容并补全成整篇。',
    cost: '约 12 次 AI 调用',
    free: false,
  },
  {
    key: 'format',
    icon: '🎨',
    name: '纯排版',
    desc: '一个字不改，只做标题层级梳理、加小标题、配图位。',
    cost: '0 次 AI 调用',
    free: true,
  },
];

export const importDomains: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'ai_tech', label: '⚡ AI 科技' },
  { value: 'finance', label: '💰 商业财经' },
  { value: 'invest', label: '📈 投资理财' },
  { value: 'growth', label: '📖 成长方法' },
];

/** The chip a drafts-list row shows for an imported draft. */
export function importTypeLabel(type: string | null | undefined): string {
  if (type === 'polish') return '成稿润色';
  if (type === 'expand') return '素材扩写';
  return '纯排版';
}

/** The create button's text for the chosen type. */
export function createLabel(type: ImportTypeKey): string {
  if (type === 'format') return '导入并排版（不消耗 AI 配额）';
  return `导入并开始 AI ${type === 'polish' ? '润色' : '扩写'}`;
}
