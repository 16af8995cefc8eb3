import { describe, expect, it } from 'vitest';

import { foldPlan } from './folds';

const t = true;
const f = false;

/** The plan as text: a block by its index, a fold as "[from-to)". */
const plan = (touched: boolean[]) =>
  foldPlan(touched)
    .map((item) => (item.kind === 'block' ? String(item.index) : `[${item.from}-${item.to})`))
    .join(' ');

describe('folding unchanged stretches', () => {
  it.each([
    ['a change in the middle keeps two blocks of context each side', [f, f, f, f, f, t, f, f, f, f, f], '[0-3) 3 4 5 6 7 [8-11)'],
    ['a change at the end', [f, f, f, f, f, t], '[0-3) 3 4 5'],
    ['a single hidden block is shown instead of folded', [f, f, f, t], '0 1 2 3'],
    ['changes close together share their context', [f, t, f, f, f, t, f], '0 1 2 3 4 5 6'],
    ['nothing touched folds everything', [f, f, f], '[0-3)'],
    ['an empty article', [], ''],
  ])('%s', (_name, touched, expected) => {
    expect(plan(touched)).toBe(expected);
  });
});
