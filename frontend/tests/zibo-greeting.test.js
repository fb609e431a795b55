import { afterEach, describe, expect, it, vi } from 'vitest';
import { startArrival, summaryLines } from '../src/main/zibo-arrival.js';
import { auditLine, companionForm, firstRunNote, formLocale, mountZiboSettings, syncStartGreeting } from '../src/main/zibo-settings.js';

const flush = async () => {
  for (let i = 0; i < 60; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

function memory(values = {}) {
  const data = { ...values };
  return { getItem: (k) => (k in data ? data[k] : null), setItem: (k, v) => (data[k] = String(v)), data };
}

function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? await answers[cmd](args) : answers[cmd];
    if (answer && typeof answer === 'object' && 'reject' in answer) throw answer.reject;
    return answer === undefined ? null : answer;
  });
}
const calls = (call, name) => call.mock.calls.filter(([cmd]) => cmd === name).map(([, args]) => args);

const OPEN = {
  wallet: 'open',
  wallet_balance: { status: 'ok', confirmed: 12.123456789, unconfirmed: 0 },
  shop_sales: { status: 'ok', sales: 3, total: 15000, currency: 'KRW' },
  shop_orders: { status: 'ok', counts: { paid_today: 3, refunded_today: 0, awaiting_payment: 1 }, recent: [] },
  backup_status: { status: 'ok', last_success_at: 1766100000 },
  node_status: { status: 'ok', synced: false },
};

describe('today\u2019s lines', () => {
  it.each([
    ['locked', { wallet: 'locked' }, ['지갑이 잠겨 있어요. 잠금을 풀면 더 알려 드릴게요.']],
    ['no data', { wallet: 'no_data' }, ['지갑 상태 데이터 없음']],
    ['something else', { wallet: 'sideways' }, ['지갑 상태 데이터 없음']],
    [
      'open with nothing read',
      { wallet: 'open', wallet_balance: { status: 'no_data' }, shop_sales: { status: 'no_data' }, shop_orders: { status: 'locked' }, backup_status: { status: 'no_data', last_success_at: null }, node_status: { status: 'no_data' } },
      ['지갑이 열려 있어요', '백업 기록 데이터 없음 · 노드 상태 데이터 없음'],
    ],
  ])('%s', (_name, today, lines) => {
    expect(summaryLines(today)).toEqual(lines);
  });

  it('joins what an open wallet has', () => {
    const [first, second] = summaryLines(OPEN, 'ko');
    expect(first).toBe('지갑이 열려 있어요 · 12.12345679 RVN · 오늘 결제 주문 3건 · 오늘 순매출 15000 KRW');
    expect(second).toMatch(/^마지막 백업 .+ · 노드 연결 · 동기화 중$/);
    expect(second).toContain('2025');
  });
});

function arrival(answers, { local = memory(), session = memory(), ...options } = {}) {
  document.body.innerHTML = '<section id="page-home"></section>';
  const call = program({
    zibo_today: OPEN,
    api_key_status: { available: { openai: true } },
    ai_order_read: { owner: { order: ['openai'] } },
    zibo_consent: { reviewed: true, balance: true, transactions: false, shop: false },
    zibo_greeting: '오늘도 반가워요!',
    ...answers,
  });
  const shown = startArrival({ root: document, call, local, session, closeAfter: 10000, ...options });
  return { call, shown, local, session };
}

