import { afterEach, describe, expect, it, vi } from 'vitest';
import { extension, memberPage, numberChoices } from '../src/main/member-page.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const NOW = Date.UTC(2026, 2, 14, 9, 0, 0);

const period = (over = {}) => ({ asset: 'GYM/M#A7K2', name: '김하늘', phone: '010-1234-5678', kind: 'period', expires: 20260410, frozen_at: 0, valid: true, why: '', days_left: 27, left: 0, status: 'active', updated: 1, memos: [], groups: [], ...over });
const punch = (over = {}) => ({ asset: 'GYM/M#TEQ6', name: '이바다', phone: '010-9999-0000', kind: 'punch', visits_total: 10, visits_used: 3, left: 7, frozen_at: 0, valid: true, why: '', days_left: 0, status: 'active', updated: 2, memos: [], ...over });

// A fake bridge: answers per command (a value, a function of the args, or an
// Error to refuse), and the calls it saw.
function bridge(answers = {}) {
  const calls = [];
  const defaults = {
    list_members: { members: [], today: 20260314 },
    door_list: { doors: [] },
    member_privacy_state: { consent_version: 'member-privacy-v4', consent_text: { ko: '동의 글', en: 'consent' }, policy: { level: 'name_last4', retention_months: 6 } },
    member_groups_get: [],
    shop_load: { asset: '' },
    unclaimed_numbers: { numbers: [], count: 0 },
    period_end: { start: 20260314, end: 20260413, days: 31 },
  };
  const call = async (cmd, args = {}) => {
    calls.push([cmd, args]);
    let answer = cmd in answers ? answers[cmd] : defaults[cmd];
    if (typeof answer === 'function') answer = answer(args);
    if (answer instanceof Error) throw answer.message;
    return answer ?? null;
  };
  return { call, calls, named: (cmd) => calls.filter(([c]) => c === cmd) };
}

function page(answers, extra = {}) {
  const b = bridge(answers);
  const ask = { confirm: vi.fn(async () => true), prompt: vi.fn(async () => null), hold: vi.fn(async () => true), password: vi.fn(async () => 'pw'), ...extra.ask };
  const p = memberPage({ call: b.call, ask, now: () => NOW, lang: () => 'ko', ...extra.options });
  document.body.append(p.el);
  return { p, b, ask };
}

const buttons = (el) => [...el.querySelectorAll('button')].map((b) => b.textContent);

afterEach(() => {
  document.body.replaceChildren();
  vi.useRealTimers();
});

describe('the check-in search', () => {
  it('asks 200 ms after the last keystroke with the trimmed text, and an empty text clears without a call', async () => {
    vi.useFakeTimers();
    const { p, b } = page({ check_in_lookup: { matches: [period()], today: 20260314 } });
    const search = p.el.querySelector('.member-search');
    const type = (text) => {
      search.value = text;
      search.dispatchEvent(new Event('input'));
    };
    type('김');
    await vi.advanceTimersByTimeAsync(150);
    type(' 김하 ');
    await vi.advanceTimersByTimeAsync(199);
    expect(b.named('check_in_lookup')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.named('check_in_lookup')).toEqual([['check_in_lookup', { query: '김하', nowUnix: NOW / 1000 }]]);
    expect(p.el.querySelectorAll('.member-card')).toHaveLength(1);

    type('   ');
    await vi.advanceTimersByTimeAsync(1000);
    expect(b.named('check_in_lookup')).toHaveLength(1);
    expect(p.el.querySelector('.member-results').children).toHaveLength(0);
  });

  it('says so when nothing matches', async () => {
    vi.useFakeTimers();
    const { p } = page({ check_in_lookup: { matches: [], today: 20260314 } });
    const search = p.el.querySelector('.member-search');
    search.value = '없는사람';
    search.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(200);
    expect(p.el.querySelector('.member-results').textContent).toBe('찾지 못했습니다. 이름 일부나 전화 뒷자리로 다시 쳐보세요.');
    expect(search.getAttribute('placeholder')).toBe('홍길동 · 5678 · A7K2');
  });
});

async function found(pass, answers = {}, extra = {}) {
  const made = page({ check_in_lookup: { matches: [pass], today: 20260314 }, ...answers }, extra);
  await made.p.load();
  const search = made.p.el.querySelector('.member-search');
  search.value = 'x';
  search.dispatchEvent(new Event('input'));
  await new Promise((resolve) => setTimeout(resolve, 220));
  await flush();
  return { ...made, card: made.p.el.querySelector('.member-card') };
}

