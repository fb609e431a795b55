import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemberDesk } from '../../src/roles/member_desk.js';
import { blockingNotice, memberStatus, phoneFits } from '../../src/roles/members.js';
import { SCRIPT, answer, fakeDesk, flush } from './fake_desk.js';

const TODAY = 20261218;
const POLICY = { level: 'name_last4', groups: ['아침반', '저녁반', 'VIP', '학생', '가족', '주말'], consent_text: { ko: '이름과 전화 끝 4자리를 보관합니다.', en: 'We keep your name.' }, consent_version: 3 };

function makeDesk(routes) {
  const host = document.createElement('div');
  document.body.replaceChildren(host);
  const desk = fakeDesk({ '/api/scan/member-policy': POLICY, ...routes });
  const md = new MemberDesk(host, { send: desk.send, today: () => TODAY, storage: { getItem: () => '1', setItem() {} } });
  return { host, md, desk };
}

describe('member status', () => {
  it('follows the end day and the visits left', () => {
    const cases = [
      [{ until: 20261225 }, 'ending'], // 7 days
      [{ until: 20261226 }, 'active'], // 8 days
      [{ until: 20261217 }, 'over'], // yesterday
      [{ until: 20261218 }, 'ending'],
      [{ until: 20270101 }, 'active'], // across the year end
      [{}, 'active'],
      [{ kind: 'punch', visits_left: 1, until: 20200101 }, 'active'],
      [{ kind: 'punch', visits_left: 0 }, 'over'],
    ];
    for (const [m, want] of cases) expect([m, memberStatus(m, TODAY)]).toEqual([m, want]);
  });

  it('checks the phone against what the shop asks', () => {
    expect(phoneFits('name', '')).toBe(true);
    expect(phoneFits('name_last4', '5678')).toBe(true);
    expect(phoneFits('name_last4', '567')).toBe(false);
    expect(phoneFits('name_last4', '56a8')).toBe(false);
    expect(phoneFits('name_phone', '+82 10-1234-5678')).toBe(true);
    expect(phoneFits('name_phone', '---')).toBe(false);
    expect(phoneFits('name_phone', '010 1234 5678 #1')).toBe(false);
    expect(phoneFits('name_phone', '1'.repeat(21))).toBe(false);
  });

  it('turns connection, permission and policy problems into blocking notices', () => {
    const cases = [
      [{ offline: true }, '가게 컴퓨터에 닿지 못했어요'],
      [{ status: 401, code: 'REMOTE_OFF' }, '가게 안에서만 열려요'],
      [{ status: 401, code: 'BAD_TOKEN' }, '연결이 풀렸어요'],
      [{ status: 403, code: 'MEMBER_INFO_OFF' }, '이 가게는 회원 정보를 받지 않아요'],
      [{ status: 503, code: 'MEMBER_POLICY_UNAVAILABLE' }, '가게 컴퓨터의 회원 설정을 읽지 못했어요'],
      [{ status: 500, code: '' }, '가게 컴퓨터의 회원 설정을 읽지 못했어요'],
      [{ status: 404, code: '' }, '가게 앱을 최신으로 올려 주세요'],
      [{ status: 404, code: 'NOT_MEMBER' }, null],
      [{ status: 503, code: 'NOT_READY', notReady: true }, null],
    ];
    for (const [res, title] of cases) expect([res, blockingNotice(res)?.[0] ?? null]).toEqual([res, title]);
  });
});

