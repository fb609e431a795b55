import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountBookingSchedule } from '../src/main/booking-schedule.js';
import { memberPage } from '../src/main/member-page.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const NOW_MS = 1_800_000_000_456;
const NOW = 1_800_000_000;
const EVIL = '<img src=x onerror=alert(1)>';

// The program's booking store as booking_list and booking_cancel answer it.
function program({ bookings = [], listError, cancelError } = {}) {
  let stored = bookings.map((b) => ({ ...b }));
  const calls = [];
  const invoke = vi.fn(async (cmd, args) => {
    calls.push([cmd, structuredClone(args)]);
    if (cmd === 'booking_list') {
      if (listError) throw listError;
      const kept = stored.filter((b) => b.state !== 'cancelled');
      return { bookings: kept.map((b) => ({ ...b })), count: kept.length };
    }
    if (cmd === 'booking_cancel') {
      if (cancelError) throw cancelError;
      const found = stored.find((b) => b.addr === args.addr);
      if (!found) throw '그런 예약이 없습니다.';
      found.state = 'cancelled';
      return null;
    }
    throw `알 수 없는 명령: ${cmd}`;
  });
  return { invoke, calls, of: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a), stored: () => stored };
}

const PAID = { addr: 'RPaidXq8n2TfV6yJcM5bA7dGeU4sKr', at: NOW + 3600, minutes: 60, state: 'paid', made: NOW - 600, until: NOW - 300 };
const HOLD = { addr: 'RHoldPz9Lt4Hy6Ga8Ef1UqKd7mJc3XQ', at: NOW + 7200, minutes: 30, state: 'hold', made: NOW - 60, until: NOW + 240 };
const CLASH = { addr: 'RClashW6H7L1m4wRz7qTbJ2pKv9sYc3', at: NOW + 7200, minutes: 45, state: 'clash', made: NOW - 900, until: NOW - 600 };

async function mounted(options, ask = vi.fn(async () => true)) {
  const p = program(options);
  const box = document.createElement('div');
  document.body.append(box);
  const panel = mountBookingSchedule(box, { invoke: p.invoke, ask, now: () => NOW_MS, lang: () => 'ko' });
  await panel.loaded;
  await flush();
  return { p, box, panel, ask };
}

const rows = (box) => [...box.querySelectorAll('.booking-row')];

describe('the booking schedule', () => {
  it('asks for the bookings of the current second and lists each start, length and state', async () => {
    const { p, box } = await mounted({ bookings: [PAID, HOLD, CLASH] });
    expect(p.of('booking_list')).toEqual([{ nowUnix: NOW }]);
    expect(box.querySelector('.card-title').textContent).toBe('예약 일정');
    const shown = rows(box);
    expect(shown.map((r) => r.dataset.addr)).toEqual([PAID.addr, HOLD.addr, CLASH.addr]);
    expect(shown.map((r) => r.querySelector('.booking-length').textContent)).toEqual(['60분', '30분', '45분']);
    expect(shown[0].querySelector('.booking-state').textContent).toBe('결제됨');
    expect(shown[1].querySelector('.booking-state').textContent).toBe('고르는 중 — 안 올 수 있음');
    expect(shown[2].querySelector('.booking-state').textContent).toBe('결제됐지만 다른 예약과 시간이 겹칩니다 — 손님께 연락하세요');
    const when = new Intl.DateTimeFormat('ko', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(PAID.at * 1000));
    expect(shown[0].querySelector('.booking-when').textContent).toBe(when);
    expect(box.querySelector('.booking-empty')).toBeNull();
  });

  it('says so when nothing is booked', async () => {
    const { box } = await mounted({ bookings: [] });
    expect(rows(box)).toHaveLength(0);
    expect(box.querySelector('.booking-empty').textContent).toBe('잡힌 예약이 없습니다');
  });

  it('shows stored texts as text, never as markup', async () => {
    const { box } = await mounted({ bookings: [{ ...HOLD, addr: EVIL }, { ...PAID, state: EVIL, minutes: 'x' }] });
    expect(box.querySelector('img')).toBeNull();
    const shown = rows(box);
    expect(shown[0].querySelector('.booking-order').textContent).toContain('<img');
    expect(shown[1].querySelector('.booking-state').textContent).toBe(EVIL);
    expect(shown[1].querySelector('.booking-length').textContent).toBe('—');
  });

  it('cancels only after the owner has read the warning, then lists again', async () => {
    const ask = vi.fn(async () => false);
    const { p, box } = await mounted({ bookings: [PAID, HOLD] }, ask);
    rows(box)[0].querySelector('.booking-cancel').click();
    await flush();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask.mock.calls[0][0]).toMatchObject({ title: '이 예약을 취소합니다', text: '손님은 이 시간에 오기로 알고 계십니다. 연락하실 방법이 있는지 먼저 확인하세요.', danger: true });
    expect(p.of('booking_cancel')).toEqual([]);

    ask.mockImplementation(async () => true);
    rows(box)[0].querySelector('.booking-cancel').click();
    await flush();
    expect(p.of('booking_cancel')).toEqual([{ addr: PAID.addr }]);
    expect(p.of('booking_list')).toHaveLength(2);
    expect(rows(box).map((r) => r.dataset.addr)).toEqual([HOLD.addr]);
    expect(box.querySelector('.booking-answer').textContent).toBe('예약을 취소했습니다.');
  });

  it('shows the refusal of a cancel or a list', async () => {
    const { box } = await mounted({ bookings: [PAID], cancelError: '예약을 저장하지 못했습니다: No space left on device' });
    rows(box)[0].querySelector('.booking-cancel').click();
    await flush();
    expect(box.querySelector('.booking-answer').textContent).toBe('예약을 저장하지 못했습니다: No space left on device');
    expect(rows(box)).toHaveLength(1);

    document.body.innerHTML = '';
    const failed = await mounted({ listError: '예약 파일을 읽지 못했습니다' });
    expect(failed.box.querySelector('.booking-answer').textContent).toBe('예약 파일을 읽지 못했습니다');
  });

  it('is reached from the member page\'s "예약 일정" button', async () => {
    const mount = vi.fn();
    const call = vi.fn(async (cmd) => (cmd === 'list_members' ? { members: [], today: 20260314 } : cmd === 'door_list' ? { doors: [] } : null));
    const page = memberPage({ call, ask: {}, panels: { bookings: mount }, now: () => NOW_MS, lang: () => 'ko' });
    document.body.append(page.el);
    const button = document.querySelector('[data-act="panel-bookings"]');
    expect(button.textContent).toBe('예약 일정');
    button.click();
    expect(mount).toHaveBeenCalledTimes(1);
    expect(mount.mock.calls[0][0].hidden).toBe(false);
  });
});