describe('a member card', () => {
  it.each([
    ['a valid period pass', period(), '들어오세요', ['입장', '정지', '기간 연장']],
    ['a valid punch card', punch(), '들어오세요', ['1회 차감', '정지', '횟수 추가']],
    ['an expired period pass', period({ valid: false, why: '기한이 지났습니다', status: 'over' }), '기한이 지났습니다', ['정지', '기간 연장']],
    ['a used-up punch card', punch({ valid: false, why: '횟수를 다 썼습니다', left: 0 }), '횟수를 다 썼습니다', ['정지', '횟수 추가']],
    ['a frozen pass', period({ valid: false, why: '정지 중', frozen_at: 20260301 }), '정지 중', ['정지 풀기', '기간 연장']],
  ])('%s shows its verdict and only its buttons', async (_, pass, verdict, shown) => {
    const { card } = await found(pass);
    expect(card.querySelector('.member-verdict').textContent).toBe(verdict);
    expect(buttons(card).filter((b) => b !== '고치기')).toEqual(shown);
  });

  it('shows a name and memo that look like markup as plain text', async () => {
    const evil = '<img src=x onerror="window.__hit=1">';
    const { card, p } = await found(period({ name: evil }), { list_members: { members: [period({ name: evil, memos: [{ at: 5, by: 'staff', text: evil }] })], today: 20260314 } });
    expect(card.querySelector('.member-name').textContent).toBe(evil);
    expect(p.el.querySelector('img')).toBeNull();
    p.el.querySelector('.member-row').click();
    await flush();
    expect(p.el.querySelector('.member-memo-text').textContent).toBe(evil);
    expect(p.el.querySelector('.member-memo-by').textContent).toBe('직원');
    expect(p.el.querySelector('img')).toBeNull();
    expect(window.__hit).toBeUndefined();
  });

  it('without a known door checks in once and says so', async () => {
    const { card, b, p } = await found(period(), { check_in: period() });
    card.querySelector('[data-act="enter"]').click();
    await flush();
    expect(b.named('check_in')).toEqual([['check_in', { asset: 'GYM/M#A7K2', nowUnix: NOW / 1000 }]]);
    expect(b.named('open_for_member')).toEqual([]);
    expect(p.el.querySelector('.member-line').textContent).toBe('입장 처리했습니다');
  });

  it.each([
    ['the door opened', { opened: true, member: punch(), seconds: 5, message: '정문 열렸습니다' }, '입장 · 문 열렸습니다'],
    ['the relay failed', { opened: false, member: punch(), why: '셸리에 닿지 못했습니다: refused' }, '입장은 됐지만 문이 안 열렸습니다 — 셸리에 닿지 못했습니다: refused'],
    ['the pass was refused', { opened: false, why: '횟수를 다 썼습니다' }, '횟수를 다 썼습니다'],
  ])('with a known door calls only open_for_member: %s', async (_, answer, shown) => {
    const { card, b, p } = await found(punch(), { door_list: { doors: [{ id: '정문', name: '정문' }, { id: '뒷문', name: '뒷문' }] }, open_for_member: answer });
    card.querySelector('[data-act="enter"]').click();
    await flush();
    expect(b.named('check_in')).toEqual([]);
    const opens = b.named('open_for_member');
    expect(opens).toHaveLength(1);
    expect(opens[0][1]).toMatchObject({ asset: 'GYM/M#TEQ6', doorId: '정문', nowUnix: NOW / 1000 });
    expect(opens[0][1].cnonce).toMatch(/^[0-9a-f]{32}$/);
    expect(p.el.querySelector('.member-line').textContent).toBe(shown);
  });

  it('follows the door list the door panel last loaded', async () => {
    let report;
    const { card, b } = await found(period(), { door_list: { doors: [] }, open_for_member: { opened: true } }, { options: { panels: { doors: (box, onChange) => (report = onChange) } } });
    document.querySelector('[data-act="panel-doors"]').click();
    report({ doors: [{ id: 'door-1', name: '' }] });
    card.querySelector('[data-act="enter"]').click();
    await flush();
    expect(b.named('open_for_member')[0][1].doorId).toBe('door-1');
  });

  it('extends by months or by days as the answer says, and asks nothing more after a cancel', async () => {
    const answers = ['3', 'd10', null, 'x'];
    const { card, b, ask } = await found(period(), { extend: period() }, { ask: { prompt: vi.fn(async () => answers.shift()) } });
    for (let i = 0; i < 4; i++) {
      card.querySelector('[data-act="more"]').click();
      await flush();
    }
    expect(ask.prompt.mock.calls[0][0]).toMatchObject({ title: '몇 개월 연장할까요?', value: '1' });
    expect(b.named('extend').map(([, a]) => [a.months, a.days])).toEqual([
      [3, 0],
      [0, 10],
    ]);
  });

  it('adds visits to a punch card with 10 offered', async () => {
    const { card, b, ask } = await found(punch(), { add_visits: punch() }, { ask: { prompt: vi.fn(async () => '5') } });
    card.querySelector('[data-act="more"]').click();
    await flush();
    expect(ask.prompt.mock.calls[0][0]).toMatchObject({ title: '몇 회 추가할까요?', value: '10' });
    expect(b.named('add_visits')[0][1]).toEqual({ asset: 'GYM/M#TEQ6', count: 5, nowUnix: NOW / 1000 });
    // The list is read again after the change.
    expect(b.named('list_members').length).toBeGreaterThan(1);
  });
});