describe('the arrival greeting', () => {
  it('shows the summary and the company\u2019s sentence once a session', async () => {
    const { call, shown, session } = arrival({});
    expect(document.querySelector('.arrival-title').textContent).toBe('짜잔! 오늘 어땠어요?');
    expect(document.querySelector('.arrival-lines').textContent).toBe('오늘의 로컬 정보를 확인하고 있어요…');
    expect(document.querySelector('.arrival-skip').textContent).toBe('인사 건너뛰기');
    await shown.done;
    const tz = -new Date().getTimezoneOffset();
    expect(calls(call, 'zibo_today')).toEqual([{ tz }]);
    expect(calls(call, 'zibo_greeting')).toEqual([{ provider: 'openai', tz }]);
    expect(document.querySelector('.arrival-greeting').textContent).toBe('오늘도 반가워요!');
    expect(document.querySelector('.arrival-key').hidden).toBe(true);
    expect(session.data['sw-zibo-start-seen']).toBe('1');
    expect(arrival({}, { session }).shown).toBeNull();
  });

  it('stays away while the owner switched it off', () => {
    expect(arrival({}, { local: memory({ 'sw-zibo-start-off': '1' }) }).shown).toBeNull();
    expect(document.querySelector('.zibo-arrival')).toBeNull();
  });

  it.each([
    ['no key', { api_key_status: { available: {} } }],
    ['consent not reviewed', { zibo_consent: { reviewed: false, balance: false, transactions: false, shop: false } }],
    ['the summary failed', { zibo_today: { reject: '지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.' } }],
  ])('asks no company with %s', async (_name, answers) => {
    const { call, shown } = arrival(answers);
    await shown.done;
    expect(calls(call, 'zibo_greeting')).toEqual([]);
  });

  it('offers the key only without one, and says when the summary failed', async () => {
    const { shown } = arrival({ api_key_status: { available: {} }, zibo_today: { reject: 'x' } });
    await shown.done;
    expect(document.querySelector('.arrival-key').hidden).toBe(false);
    expect(document.querySelector('.arrival-key').textContent).toBe('AI 열쇠를 넣으면 더 많은 걸 해 드려요');
    expect(document.querySelector('.arrival-lines').textContent).toBe('오늘 요약 데이터 없음');
  });

  it.each([
    ['a failure', { zibo_greeting: { reject: '인사를 받지 못했어요.' } }],
    ['a key', { zibo_greeting: 'sk-proj-abcdefghijklmnop1234 예요' }],
    ['a recovery phrase', { zibo_greeting: 'abandon ability able about above absent absorb abstract absurd abuse access accident' }],
  ])('keeps the greeting line empty for %s', async (_name, answers) => {
    const { shown } = arrival(answers);
    await shown.done;
    expect(document.querySelector('.arrival-greeting').textContent).toBe('');
  });

  it('draws a greeting holding markup as text, and closes on Escape', async () => {
    const { shown } = arrival({ zibo_greeting: '<img src=x onerror="document.title=1">안녕' });
    await shown.done;
    expect(document.querySelector('.arrival-greeting').textContent).toBe('<img src=x onerror="document.title=1">안녕');
    expect(document.querySelector('.arrival-greeting img')).toBeNull();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelector('.zibo-arrival')).toBeNull();
    expect(shown.open).toBe(false);
  });

  it('closes by itself after the bird landed', async () => {
    vi.useFakeTimers();
    try {
      const { shown } = arrival({}, { closeAfter: 18000 });
      shown.land();
      await vi.advanceTimersByTimeAsync(17000);
      expect(shown.open).toBe(true);
      await vi.advanceTimersByTimeAsync(19000);
      expect(shown.open).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

const SETTINGS = {
  always_visible: false, quiet_start: 22, quiet_end: 8, daily_limit: 5, timezone: new Date().getTimezoneOffset(), locale: 'ko', notice_seen: false,
  alert_day: -1, alert_count: 0, muted_day: -1, size: 160, greeting: true, sound: false, reduced: false, battery: false,
  resident_start: false, simple_window: false, shortcut: 'Alt+Space', x: null, y: 40,
};

describe('the companion\u2019s preferences', () => {
  it('reads the language from the page\u2019s choice, then the browser\u2019s', () => {
    expect(formLocale(memory({ 'zulto-raven-lang': 'ja' }), 'ko-KR')).toBe('ja');
    expect(formLocale(memory(), 'zh-CN')).toBe('zh');
    expect(formLocale(memory(), 'fr-FR')).toBe('en');
    expect(formLocale(memory({ 'zulto-raven-lang': 'de' }), 'ko')).toBe('en');
  });

  it('brings a stored language into line quietly and saves the whole record with the form\u2019s values', async () => {
    const call = program({ companion_settings: { settings: { ...SETTINGS, locale: 'en' }, saved: true }, companion_save: null });
    const form = companionForm({ call, storage: memory({ 'zulto-raven-lang': 'ko' }) });
    document.body.append(form.section);
    await form.build();
    expect(calls(call, 'companion_save')).toEqual([{ value: { ...SETTINGS, locale: 'ko' } }]);
    expect(form.section.querySelector('.setting-title').textContent).toBe('지보 · 트레이와 알림');
    const f = form.section.querySelector('form');
    f.elements.always_visible.checked = true;
    f.elements.daily_limit.value = '0';
    f.elements.size.value = '200';
    f.dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(calls(call, 'companion_save')[1]).toEqual({ value: { ...SETTINGS, locale: 'ko', always_visible: true, daily_limit: 0, size: 200 } });
    expect(form.section.querySelector('.companion-status').textContent).toBe('저장했어요.');
  });

  it('says the settings failed in the form\u2019s language', async () => {
    const call = program({ companion_settings: { settings: SETTINGS, saved: true }, companion_save: { reject: '지보 창 설정을 적용하지 못했어요.' } });
    const form = companionForm({ call, storage: memory({ 'zulto-raven-lang': 'en' }) });
    document.body.append(form.section);
    await form.build();
    const f = form.section.querySelector('form');
    f.dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(form.section.querySelector('.companion-status').textContent).toBe('Could not apply Zibo settings. Open the main window from the tray.');
  });

  it('keeps the start-greeting key and switch in step with the record', async () => {
    const local = memory({ 'sw-zibo-start-off': '1' });
    const fresh = program({ companion_settings: { settings: SETTINGS, saved: false }, companion_save: null });
    await syncStartGreeting({ call: fresh, storage: local });
    expect(calls(fresh, 'companion_save')).toEqual([{ value: { ...SETTINGS, greeting: false } }]);

    const saved = program({ companion_settings: { settings: { ...SETTINGS, greeting: true }, saved: true } });
    await syncStartGreeting({ call: saved, storage: local });
    expect(local.data['sw-zibo-start-off']).toBe('0');

    document.body.innerHTML = '<section id="page-settings"><div data-slot="ai"></div></section>';
    const handlers = {};
    const call = program({ companion_settings: { settings: SETTINGS, saved: true }, companion_save: null, zibo_consent: { reviewed: false, balance: false, transactions: false, shop: false } });
    const view = mountZiboSettings({ root: document, call, storage: local, listen: (name, fn) => (handlers[name] = fn) });
    await view.load();
    const box = document.querySelector('.start-off-box');
    expect(box.checked).toBe(false);
    handlers['companion-settings']({ ...SETTINGS, greeting: false });
    expect(box.checked).toBe(true);
    expect(local.data['sw-zibo-start-off']).toBe('1');
    box.checked = false;
    box.dispatchEvent(new Event('change'));
    await flush();
    expect(calls(call, 'companion_save').at(-1)).toEqual({ value: { ...SETTINGS, greeting: true } });
  });

  it('shows the first-run note once, saving the record as it is now, not as the window found it', async () => {
    document.body.innerHTML = '<section id="page-home"></section>';
    const now = { ...SETTINGS, daily_limit: 3 };
    const call = program({ companion_settings: { settings: now, saved: true }, companion_save: null });
    const note = await firstRunNote({ root: document, call, storage: memory({ 'zulto-raven-lang': 'ko' }) });
    expect(note.textContent).toContain('지보는 트레이에 있어요.');
    expect(calls(call, 'companion_save')).toEqual([{ value: { ...now, notice_seen: true } }]);
    const seen = program({ companion_settings: { settings: { ...SETTINGS, notice_seen: true }, saved: true } });
    document.body.innerHTML = '<section id="page-home"></section>';
    expect(await firstRunNote({ root: document, call: seen, storage: memory() })).toBeNull();
  });

  it('does not send the owner to a tray this computer cannot show', async () => {
    document.body.innerHTML = '<section id="page-home"></section>';
    const noTray = { display_mode_get: { settings: {}, supports: { tray: false } }, companion_settings: { settings: SETTINGS, saved: true }, companion_save: null };
    const note = await firstRunNote({ root: document, call: program(noTray), storage: memory({ 'zulto-raven-lang': 'ko' }) });
    expect(note.textContent).toBe('이 컴퓨터에서는 트레이를 쓸 수 없어서 지보는 이 큰 창 안에 있어요. 창을 닫으면 앱을 끌지 먼저 물어봐요.×');
    const form = companionForm({ call: program(noTray), storage: memory({ 'zulto-raven-lang': 'ko' }) });
    document.body.append(form.section);
    await form.build();
    expect(form.section.querySelector('.companion-intro').textContent).not.toContain('트레이에 있어요');
    expect(form.section.querySelector('.companion-shortcut').textContent).toBe('전역 단축키는 아직 지원하지 않아요. 지보는 왼쪽 메뉴의 「지보」에서 만나요.');
    // With a tray (or no answer about it) the note is the usual one.
    const withTray = companionForm({ call: program({ ...noTray, display_mode_get: { settings: {}, supports: { tray: true } } }), storage: memory({ 'zulto-raven-lang': 'ko' }) });
    await withTray.build();
    expect(withTray.section.querySelector('.companion-intro').textContent).toBe('지보는 트레이에 있어요. 필요할 때만 나타나요. 창을 닫아도 앱은 계속 켜져 있어요.');
  });

  it('shows a record saved elsewhere in the form, so its next save keeps it', async () => {
    document.body.innerHTML = '<section id="page-settings"><div data-slot="ai"></div></section>';
    const handlers = {};
    const call = program({ companion_settings: { settings: SETTINGS, saved: true }, companion_save: null, zibo_consent: {} });
    const view = mountZiboSettings({ root: document, call, storage: memory({ 'zulto-raven-lang': 'ko' }), listen: (name, fn) => (handlers[name] = fn) });
    await view.load();
    handlers['companion-settings']({ ...SETTINGS, greeting: false, daily_limit: 9 });
    const f = document.querySelector('#companion-preferences form');
    expect(f.elements.greeting.checked).toBe(false);
    f.dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(calls(call, 'companion_save').at(-1).value).toMatchObject({ greeting: false, daily_limit: 9 });
  });

  it('writes the tool record newest first, unknown names as rejected', async () => {
    expect(auditLine({ name: 'wallet_balance', at: 1766100000, success: true }).endsWith(' · wallet_balance · 성공')).toBe(true);
    expect(auditLine({ name: '<script>', at: 1766100000, success: false }).endsWith(' · rejected · 실패')).toBe(true);
    document.body.innerHTML = '<section id="page-settings"><div data-slot="ai"></div></section>';
    const rows = [[], [{ name: 'node_status', at: 1, success: true }, { name: 'shop_sales', at: 2, success: false }], { reject: '지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.' }];
    const call = program({ zibo_audit: () => rows.shift(), companion_settings: { settings: SETTINGS, saved: true }, zibo_consent: {} });
    mountZiboSettings({ root: document, call, storage: memory() });
    const show = document.querySelector('.audit-show');
    expect(show.textContent).toBe('지보 도구 사용 기록 보기');
    show.click();
    await flush();
    expect(document.querySelector('.audit-rows').textContent).toBe('아직 도구 사용 기록이 없어요.');
    show.click();
    await flush();
    expect([...document.querySelectorAll('.audit-row')].map((r) => r.textContent.split(' · ').slice(1).join(' · '))).toEqual(['shop_sales · 실패', 'node_status · 성공']);
    show.click();
    await flush();
    expect(document.querySelector('.audit-rows').textContent).toBe('기록을 읽지 못했어요.');
  });
});
