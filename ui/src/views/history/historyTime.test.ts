import { describe, expect, it } from 'vitest';
import { formatHistoryTime } from './historyTime';

// Local-time constructors, so the table holds in any time zone.
const NOW = new Date(2026, 11, 15, 9, 30).getTime();
const at = (month: number, day: number, hour: number, minute: number, year = 2026) =>
  new Date(year, month, day, hour, minute).getTime();

describe('formatHistoryTime', () => {
  it.each([
    ['earlier today, afternoon', at(11, 15, 15, 7), 'today, 03:07 PM'],
    ['just after midnight today', at(11, 15, 0, 5), 'today, 12:05 AM'],
    ['noon today', at(11, 15, 12, 0), 'today, 12:00 PM'],
    ['23:59 yesterday', at(11, 14, 23, 59), 'yesterday, 11:59 PM'],
    ['00:00 yesterday', at(11, 14, 0, 0), 'yesterday, 12:00 AM'],
    ['two days ago', at(11, 13, 23, 59), 'Dec 13, 11:59 PM'],
    ['5 December, earlier this month', at(11, 5, 15, 7), 'Dec 05, 03:07 PM'],
    ['5 December of last year', at(11, 5, 8, 1, 2025), 'Dec 05, 08:01 AM'],
  ])('%s', (_what, updatedAt, shown) => {
    expect(formatHistoryTime(updatedAt, NOW)).toBe(shown);
  });

  it('counts yesterday by calendar across a month and a year boundary', () => {
    const newYear = new Date(2027, 0, 1, 0, 10).getTime();
    expect(formatHistoryTime(at(11, 31, 22, 45), newYear)).toBe('yesterday, 10:45 PM');
    expect(formatHistoryTime(at(11, 30, 22, 45), newYear)).toBe('Dec 30, 10:45 PM');
  });
});