describe('the member list', () => {
  it('groups and counts the members', async () => {
    const members = [period({ name: '곧', days_left: 7 }), period({ name: '오래', days_left: 8 }), punch({ name: '횟수' }), period({ name: '끝', valid: false, why: '기한이 지났습니다' })];
    const { p } = page({ list_members: { members, today: 20260314 } });
    await p.load();
    const groups = [...p.el.querySelectorAll('.member-group')].map((g) => [g.querySelector('h3').textContent, [...g.querySelectorAll('.member-row .member-name')].map((n) => n.textContent)]);
    expect(groups).toEqual([
      ['곧 끝납니다', ['곧']],
      ['다니는 중', ['오래', '횟수']],
      ['끝난 회원', ['끝']],
    ]);
    expect([...p.el.querySelectorAll('.member-count')].map((c) => c.textContent)).toEqual(['3다니는 중', '4명', '1끝남']);
  });
});

describe('the member numbers offered to a new member', () => {
  it('names each number sold or spare, ends with a new one and prefers a sold number', () => {
    const { entries, chosen } = numberChoices({ numbers: [{ asset: 'GYM/M#AAAA', sold: false }, { asset: 'GYM/M#CCCC', sold: true }], count: 2 });
    expect(entries.map((e) => e.label)).toEqual([['{0} · 여분', 'AAAA'], ['{0} · 팔린 것', 'CCCC'], ['새로 발급 (5 RVN 소각)']]);
    expect(chosen).toBe('GYM/M#CCCC');
    expect(numberChoices({ numbers: [{ asset: 'GYM/M#AAAA', sold: false }] }).chosen).toBe('GYM/M#AAAA');
    expect(numberChoices(null)).toEqual({ entries: [{ value: '', label: ['새로 발급 (5 RVN 소각)'] }], chosen: '' });
  });

  it('shows the list with the shop root and the note for the choice', async () => {
    const { p, b } = page({ shop_load: { asset: ' MINJI ' }, unclaimed_numbers: { numbers: [{ asset: 'MINJI/M#AAAA', sold: false }, { asset: 'MINJI/M#CCCC', sold: true }], count: 2 } });
    const sheet = await p.openSheet(null);
    expect(b.named('unclaimed_numbers')).toEqual([['unclaimed_numbers', { root: 'MINJI' }]]);
    const select = sheet.el.querySelector('[data-f="number"]');
    expect([...select.options].map((o) => o.textContent)).toEqual(['AAAA · 여분', 'CCCC · 팔린 것', '새로 발급 (5 RVN 소각)']);
    expect(select.value).toBe('MINJI/M#CCCC');
    expect(sheet.el.querySelector('.member-number-note').textContent).toBe('이미 있는 번호를 씁니다 — 소각되는 RVN이 없습니다');
    select.value = '';
    select.dispatchEvent(new Event('change'));
    expect(sheet.el.querySelector('.member-number-note').textContent).toBe('공개 장부에 새 번호를 찍습니다. 손님이 번호를 갖고 오셨으면 위에서 고르세요.');
  });

  it('falls back to GYM and leaves only the new entry when the call fails', async () => {
    const { p, b } = page({ unclaimed_numbers: new Error('노드가 꺼져 있습니다') });
    const sheet = await p.openSheet(null);
    expect(b.named('unclaimed_numbers')[0][1]).toEqual({ root: 'GYM' });
    expect([...sheet.el.querySelector('[data-f="number"]').options].map((o) => o.textContent)).toEqual(['새로 발급 (5 RVN 소각)']);
  });
});

