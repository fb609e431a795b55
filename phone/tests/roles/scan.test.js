import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScanPage } from '../../src/roles/scan_page.js';
import { SCRIPT, fakeDesk, loadPage } from './fake_desk.js';

const POLICY = { level: 'name_phone', groups: ['VIP'], consent_text: { ko: '동의 문장' }, consent_version: 2 };

function scanner(routes) {
  loadPage('scan.html');
  const desk = fakeDesk({ '/api/scan/member-policy': POLICY, ...routes });
  const page = new ScanPage(document.getElementById('scan'), { send: desk.send });
  page.start();
  return { page, desk };
}

const $ = (s) => document.querySelector(s);
async function typeQuery(text) {
  $('#sc-q').value = text;
  $('#sc-q').dispatchEvent(new Event('input'));
  await vi.advanceTimersByTimeAsync(260);
}

describe('door scanner', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('lets a punch card in and clears the screen 2.5 s later', async () => {
    const { desk } = scanner({
      '/api/scan/check': { found: true, valid: true, kind: 'punch', asset: 'K7P2QM4X', name: '10회권', left: 1 },
      '/api/scan/in': { left: 0 },
    });
    await typeQuery('K7P2QM4X');
    expect($('#sc-verdict .vhead').textContent).toBe('들어오세요');
    expect($('#sc-verdict .vline').textContent).toBe('10회권 · K7P2QM4X');
    expect($('#sc-verdict .vdetail').textContent).toBe('1회 남음');
    $('#sc-in').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(desk.calls.find((c) => c.path === '/api/scan/in').body).toEqual({ asset: 'K7P2QM4X' });
    expect($('#sc-verdict .vhead').textContent).toBe('처리됨');
    expect($('#sc-verdict .vdetail').textContent).toBe('0회 남음');
    await vi.advanceTimersByTimeAsync(2400);
    expect($('#sc-verdict').textContent).not.toBe('');
    await vi.advanceTimersByTimeAsync(200);
    expect($('#sc-verdict').textContent).toBe('');
    expect($('#sc-q').value).toBe('');
  });

  it('words a pass, a refusal and a miss', async () => {
    const answers = {
      PASS: { found: true, valid: true, kind: 'pass', asset: 'PASS', name: '', until: 20270117, left: 30, used_today: 1 },
      OLD: { found: true, valid: false, kind: 'member', name: '김철수', why: '기간이 끝났습니다' },
      NONE: { found: false },
    };
    scanner({ '/api/scan/check': (b) => answers[b.query], '/api/scan/member-policy': { status: 503, body: { error: 'x', code: 'MEMBER_POLICY_UNAVAILABLE' } } });
    await typeQuery('PASS');
    expect($('#sc-verdict .vline').textContent).toBe('이용권 · PASS');
    expect($('#sc-verdict .vdetail').textContent).toBe('1월 17일까지 · 남은 30일 · 오늘 2번째');
    // The policy could not be read: registration is hidden, checking goes on.
    expect($('#sc-reg')).toBeNull();
    await typeQuery('OLD');
    expect([...$('#sc-verdict').children].map((c) => c.textContent)).toEqual(['안 됩니다', '김철수', '기간이 끝났습니다']);
    expect($('#sc-in')).toBeNull();
    await typeQuery('NONE');
    expect([...$('#sc-verdict').children].map((c) => c.textContent)).toEqual(['찾지 못함', '이름 일부나 전화 뒷자리로 다시 해보세요']);
  });

  it('drops an answer that arrives after a newer keystroke', async () => {
    scanner({
      '/api/scan/check': async (b) => {
        if (b.query === 'SLOW') await new Promise((r) => setTimeout(r, 1000));
        return { found: true, valid: b.query !== 'SLOW', kind: 'member', name: b.query };
      },
    });
    await typeQuery('SLOW');
    await typeQuery('FAST');
    await vi.advanceTimersByTimeAsync(1200);
    expect($('#sc-verdict .vline').textContent).toBe('FAST');
  });

  it('sends nothing for one character', async () => {
    const { desk } = scanner({ '/api/scan/check': { found: false } });
    await typeQuery('A');
    expect(desk.calls).toEqual([]);
  });

  it('shows names from the desk as text', async () => {
    scanner({ '/api/scan/check': { found: true, valid: true, kind: 'member', name: SCRIPT, asset: 'M1' } });
    await typeQuery('홍길');
    expect($('#sc-verdict .vline').textContent).toBe(SCRIPT);
    expect(document.querySelector('#scan img, #scan script')).toBeNull();
  });

  it('registers a ticket holder with consent and words each refusal', async () => {
    const replies = [
      { status: 409, body: { error: 'x', code: 'CONSENT_VERSION_STALE' } },
      { status: 400, body: { error: 'x', code: 'MEMO_INVALID' } },
      { name: '홍길동' },
    ];
    const { desk } = scanner({
      '/api/scan/check': { found: true, valid: true, kind: 'pass', asset: 'K7P2QM4X', name: '월간권', until: 20270101 },
      '/api/scan/member': () => replies.shift(),
    });
    await typeQuery('K7P2QM4X');
    $('#sc-reg').click();
    expect($('#sc-phone').placeholder).toBe('전화 전체');
    const fill = () => {
      $('#sc-name').value = '홍길동';
      $('#sc-phone').value = '010-1234-5678';
      $('#sc-memo').value = '두 줄\n메모';
    };
    fill();
    expect($('#sc-save').disabled).toBe(true);
    const tick = () => {
      $('#sc-consent').checked = true;
      $('#sc-consent').dispatchEvent(new Event('change'));
    };
    tick();
    $('#sc-save').click();
    await vi.advanceTimersByTimeAsync(0);
    expect($('#sc-consent').checked).toBe(false);
    expect($('#sc-member').textContent).toContain('동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요.');
    tick();
    $('#sc-save').click();
    await vi.advanceTimersByTimeAsync(0);
    expect($('#sc-member').textContent).toContain('메모는 1~300자 한 줄로 적어 주세요.');
    $('#sc-memo').value = '한 줄';
    $('#sc-save').click();
    await vi.advanceTimersByTimeAsync(0);
    const sent = desk.calls.filter((c) => c.path === '/api/scan/member').map((c) => c.body);
    // The scanner sends the memo as typed; the desk judges it.
    expect(sent[0]).toEqual({ code: 'K7P2QM4X', name: '홍길동', phone: '010-1234-5678', consent: true, consent_version: 2, memo: '두 줄\n메모', groups: [] });
    expect(sent[2].memo).toBe('한 줄');
    expect($('#sc-member').textContent).toBe('홍길동 회원으로 등록했습니다');
  });

  it('offers no registration when the shop keeps no member data', async () => {
    scanner({ '/api/scan/check': { found: true, valid: true, kind: 'pass', asset: 'P' }, '/api/scan/member-policy': { ...POLICY, level: 'none' } });
    await typeQuery('PP');
    expect($('#sc-reg')).toBeNull();
  });

  it('shows a calm notice while checking is not ready', async () => {
    scanner({});
    await typeQuery('홍길');
    expect($('#sc-verdict').className).toBe('verdict calm');
    expect($('#sc-verdict .vhead').textContent).toBe('준비 중');
  });

  it('"다음 사람" clears everything and focuses the input', async () => {
    scanner({ '/api/scan/check': { found: true, valid: true, kind: 'member', name: 'A', asset: 'M' } });
    await typeQuery('AAA');
    $('#sc-next').click();
    expect($('#sc-verdict').textContent).toBe('');
    expect($('#sc-q').value).toBe('');
    expect(document.activeElement).toBe($('#sc-q'));
  });
});
