import { afterEach, describe, expect, it, vi } from 'vitest';
import { leftCell, mountTicketTable, untilText } from '../src/main/ticket-table.js';
import { memberPage } from '../src/main/member-page.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const NOW = Date.UTC(2026, 4, 5, 9, 0, 0);
const EVIL = '<img src=x onerror=alert(1)>';

const judged = (over = {}) => ({ code: 'K7M2QX9A', item: '한달권', months: 1, days: 0, order: 'Raddr', issued: 1, from: 20260501, until: 20260531, visits: [], valid: true, why: '', left_days: 27, used_today: 0, ...over });

function mounted(answer) {
  const invoke = vi.fn(async (cmd) => {
    if (cmd !== 'ticket_list') throw `알 수 없는 명령: ${cmd}`;
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  const box = document.createElement('div');
  document.body.append(box);
  const table = mountTicketTable(box, { invoke, now: () => NOW });
  return { box, table, invoke };
}

const cells = (row) => [...row.querySelectorAll('td')].map((td) => td.textContent);

describe('the ticket table', () => {
  it('writes the last day as year.month.day with two-digit month and day', () => {
    expect(untilText(20260131)).toBe('2026.01.31');
    expect(untilText(20261205)).toBe('2026.12.05');
    for (const odd of [0, -1, '20260131', 2026.5, null]) expect(untilText(odd)).toBe('');
  });

  it('asks for the list at the current time and shows each ticket in its columns', async () => {
    const { box, table, invoke } = mounted({
      tickets: [
        judged({ visits: [1, 2, 3] }),
        judged({ code: 'AB23CD45', item: '하루권', until: 20260401, valid: false, why: '기간이 지난 표입니다', left_days: 0 }),
        judged({ code: 'ZZ99ZZ99', until: 20260601, from: 20260510, valid: false, why: '아직 시작 안 한 표입니다', left_days: 27 }),
      ],
      count: 3,
    });
    await table.refresh();
    expect(invoke).toHaveBeenCalledWith('ticket_list', { nowUnix: Math.floor(NOW / 1000) });
    expect([...box.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['표 번호', '품목', '언제까지', '남은 날', '들어온 횟수']);
    const rows = [...box.querySelectorAll('tbody tr')];
    expect(rows.map(cells)).toEqual([
      ['K7M2QX9A', '한달권', '2026.05.31', '27일', '3'],
      ['AB23CD45', '하루권', '2026.04.01', '기간이 지난 표입니다', '0'],
      ['ZZ99ZZ99', '한달권', '2026.06.01', '아직 시작 안 한 표입니다', '0'],
    ]);
    // Invalid tickets are greyed out, valid ones not.
    expect(rows.map((r) => r.classList.contains('is-off'))).toEqual([false, true, true]);
    expect(box.querySelector('.ticket-total').textContent).toBe('총 3장');
  });

  it('shows the empty state without a table or total', async () => {
    const { box, table } = mounted({ tickets: [], count: 0 });
    await table.refresh();
    expect(box.querySelector('table')).toBeNull();
    expect(box.querySelector('.ticket-total')).toBeNull();
    expect([...box.querySelectorAll('.ticket-empty p')].map((p) => p.textContent)).toEqual(['아직 판 이용권이 없습니다', '메뉴판에 「기간 이용권」을 넣고 손님이 사면 여기에 쌓입니다.']);
  });

  it('shows menu names and odd records as text only', async () => {
    const { box, table } = mounted({ tickets: [judged({ item: EVIL, code: EVIL, why: EVIL, valid: 'yes', visits: 'many' }), 'not a ticket'], count: 2 });
    await table.refresh();
    expect(box.querySelector('img')).toBeNull();
    const [first, second] = [...box.querySelectorAll('tbody tr')];
    expect(cells(first)).toEqual([EVIL, EVIL, '2026.05.31', EVIL, '0']);
    expect(first.classList.contains('is-off')).toBe(true);
    expect(cells(second)).toEqual(['', '', '', '', '0']);
    expect(leftCell({ valid: true, left_days: 'x' }).textContent).toBe('0일');
  });

  it('shows the program sentence when the list cannot be read', async () => {
    const { box, table } = mounted(new Error('표를 읽지 못했습니다.'));
    await table.refresh();
    expect(box.querySelector('.error').textContent).toBe('표를 읽지 못했습니다.');
  });

  it('is mounted on the member page and loaded and refreshed with it', async () => {
    const calls = [];
    const call = async (cmd, args) => {
      calls.push(cmd);
      if (cmd === 'list_members') return { members: [] };
      if (cmd === 'door_list') return { doors: [] };
      if (cmd === 'ticket_list') return { tickets: [judged()], count: 1, nowUnix: args.nowUnix };
      return null;
    };
    const ask = { confirm: vi.fn(), prompt: vi.fn(), hold: vi.fn(), password: vi.fn() };
    const p = memberPage({ call, ask, now: () => NOW, lang: () => 'ko', panels: { tickets: (box) => mountTicketTable(box, { invoke: call, now: () => NOW }) } });
    document.body.append(p.el);
    await p.load();
    expect(p.el.querySelector('.member-tickets .ticket-total').textContent).toBe('총 1장');
    await p.refresh();
    expect(calls.filter((c) => c === 'ticket_list')).toHaveLength(2);
    // The member list card comes before the ticket table.
    const cards = [...p.el.querySelectorAll('article.card')];
    expect(cards.indexOf(p.el.querySelector('.member-roster'))).toBeLessThan(cards.indexOf(p.el.querySelector('.ticket-card')));
  });
});