describe('the period preview', () => {
  it('asks period_end for the start and months, shows the range and fills the end; "직접 입력" calls nothing', async () => {
    const { p, b } = page({ period_end: ({ fromYmd, months }) => ({ start: fromYmd, end: months === 3 ? 20260613 : 20260413, days: months === 3 ? 92 : 31 }) });
    const sheet = await p.openSheet(null);
    expect(b.named('period_end')[0][1]).toEqual({ fromYmd: 20260314, months: 1, extraDays: 0 });
    expect(sheet.el.querySelector('.member-range').textContent).toBe('2026-03-14 ~ 2026-04-13 · 31일');
    const months = sheet.el.querySelector('[data-f="months"]');
    months.value = '3';
    months.dispatchEvent(new Event('change'));
    await flush();
    expect(sheet.el.querySelector('.member-range').textContent).toBe('2026-03-14 ~ 2026-06-13 · 92일');
    expect(sheet.el.querySelector('[data-f="end"]').value).toBe('2026-06-13');
    months.value = '0';
    months.dispatchEvent(new Event('change'));
    await flush();
    expect(b.named('period_end')).toHaveLength(2);
    expect(sheet.el.querySelector('.member-range').textContent).toBe('끝나는 날을 직접 정하세요');
  });
});

describe('the start of a new pass', () => {
  it("starts on the day the program's calendar gives for the local clock", async () => {
    const { p, b } = page({ today_ymd: 20260315 });
    const sheet = await p.openSheet(null);
    expect(b.named('today_ymd').map(([, a]) => a)).toEqual([{ nowUnix: Math.floor(NOW / 1000) - new Date(NOW).getTimezoneOffset() * 60 }]);
    expect(sheet.el.querySelector('[data-f="start"]').value).toBe('2026-03-15');
    expect(b.named('period_end')[0][1]).toEqual({ fromYmd: 20260315, months: 1, extraDays: 0 });
  });

  it('keeps the local date when the program cannot say, and asks nothing when a member is edited', async () => {
    const { p, b } = page({ today_ymd: new Error('argument') });
    const sheet = await p.openSheet(null);
    expect(sheet.el.querySelector('[data-f="start"]').value).toBe('2026-03-14');
    await p.openSheet(period());
    expect(b.named('today_ymd')).toHaveLength(1);
  });
});

