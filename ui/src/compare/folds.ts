// Which blocks of the imported text the comparison shows and which it folds away: unchanged
// blocks far from any change fold into one line that opens on request, so the changes stand out
// in a long article. A fold hides at least `least` blocks (hiding one would save nothing).
export type FoldItem = { kind: 'block'; index: number } | { kind: 'fold'; from: number; to: number };

export function foldPlan(touched: readonly boolean[], context = 2, least = 2): FoldItem[] {
  const n = touched.length;
  const near: boolean[] = new Array<boolean>(n).fill(false);
  touched.forEach((t, i) => {
    if (!t) return;
    for (let k = Math.max(0, i - context); k <= Math.min(n - 1, i + context); k++) near[k] = true;
  });
  const items: FoldItem[] = [];
  let i = 0;
  while (i < n) {
    if (near[i]) {
      items.push({ kind: 'block', index: i++ });
      continue;
    }
    let j = i;
    while (j < n && !near[j]) j++;
    if (j - i >= least) items.push({ kind: 'fold', from: i, to: j });
    else for (let k = i; k < j; k++) items.push({ kind: 'block', index: k });
    i = j;
  }
  return items;
}
