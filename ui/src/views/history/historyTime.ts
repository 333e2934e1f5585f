// When a history entry was last updated, as the list shows it: "today, 03:07 PM",
// "yesterday, 11:59 PM" or "Dec 05, 03:07 PM", in the local time zone.

const clock = new Intl.DateTimeFormat('en-US', { hour: '2-digit', minute: '2-digit', hour12: true });
const monthDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: '2-digit' });

// Built from parts: newer ICU data puts a narrow no-break space before "PM".
function clockTime(date: Date): string {
  const parts = clock.formatToParts(date);
  const part = (type: Intl.DateTimeFormatPartTypes) => parts.find((p) => p.type === type)?.value ?? '';
  return `${part('hour')}:${part('minute')} ${part('dayPeriod').toUpperCase()}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function formatHistoryTime(updatedAt: number, now: number): string {
  const when = new Date(updatedAt);
  const today = new Date(now);
  // Calendar arithmetic, not 24 hours back, so days with a clock change count right.
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  const time = clockTime(when);
  if (sameDay(when, today)) return `today, ${time}`;
  if (sameDay(when, yesterday)) return `yesterday, ${time}`;
  return `${monthDay.format(when)}, ${time}`;
}