describe('saving a new member', () => {
  const fill = (sheet, name = '김하늘') => {
    sheet.el.querySelector('[data-f="name"]').value = name;
    sheet.el.querySelector('[data-f="phone"]').value = '010-1234-5678';
  };

  it.each([
    ['no name', {}, (s) => fill(s, '  '), '이름을 넣어 주세요'],
    ['an unreadable policy', { member_privacy_state: { consent_version: 'member-privacy-v4', consent_text: null, policy: null } }, (s) => fill(s), '회원 정보 설정을 읽지 못했어요 — 설정 → 회원 정보에서 다시 저장한 뒤 새 회원을 등록해 주세요.'],
    ['no consent', {}, (s) => fill(s), '회원에게 동의를 받았는지 확인해 주세요'],
    ['a refused precheck', { member_save_precheck: new Error('CONSENT_VERSION_STALE: 동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요.') }, (s) => { fill(s); s.el.querySelector('[data-f="consent"]').checked = true; }, '동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요.'],
  ])('stops before any coin is spent on %s', async (_, answers, prepare, shown) => {
    const { p, b, ask } = page(answers);
    const sheet = await p.openSheet(null);
    prepare(sheet);
    await sheet.save();
    expect(sheet.el.querySelector('.member-sheet-line').textContent).toBe(shown);
    expect(b.named('issue_asset')).toEqual([]);
    expect(b.named('member_save')).toEqual([]);
    expect(ask.hold).not.toHaveBeenCalled();
  });

  it('registers on an existing number without issuing and sends the filled extras and the consent version', async () => {
    const { p, b } = page({ unclaimed_numbers: { numbers: [{ asset: 'GYM/M#CCCC', sold: true }], count: 1 }, member_groups_get: ['아침반'] }, { options: { chips: () => ({ selected: () => ['아침반'] }) } });
    const sheet = await p.openSheet(null);
    fill(sheet);
    sheet.el.querySelector('[data-f="birth_year"]').value = '1990';
    sheet.el.querySelector('[data-f="consent"]').checked = true;
    await sheet.save();
    expect(b.named('member_save_precheck')[0][1]).toEqual({ name: '김하늘', phone: '010-1234-5678', extra: { birth_year: 1990 }, consent: true, consentVersion: 'member-privacy-v4' });
    expect(b.named('member_number')).toEqual([]);
    expect(b.named('issue_asset')).toEqual([]);
    expect(b.named('member_save')[0][1]).toMatchObject({ asset: 'GYM/M#CCCC', name: '김하늘', kind: 'period', expires: 20260413, visitsTotal: 0, consent: true, consentVersion: 'member-privacy-v4' });
    expect(b.named('member_groups_assign')[0][1]).toMatchObject({ asset: 'GYM/M#CCCC', groups: ['아침반'] });
    expect(sheet.el.querySelector('.card-title').textContent).toBe('회원 고치기');
  });

  it('issues a new number after the countdown, with the pass phrase of a locked wallet', async () => {
    const { p, b, ask } = page({ member_number: 'GYM/M#GM7C', wallet_lock_state: { encrypted: true, unlocked: false }, issue_asset: 'txid' });
    const sheet = await p.openSheet(null);
    fill(sheet);
    sheet.el.querySelector('[data-f="consent"]').checked = true;
    await sheet.save();
    expect(b.named('member_number')[0][1].root).toBe('GYM');
    expect(b.named('member_number')[0][1].seed).toMatch(new RegExp(`^${NOW}-[0-9.e-]+-김하늘$`));
    expect(ask.hold.mock.calls[0][0]).toEqual({ title: '회원 이름표 「GYM/M#GM7C」 을(를) 공개 장부에 만듭니다', text: '5 RVN 이 타서 없어집니다. 되돌릴 수 없습니다.' });
    expect(b.named('issue_asset')[0][1]).toEqual({ name: 'GYM/M#GM7C', qty: 1, units: 0, reissuable: false, passphrase: 'pw' });
    expect(b.named('member_save')[0][1].asset).toBe('GYM/M#GM7C');
  });

  it('spends nothing when the countdown is stopped', async () => {
    const { p, b } = page({ member_number: 'GYM/M#GM7C' }, { ask: { hold: vi.fn(async () => false) } });
    const sheet = await p.openSheet(null);
    fill(sheet);
    sheet.el.querySelector('[data-f="consent"]').checked = true;
    await sheet.save();
    expect(b.named('issue_asset')).toEqual([]);
    expect(b.named('member_save')).toEqual([]);
  });

  it('keeps the saved member and switches to editing when the groups cannot be attached', async () => {
    const { p, b } = page({ unclaimed_numbers: { numbers: [{ asset: 'GYM/M#CCCC', sold: true }] }, member_groups_assign: new Error('GROUP_UNKNOWN: 없는 분류입니다.') }, { options: { chips: () => ({ selected: () => ['저녁반'] }) } });
    const sheet = await p.openSheet(null);
    fill(sheet);
    sheet.el.querySelector('[data-f="consent"]').checked = true;
    await sheet.save();
    expect(b.named('member_save')).toHaveLength(1);
    expect(sheet.el.querySelector('.card-title').textContent).toBe('회원 고치기');
    expect(sheet.el.querySelector('.member-sheet-line').textContent).toBe('회원은 저장했지만 분류를 붙이지 못했어요: 없는 분류입니다.');
  });
});

