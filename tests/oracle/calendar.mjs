// Calendar answers from JavaScript's own Date, for comparison with the shell's
// YYYYMMDD commands.
//
// stdin:  {"times": [unix seconds, ...], "shifts": [[ymd, months], ...],
//          "periods": [[ymd, months, extra days], ...],
//          "tickets": [[unix seconds, months, days], ...],
//          "slots": [{"now", "tz", "minutes", "hours", "taken"}, ...]}         (any key may be absent)
// stdout: {"dates": [ymd, ...], "shifts": [ymd, ...],
//          "periods": [{"start", "end", "days"}, ...],
//          "tickets": [{"from", "until"}, ...],
//          "slots": [{"minutes", "days": [{"day", "slots"}]}, ...]}            (in the same order)
//
// A period ends the day before the date `months` later (day held to the
// month's length) plus the extra days; its days count both ends.
//
// A ticket bought at a Unix time starts on that time's UTC date (days floored,
// so times before 1970 fall on the day they lie in) and lasts the period of
// its months and days from there.
//
// A YYYYMMDD number is year * 10000 + month * 100 + day, so years before 1
// (astronomical numbering: 0 is 1 BC) come out negative the same way.

import { runDirectly } from './direct.mjs';

const DAY = 86400;
// Date holds ±8.64e15 ms; whole days at both ends.
const MAX_SECONDS = 8.64e12;

function ymdOf(date) {
  return date.getUTCFullYear() * 10000 + (date.getUTCMonth() + 1) * 100 + date.getUTCDate();
}

// Date.UTC would read years 0..99 as 1900..1999; setUTCFullYear takes the year as given,
// and rolls a month outside 0..11 over into the neighbouring years.
function utc(year, monthIndex, day) {
  const date = new Date(0);
  date.setUTCFullYear(year, monthIndex, day);
  return date;
}

function dateOfTime(t) {
  if (!Number.isSafeInteger(t) || Math.abs(t) > MAX_SECONDS) {
    throw new RangeError(`time outside what Date holds: ${JSON.stringify(t)}`);
  }
  // The shell numbers days by truncating toward zero, Date by flooring: take the
  // start of the truncated day (% keeps the dividend's sign) so both name the same day.
  const dayStart = t - (t % DAY);
  return ymdOf(new Date(dayStart * 1000));
}

function shiftMonths(ymd, months) {
  if (!Number.isSafeInteger(ymd) || !Number.isSafeInteger(months) || Math.abs(months) > 2400) {
    throw new RangeError(`shift outside the compared range: ${JSON.stringify([ymd, months])}`);
  }
  const year = Math.floor(ymd / 10000);
  const month = Math.floor(ymd / 100) % 100;
  const day = ymd % 100;
  const start = utc(year, month - 1, day);
  if (year < 1 || year > 9999 || ymdOf(start) !== ymd) {
    throw new RangeError(`not a calendar date of years 1..9999: ${ymd}`);
  }
  // Day 1 keeps a long source day from spilling into the following month.
  const first = utc(year, month - 1 + months, 1);
  // Day 0 of the next month is the target month's last day.
  const length = utc(first.getUTCFullYear(), first.getUTCMonth() + 1, 0).getUTCDate();
  return ymdOf(utc(first.getUTCFullYear(), first.getUTCMonth(), Math.min(day, length)));
}

function period([ymd, months, extra]) {
  if (!Number.isSafeInteger(extra) || Math.abs(extra) > 1e6) {
    throw new RangeError(`extra days outside the compared range: ${JSON.stringify(extra)}`);
  }
  const shifted = shiftMonths(ymd, months);
  const target = utc(Math.floor(shifted / 10000), (Math.floor(shifted / 100) % 100) - 1, shifted % 100);
  const end = new Date(target.getTime() + (extra - 1) * DAY * 1000);
  const start = utc(Math.floor(ymd / 10000), (Math.floor(ymd / 100) % 100) - 1, ymd % 100);
  return { start: ymd, end: ymdOf(end), days: Math.round((end - start) / (DAY * 1000)) + 1 };
}

function ticket([t, months, days]) {
  if (!Number.isSafeInteger(t) || Math.abs(t) > MAX_SECONDS) {
    throw new RangeError(`time outside what Date holds: ${JSON.stringify(t)}`);
  }
  const from = ymdOf(new Date(Math.floor(t / DAY) * DAY * 1000));
  return { from, until: period([from, months, days]).end };
}

// The free quarter-hour starts of the coming week, worked out from local wall
// clocks: each local day of the seven from today, the quarter hours of that
// local day, kept when five minutes ahead or more, open at the start and in the
// booking's last minute by the weekly hours, and clear of every taken span.
// hours: {"0".."6" (Sunday first): {"open": "HH:MM", "close": "HH:MM"}}; a
// close at or before the open runs past midnight. No hours: always open.
function openAt(hours, t, tz) {
  const names = hours ? Object.keys(hours) : [];
  if (names.length === 0) return true;
  const local = new Date((t + tz * 60) * 1000);
  const weekday = local.getUTCDay();
  const minute = local.getUTCHours() * 60 + local.getUTCMinutes();
  const span = (w) => {
    const h = hours[String(w)];
    if (!h) return null;
    const [oh, om] = h.open.split(':').map(Number);
    const [ch, cm] = h.close.split(':').map(Number);
    return { open: oh * 60 + om, close: ch * 60 + cm };
  };
  const yesterday = span((weekday + 6) % 7);
  if (yesterday && yesterday.close <= yesterday.open && minute < yesterday.close) return true;
  const today = span(weekday);
  if (!today) return false;
  return today.close > today.open ? today.open <= minute && minute < today.close : minute >= today.open;
}

function slotWeek({ now, tz, minutes, hours, taken }) {
  const length = Math.max(minutes, 15);
  const busy = (taken || [])
    .filter((b) => Number.isInteger(b.at))
    .map((b) => [b.at, (Number.isInteger(b.minutes) ? b.minutes : 15) * 60]);
  const days = [];
  const first = new Date((now + tz * 60) * 1000);
  for (let d = 0; d < 7; d += 1) {
    // Local midnight of the d-th local day, as the UTC instant it is.
    const midnight = Date.UTC(first.getUTCFullYear(), first.getUTCMonth(), first.getUTCDate() + d) / 1000 - tz * 60;
    const slots = [];
    for (let q = 0; q < 96; q += 1) {
      const start = midnight + q * 900;
      const end = start + length * 60;
      if (start < now + 300) continue;
      if (!openAt(hours, start, tz) || !openAt(hours, end - 60, tz)) continue;
      if (busy.some(([at, span]) => start < at + span && at < end)) continue;
      slots.push(start);
    }
    if (slots.length > 0) days.push({ day: midnight, slots });
  }
  return { minutes: length, days };
}

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.times !== undefined) answer.dates = input.times.map(dateOfTime);
  if (input.shifts !== undefined) answer.shifts = input.shifts.map(([ymd, months]) => shiftMonths(ymd, months));
  if (input.periods !== undefined) answer.periods = input.periods.map(period);
  if (input.tickets !== undefined) answer.tickets = input.tickets.map(ticket);
  if (input.slots !== undefined) answer.slots = input.slots.map(slotWeek);
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