describe('member search', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks for two characters before searching and sends nothing for one', async () => {
    const { host, md, desk } = makeDesk({ '/api/scan/member-search': { results: [], more: false } });
    await md.open();
    desk.calls.length = 0;
    host.querySelector('#mb-q').value = '김';
    host.querySelector('#mb-q').dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(300);
    expect(desk.calls).toEqual([]);
    expect(host.querySelector('#mb-hint').textContent).toBe('두 글자 이상 쳐 주세요. 전화는 끝 4자리예요.');
  });

  it('searches 250 ms after the last keystroke with the chosen group, drawing only the latest answer', async () => {
    let n = 0;
    const { host, md, desk } = makeDesk({
      '/api/scan/member-search': async () => {
        n += 1;
        const mine = n;
        if (mine === 2) await new Promise((r) => setTimeout(r, 500)); // a slow older answer
        return { results: [{ code: `C${mine}`, name: `이름${mine}`, until: 20261231, groups: ['VIP'] }], more: mine === 3 };
      },
    });
    await md.open();
    host.querySelector('.chip[data-group="VIP"]').click();
    await vi.advanceTimersByTimeAsync(0);
    const q = host.querySelector('#mb-q');
    q.value = '김철';
    q.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(100);
    q.value = '김철수';
    q.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(260);
    const searches = desk.calls.filter((c) => c.path.startsWith('/api/scan/member-search')).map((c) => c.path);
    expect(searches).toEqual([
      '/api/scan/member-search?status=active',
      '/api/scan/member-search?status=active&group=VIP',
      '/api/scan/member-search?q=%EA%B9%80%EC%B2%A0%EC%88%98&group=VIP',
    ]);
    await vi.advanceTimersByTimeAsync(600);
    expect([...host.querySelectorAll('#mb-results .rname')].map((r) => r.textContent)).toEqual(['이름3']);
    expect(host.querySelector('#mb-results').textContent).toContain('30명까지 보여요. 이름을 더 쳐 보세요.');
  });

  it('says who was not found with the register button', async () => {
    const { host, md } = makeDesk({ '/api/scan/member-search': { results: [], more: false } });
    await md.open();
    expect(host.querySelector('#mb-results').textContent).toContain('다니는 중 회원이 없어요');
    host.querySelector('#mb-q').value = '없는사람';
    host.querySelector('#mb-q').dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(260);
    expect(host.querySelector('#mb-results').textContent).toContain('‘없는사람’ 회원이 없어요');
    expect(host.querySelector('#mb-results button').textContent).toBe('새 회원 등록');
  });

  it('blocks the tab when the link has expired', async () => {
    const { host, md } = makeDesk({ '/api/scan/member-policy': { status: 401, body: { error: '권한 없음', code: 'BAD_TOKEN' } } });
    await md.open();
    expect(host.querySelector('.block h2').textContent).toBe('연결이 풀렸어요');
    expect(host.querySelector('.block p').textContent).toBe('가게 컴퓨터의 「직원 QR」을 폰 카메라로 다시 찍어 주세요.');
  });
});