describe('an existing member on the sheet', () => {
  it('asks before removing and says when it could not', async () => {
    const { p, b, ask } = page({ remove_member: new Error('저장하지 못했습니다: disk') });
    const sheet = await p.openSheet(period());
    sheet.el.querySelector('[data-act="remove"]').click();
    await flush();
    expect(ask.confirm.mock.calls[0][0]).toMatchObject({ title: '이 회원의 정보와 출입 기록을 모두 지울까요? 되돌릴 수 없습니다.' });
    expect(b.named('remove_member')[0][1]).toEqual({ asset: 'GYM/M#A7K2' });
    expect(sheet.el.querySelector('.member-sheet-line').textContent).toBe('회원 정보를 지우지 못했습니다.');
  });

  it('does not remove when the owner says no', async () => {
    const { p, b } = page({}, { ask: { confirm: vi.fn(async () => false) } });
    const sheet = await p.openSheet(period());
    sheet.el.querySelector('[data-act="remove"]').click();
    await flush();
    expect(b.named('remove_member')).toEqual([]);
  });

  it.each([
    ['MEMO_INVALID: 메모에는 제어문자를 넣을 수 없습니다.', '메모는 1~300자 한 줄로 적어 주세요.'],
    ['MEMO_LIMIT: 메모는 한 회원에 50개까지 적을 수 있습니다.', '메모는 한 회원에 50개까지 적을 수 있습니다.'],
    ['MEMBER_REDACTED: 이미 정보가 지워진 회원입니다.', '메모를 저장하지 못했습니다.'],
  ])('words a refused memo %s', async (error, shown) => {
    const { p } = page({ member_memo_add: new Error(error) });
    const sheet = await p.openSheet(period());
    sheet.el.querySelector('[data-f="memo"]').value = 'x';
    sheet.el.querySelector('[data-act="memo-add"]').click();
    await flush();
    expect(sheet.el.querySelector('.member-memo-box .setting-note').textContent).toBe(shown);
  });

  it('lists memos newest first and deletes one by its position and time', async () => {
    const memos = [{ at: 100, by: 'owner', text: '첫째' }, { at: 200, by: 'scanner', text: '둘째' }];
    const { p, b } = page({ member_memo_delete: new Error('메모가 바뀌었습니다. 다시 열어 주세요.') });
    const sheet = await p.openSheet(period({ memos }));
    expect([...sheet.el.querySelectorAll('.member-memo-text')].map((m) => m.textContent)).toEqual(['둘째', '첫째']);
    expect(sheet.el.querySelector('.member-memo-by').textContent).toBe('문 앞');
    sheet.el.querySelector('[data-act="memo-delete"]').click();
    await flush();
    expect(b.named('member_memo_delete')[0][1]).toEqual({ asset: 'GYM/M#A7K2', at: 200, index: 1 });
    expect(sheet.el.querySelector('.member-memo-box .setting-note').textContent).toBe('메모가 바뀌었습니다. 다시 열어 주세요.');
  });
});

describe('the extension answer', () => {
  it.each([
    ['1', { days: 0, months: 1 }],
    [' 12 ', { days: 0, months: 12 }],
    ['d10', { days: 10, months: 0 }],
    ['d 3', { days: 3, months: 0 }],
    ['', null],
    ['d', null],
    ['abc', null],
  ])('%j reads as %j', (typed, read) => {
    expect(extension(typed)).toEqual(read);
  });
});

describe('after a save', () => {
  it('shows what the book kept, not what was typed', async () => {
    let saved = false;
    const kept = period({ asset: 'GYM/M#CCCC', phone: '5678', memos: [] });
    const { p } = page({
      unclaimed_numbers: { numbers: [{ asset: 'GYM/M#CCCC', sold: true }] },
      member_save: () => ((saved = true), null),
      list_members: () => ({ members: saved ? [kept] : [], today: 20260314 }),
    });
    const sheet = await p.openSheet(null);
    sheet.el.querySelector('[data-f="name"]').value = '김하늘';
    sheet.el.querySelector('[data-f="phone"]').value = '010-1234-5678';
    sheet.el.querySelector('[data-f="consent"]').checked = true;
    await sheet.save();
    expect(sheet.el.querySelector('[data-f="phone"]').value).toBe('5678');
    expect(sheet.el.querySelector('[data-f="consent"]').checked).toBe(false);
    expect(sheet.member.asset).toBe('GYM/M#CCCC');
  });
});

describe('the door a check-in uses', () => {
  it('is never the short-lived door of a connection check', async () => {
    const { p } = page({ door_list: { doors: [{ id: '__probe__', name: '확인용' }, { id: '뒷문', name: '뒷문' }] } });
    await p.load();
    expect(p.door.id).toBe('뒷문');
  });
});
