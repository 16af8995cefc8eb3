// Named moments on the page's performance timeline, read by the benchmarks. A long writing session
// keeps only the recent ones of each name.
const counts = new Map<string, number>();
const keep = 500;

export function markTime(name: string): void {
  const n = (counts.get(name) ?? 0) + 1;
  if (n > keep) {
    performance.clearMarks(name);
    counts.set(name, 1);
  } else {
    counts.set(name, n);
  }
  performance.mark(name);
}