describe('one member', () => {
  const member = { code: 'K7P2QM4X', name: SCRIPT, kind: 'pass', until: 20261225, groups: ['VIP'], memos: [{ text: '첫 메모', at: 100, by: 'owner' }, { text: SCRIPT, at: 200, by: 'scanner' }] };

  it('shows names and memos as text, newest first, with their authors', async () => {
    const { host, md } = makeDesk({ '/api/scan/member-info': member });
    await md.open();
    await md.show('K7P2QM4X');
    expect(host.querySelector('script, img')).toBeNull();
    expect(host.querySelector('.mname').textContent).toBe(SCRIPT);
    expect(host.querySelector('.status').textContent).toBe('곧 끝나요');
    expect([...host.querySelectorAll('.memo .mtext')].map((m) => m.textContent)).toEqual([SCRIPT, '첫 메모']);
    expect(host.querySelector('.memo .small').textContent).toMatch(/· 문 앞$/);
    expect(window.__pwned).toBeUndefined();
  });

  it('refuses a sixth group on the phone without a request', async () => {
    const { host, md, desk } = makeDesk({ '/api/scan/member-info': { ...member, groups: ['아침반', '저녁반', 'VIP', '학생', '가족'] } });
    await md.open();
    await md.show('K7P2QM4X');
    desk.calls.length = 0;
    host.querySelector('#mv-groups .chip[data-group="주말"]').click();
    await flush();
    expect(desk.calls).toEqual([]);
    expect(host.textContent).toContain('분류는 한 사람에 5개까지 고를 수 있어요');
  });

  it('never resends a memo whose answer was lost, until the member is reloaded', async () => {
    let memoCalls = 0;
    const { host, md } = makeDesk({
      '/api/scan/member-info': member,
      '/api/scan/member-memo': () => {
        memoCalls += 1;
        return memoCalls === 1 ? 'offline' : { memos: [{ text: '둘 째', at: 300, by: 'staff' }] };
      },
    });
    await md.open();
    await md.show('K7P2QM4X');
    host.querySelector('#mv-memo').value = '  여러   칸\n메모 ';
    host.querySelector('#mv-memo-send').click();
    await flush();
    expect(host.textContent).toContain('적혔는지 확인하지 못했어요. 다시 불러와서 확인해 주세요.');
    expect(host.querySelector('#mv-memo-send').disabled).toBe(true);
    host.querySelector('#mv-memo-send').click();
    await flush();
    expect(memoCalls).toBe(1);
    [...host.querySelectorAll('button')].find((b) => b.textContent === '다시 불러오기').click();
    await flush();
    expect(host.querySelector('#mv-memo-send').disabled).toBe(false);
    host.querySelector('#mv-memo').value = '둘 째';
    host.querySelector('#mv-memo-send').click();
    await flush();
    expect(memoCalls).toBe(2);
    expect(host.textContent).toContain('메모를 적었어요');
    expect([...host.querySelectorAll('.memo .mtext')].map((m) => m.textContent)).toEqual(['둘 째']);
  });

  it('collapses white space in the memo and words the memo refusals', async () => {
    const bodies = [];
    const replies = [{ status: 409, body: { error: 'x', code: 'MEMO_LIMIT' } }, { status: 400, body: { error: 'x', code: 'MEMO_INVALID' } }];
    const { host, md } = makeDesk({ '/api/scan/member-info': member, '/api/scan/member-memo': (b) => { bodies.push(b); return replies.shift(); } });
    await md.open();
    await md.show('K7P2QM4X');
    host.querySelector('#mv-memo').value = '  여러   칸\n메모 ';
    host.querySelector('#mv-memo-send').click();
    await flush();
    expect(bodies[0]).toEqual({ code: 'K7P2QM4X', text: '여러 칸 메모' });
    expect(host.textContent).toContain('메모가 너무 많아요. 사장님이 가게 컴퓨터에서 정리해 주세요.');
    host.querySelector('#mv-memo-send').click();
    await flush();
    expect(host.textContent).toContain('메모는 300자까지 한 줄로 적어 주세요.');
  });

  it('shows an erased member and a ticket that is not a member', async () => {
    let { host, md } = makeDesk({ '/api/scan/member-info': { code: 'X', redacted: true } });
    await md.open();
    await md.show('X');
    expect(host.textContent).toContain('보관 기간이 지나 정보가 지워진 회원이에요');
    ({ host, md } = makeDesk({ '/api/scan/member-info': { status: 404, body: { error: 'x', code: 'NOT_MEMBER' } } }));
    await md.open();
    await md.show('ABCDEFGH');
    expect(host.textContent).toContain('아직 회원이 아닌 표예요');
    expect([...host.querySelectorAll('button')].some((b) => b.textContent === '회원으로 등록하기')).toBe(true);
  });
});

