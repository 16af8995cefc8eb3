// Which navigation item an address highlights.
import { expect, it } from 'vitest';

import { isNavActive, navItems } from './navItems';

const activeAt = (pathname: string) => navItems.filter((item) => isNavActive(item.to, pathname)).map((i) => i.label);

it.each([
  ['/', ['工作台']],
  ['/drafts', ['草稿']],
  ['/drafts/3f2a', ['草稿']],
  ['/draftsx', []],
  ['/topics', ['领域市场']],
  ['/spots/', ['选题池']],
  ['/import', ['导入']],
  ['/settings', ['设置']],
  ['/login', []],
])('%s highlights %j', (pathname, labels) => expect(activeAt(pathname)).toEqual(labels));
