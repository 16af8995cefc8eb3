// Fuzzy matching of what the author types in the palette against titles: the letters of the
// query in order, not necessarily together. A title holding the query as one piece ranks above
// one that only holds its letters apart; earlier and tighter matches rank higher.

function normalise(text: string): string {
  return text.toLowerCase().replace(/\s+/g, '');
}

/** A score for `text` (higher is better), or null when it does not hold the query's letters in order. */
export function fuzzyScore(query: string, text: string): number | null {
  const q = [...normalise(query)];
  if (q.length === 0) return 0;
  const t = [...normalise(text)];
  const whole = t.join('').indexOf(q.join(''));
  if (whole >= 0) return 10_000 - whole * 10 - (t.length - q.length);
  // The tightest window: from every place the first letter occurs, take each next letter as
  // early as possible, and keep the shortest span.
  let best: number | null = null;
  for (let start = 0; start < t.length; start++) {
    if (t[start] !== q[0]) continue;
    let at = start;
    let found = true;
    for (let k = 1; k < q.length; k++) {
      at = t.indexOf(q[k]!, at + 1);
      if (at < 0) {
        found = false;
        break;
      }
    }
    if (!found) break;
    const span = at - start + 1;
    const score = 5_000 - (span - q.length) * 20 - start;
    if (best === null || score > best) best = score;
  }
  return best;
}

/** The items whose text matches, best first; equal scores keep their order. */
export function fuzzyFilter<T>(items: readonly T[], query: string, textOf: (item: T) => string): T[] {
  const scored: { item: T; score: number; index: number }[] = [];
  items.forEach((item, index) => {
    const score = fuzzyScore(query, textOf(item));
    if (score !== null) scored.push({ item, score, index });
  });
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.map((s) => s.item);
}
