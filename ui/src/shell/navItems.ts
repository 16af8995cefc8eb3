// The side navigation, top to bottom, and which item an address highlights.

export interface NavItem {
  label: string;
  to: string;
  /** The item that shows the number of subscribed topics. */
  badge?: 'subscriptions';
}

export const navItems: NavItem[] = [
  { label: '工作台', to: '/' },
  { label: '领域市场', to: '/topics', badge: 'subscriptions' },
  { label: '选题池', to: '/spots' },
  { label: '草稿', to: '/drafts' },
  { label: '导入', to: '/import' },
  { label: '发布', to: '/publish' },
  { label: '设置', to: '/settings' },
];

/** "/" only on exactly "/"; any other item on its own address and every address beneath it. */
export function isNavActive(target: string, pathname: string): boolean {
  if (target === '/') return pathname === '/';
  return pathname === target || pathname.startsWith(`${target}/`);
}