describe('registration', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.getElementById('reg-sheet')?.remove();
  });

  const pass = { found: true, valid: true, kind: 'pass', asset: 'K7P2QM4X', name: '한 달 이용권', until: 20270117 };
  const sheet = () => document.getElementById('reg-sheet');
  const q = (s) => sheet().querySelector(s);
  const type = (sel, v) => {
    q(sel).value = v;
    q(sel).dispatchEvent(new Event('input'));
  };

  async function toConsent(md) {
    md.register('');
    type('#reg-code', 'k7p2qm4x');
    await vi.advanceTimersByTimeAsync(310);
    expect(q('#reg-code').value).toBe('K7P2QM4X');
    expect(q('#reg-verdict').textContent).toContain('✓ 한 달 이용권');
    q('#reg-next').click();
    type('#reg-name', '홍길동');
    expect(q('#reg-next').disabled).toBe(true);
    type('#reg-phone', '5678');
    expect(q('#reg-next').disabled).toBe(false);
    q('#reg-next').click();
    expect(q('#reg-send').disabled).toBe(true);
    q('#reg-consent').checked = true;
    q('#reg-consent').dispatchEvent(new Event('change'));
  }

  it('walks the four steps and sends what the level asks', async () => {
    const { md, desk } = makeDesk({ '/api/scan/check': pass, '/api/scan/member': { name: '홍길동', until: 20270117, code: 'K7P2QM4X' } });
    await md.open();
    await toConsent(md);
    expect(sheet().textContent).toContain('이름과 전화 끝 4자리를 보관합니다.');
    q('#reg-send').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(desk.calls.find((c) => c.path === '/api/scan/member').body).toEqual({
      code: 'K7P2QM4X', name: '홍길동', phone: '5678', consent: true, consent_version: 3, memo: '', groups: [],
    });
    expect(sheet().querySelector('h2').textContent).toBe('회원으로 등록했어요');
  });

  it('takes "already registered" after a lost send as success', async () => {
    let n = 0;
    const { md } = makeDesk({
      '/api/scan/check': pass,
      '/api/scan/member': () => (++n === 1 ? 'offline' : { status: 409, body: { error: '이미 회원으로 등록된 표입니다.' } }),
    });
    await md.open();
    await toConsent(md);
    q('#reg-send').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(sheet().textContent).toContain('등록됐는지 확인하지 못했어요. 와이파이를 확인하고 다시 보내 주세요.');
    expect(q('#reg-send').textContent).toBe('다시 보내기');
    q('#reg-send').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(sheet().querySelector('h2').textContent).toBe('이미 회원으로 등록돼 있어요');
  });

  it('hides the phone for level "name" and sends it empty', async () => {
    const { md, desk } = makeDesk({ '/api/scan/member-policy': { ...POLICY, level: 'name' }, '/api/scan/check': pass, '/api/scan/member': { name: 'A' } });
    await md.open();
    md.register('K7P2QM4X');
    await vi.advanceTimersByTimeAsync(0);
    q('#reg-next').click();
    expect(q('#reg-phone')).toBeNull();
    expect(sheet().textContent).toContain('이름만 받아요.');
    type('#reg-name', 'A');
    q('#reg-next').click();
    q('#reg-consent').checked = true;
    q('#reg-consent').dispatchEvent(new Event('change'));
    q('#reg-send').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(desk.calls.find((c) => c.path === '/api/scan/member').body.phone).toBe('');
  });

  it('goes back to the step that must change', async () => {
    const cases = [
      { reply: { status: 409, body: { error: 'x', code: 'CONSENT_VERSION_STALE' } }, step: '손님께 보여 주세요', note: '동의 내용이 바뀌었어요. 손님께 다시 보여 주세요.' },
      { reply: { status: 400, body: { error: 'x', code: 'GROUP_INVALID' } }, step: '손님 정보', note: '분류가 바뀌었어요. 다시 골라 주세요.' },
      { reply: { status: 400, body: { error: 'x', code: 'MEMO_INVALID' } }, step: '손님 정보', note: '메모는 300자까지 한 줄로 적어 주세요.' },
    ];
    for (const c of cases) {
      const { md } = makeDesk({ '/api/scan/check': pass, '/api/scan/member': c.reply });
      await md.open();
      await toConsent(md);
      q('#reg-send').click();
      await vi.advanceTimersByTimeAsync(0);
      expect([c.note, q('h2').textContent]).toEqual([c.note, c.step]);
      expect(sheet().textContent).toContain(c.note);
      sheet().remove();
    }
  });

  it('refuses a ticket that is not a pass or does not exist', async () => {
    const { md } = makeDesk({ '/api/scan/check': (b) => (b.query === 'MEMBER01' ? { found: true, kind: 'member', asset: 'MEMBER01' } : { found: false }) });
    await md.open();
    md.register('');
    type('#reg-code', 'MEMBER01');
    await vi.advanceTimersByTimeAsync(310);
    expect(q('#reg-verdict').textContent).toContain('이미 회원으로 등록된 표예요.');
    type('#reg-code', 'NOPE0000');
    await vi.advanceTimersByTimeAsync(310);
    expect(q('#reg-verdict').textContent).toBe('그런 표가 없어요. 번호를 다시 확인해 주세요.');
    expect(q('#reg-next').disabled).toBe(true);
  });
});

