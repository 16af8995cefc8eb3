import { describe, expect, it } from 'vitest';

import { relativeTime } from './relativeTime';

// A fixed clock: noon, local time, so that "seven days ago" has an unambiguous local date.
const now = new Date(2026, 2, 14, 12, 0, 0).getTime();
const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

describe('relativeTime', () => {
  it.each([
    ['just now', 0, '刚刚'],
    ['59 seconds', 59, '刚刚'],
    ['59.9 seconds', 59.9, '刚刚'],
    ['60 seconds', 60, '1 分钟前'],
    ['3,599 seconds', 3_599, '59 分钟前'],
    ['one hour', 3_600, '1 小时前'],
    ['86,399 seconds', 86_399, '23 小时前'],
    ['one day', 86_400, '1 天前'],
    ['6 days 23 hours', 6 * 86_400 + 23 * 3_600, '6 天前'],
    ['exactly 7 days', 604_800, '3/7'],
    ['in the future', -3_600, '刚刚'],
  ])('%s ago', (_name, seconds, expected) => {
    expect(relativeTime(ago(seconds), now)).toBe(expected);
  });

  it('gives empty text for an empty or unreadable timestamp', () => {
    expect(relativeTime('', now)).toBe('');
    expect(relativeTime('yesterday', now)).toBe('');
  });

  it('reads the core form with nine fractional digits and a +00:00 offset', () => {
    const at = new Date(now - 90_000 * 1000);
    const core = at.toISOString().replace(/\.(\d{3})Z$/, '.$1456789+00:00');
    expect(relativeTime(core, now)).toBe('1 天前');
  });

  it('shows the month and day without leading zeros, in local time', () => {
    const older = new Date(2026, 0, 5, 23, 30).toISOString();
    expect(relativeTime(older, now)).toBe('1/5');
  });
});
