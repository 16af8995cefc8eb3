// How long ago a draft changed, as a row shows it. Computed when the row is drawn; it does not
// advance by itself.

const MINUTE = 60;
const HOUR = 3_600;
const DAY = 86_400;
const WEEK = 604_800;

// The core writes up to nine fractional digits; keep three, which every engine parses.
function parseTimestamp(text: string): number {
  return Date.parse(text.replace(/(\.\d{3})\d+/, '$1'));
}

/** "刚刚", "N 分钟前", "N 小时前", "N 天前", or the local month/day from seven days on. */
export function relativeTime(timestamp: string, now: number = Date.now()): string {
  if (!timestamp) return '';
  const at = parseTimestamp(timestamp);
  if (Number.isNaN(at)) return '';
  const age = (now - at) / 1000;
  if (age < MINUTE) return '刚刚';
  if (age < HOUR) return `${Math.floor(age / MINUTE)} 分钟前`;
  if (age < DAY) return `${Math.floor(age / HOUR)} 小时前`;
  if (age < WEEK) return `${Math.floor(age / DAY)} 天前`;
  const date = new Date(at);
  return `${date.getMonth() + 1}/${date.getDate()}`;
}