describe('home-screen hint', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('shows once on an iPhone browser and stays away after dismissing', async () => {
    vi.stubGlobal('navigator', { ...navigator, userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Safari/604.1', standalone: false });
    const kept = new Map();
    const storage = { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => kept.set(k, v) };
    const host = document.createElement('div');
    document.body.replaceChildren(host);
    const desk = fakeDesk({ '/api/scan/member-policy': POLICY, '/api/scan/member-search': { results: [] } });
    let md = new MemberDesk(host, { send: desk.send, today: () => TODAY, storage });
    await md.open();
    expect(host.querySelector('.hintbox b').textContent).toBe('홈 화면에 추가하면 앱처럼 열려요');
    host.querySelector('.hintbox button').click();
    expect(kept.get('sw-staff-a2hs')).toBe('1');
    md = new MemberDesk(host, { send: desk.send, today: () => TODAY, storage });
    await md.open();
    expect(host.querySelector('.hintbox')).toBeNull();
  });
});

describe('names typed by people', () => {
  it('are closed to the translation walker', async () => {
    const { host, md } = makeDesk({ '/api/scan/member-search': { results: [{ code: 'C1', name: '저장', groups: ['VIP'] }] } });
    await md.open();
    expect(host.querySelector('.rname').getAttribute('translate')).toBe('no');
    expect(host.querySelector('#mb-groups .chip[data-group="VIP"]').getAttribute('translate')).toBe('no');
  });
});

describe('registration refusals by sentence', () => {
  afterEach(() => document.getElementById('reg-sheet')?.remove());

  it('sends a missing ticket back to step 1 and a name refusal to step 2', async () => {
    const cases = [
      [{ error: '그런 표가 없습니다.', code: 'MEMBER_REGISTRATION_FAILED' }, '표 번호를 적어 주세요'],
      [{ error: '이름은 40자까지입니다.', code: 'MEMBER_REGISTRATION_FAILED' }, '손님 정보'],
      [{ error: '잠시 후 다시 해 주세요.', code: 'MEMBER_REGISTRATION_FAILED' }, '손님께 보여 주세요'],
    ];
    for (const [body, step] of cases) {
      const { md } = makeDesk({ '/api/scan/check': { found: true, valid: true, kind: 'pass', asset: 'K7P2QM4X' }, '/api/scan/member': { status: 400, body } });
      await md.open();
      md.register('K7P2QM4X');
      await flush();
      const sheet = document.getElementById('reg-sheet');
      sheet.querySelector('#reg-next').click();
      const name = sheet.querySelector('#reg-name');
      name.value = '홍길동';
      name.dispatchEvent(new Event('input'));
      const phone = sheet.querySelector('#reg-phone');
      phone.value = '1234';
      phone.dispatchEvent(new Event('input'));
      sheet.querySelector('#reg-next').click();
      const box = sheet.querySelector('#reg-consent');
      box.checked = true;
      box.dispatchEvent(new Event('change'));
      sheet.querySelector('#reg-send').click();
      await flush();
      await flush();
      expect([body.error, sheet.querySelector('h2').textContent]).toEqual([body.error, step]);
      expect(sheet.textContent).toContain(body.error);
      sheet.remove();
    }
  });
});
