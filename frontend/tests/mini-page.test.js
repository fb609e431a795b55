import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { mountMini } from '../src/mini/mini.js';
import { ageText, confText, nextSize, wordsFor } from '../src/mini/mini-view.js';

const PAGE = readFileSync('mini.html', 'utf8');
const BODY = PAGE.slice(PAGE.indexOf('<body'), PAGE.indexOf('</body>') + 7);

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const SETTINGS = { size: 'm', on_top: true, snap: true, mask: false, capture_guard: true, sound: false, os_notify: true, need: 1, locale: 'ko', os_notify_supported: true };
const SNAP = {
  locale: 'ko',
  status: 'ok',
  masked: false,
  unseen: 0,
  need: 6,
  balance: { known: true, confirmed: '12.5', pending: '3', has_pending: true },
  recent: [
    { dir: 'in', sale: false, amount: '1.25', unit: 'RVN', conf: 2, ago: 30 },
    { dir: 'in', sale: true, amount: '4', unit: 'RVN', conf: 6, ago: 7200 },
    { dir: 'out', sale: false, amount: '0.5', unit: 'RVN', conf: 9, ago: 200000 },
    { dir: 'in', sale: false, amount: '9', unit: 'RVN', conf: 0, ago: 61 },
    { dir: 'in', sale: false, amount: '8', unit: 'RVN', conf: 0, ago: 10 },
  ],
  node: { state: 'ok', peers: 8 },
  lock: 'locked',
  awake: { holding: false, note: '' },
};

function harness({ state = { settings: SETTINGS, snapshot: SNAP }, failState = false, setAnswer } = {}) {
  const calls = [];
  const handlers = new Map();
  const timers = new Map();
  let nextTimer = 1;
  const tones = [];
  const call = vi.fn(async (name, args) => {
    calls.push([name, args]);
    if (name === 'mini_state') {
      if (failState) throw '미니 창 설정을 적용하지 못했어요.';
      return structuredClone(state);
    }
    if (name === 'mini_set') {
      if (setAnswer) return setAnswer(args.prefs, calls);
      return { settings: { ...current.settings, ...args.prefs, locale: 'ko' } };
    }
    return null;
  });
  const current = { settings: { ...state.settings } };
  const deps = {
    call,
    on: (name, fn) => handlers.set(name, fn),
    drag: vi.fn(async () => null),
    setTimer: (fn, ms) => {
      timers.set(nextTimer, { fn, ms });
      return nextTimer++;
    },
    clearTimer: (id) => timers.delete(id),
    makeAudio: () => ({
      currentTime: 0,
      destination: {},
      createOscillator() {
        const osc = { frequency: { value: 0 }, connect: vi.fn(), start: vi.fn(), stop: vi.fn() };
        tones.push(osc);
        return osc;
      },
      createGain: () => ({ gain: { setValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() }, connect: vi.fn() }),
    }),
    tz: 540,
    language: 'ko-KR',
  };
  return { calls, handlers, timers, tones, deps, names: () => calls.map((c) => c[0]) };
}

const $ = (id) => document.getElementById(id);
const rowTexts = () => [...$('recent').children].map((li) => li.textContent);

async function mount(options) {
  const h = harness(options);
  await mountMini(document, h.deps);
  await flush();
  return h;
}

beforeEach(() => {
  document.body.outerHTML = BODY;
  document.body.className = 'mini-page';
});

describe('start-up', () => {
  it('reads the state, draws it, then sends the system time zone and language', async () => {
    const h = await mount();
    expect(h.calls[0]).toEqual(['mini_state', undefined]);
    expect(h.calls[1]).toEqual(['mini_set', { prefs: { tz: 540, locale: 'ko-KR' } }]);
    expect($('headline').textContent).toBe('12.5 RVN');
    expect($('mini').dataset.size).toBe('m');
    expect($('mini').dataset.status).toBe('ok');
    expect($('node').textContent).toBe('노드 정상 · 연결 8곳');
    expect($('lockline').textContent).toBe('지갑 잠김 · 감지는 계속');
    expect($('dot').getAttribute('aria-label')).toBe('정상');
  });

  it('after a failed state it stays as loaded, even when snapshots arrive', async () => {
    const h = await mount({ failState: true });
    h.handlers.get('mini-snapshot')(SNAP);
    $('size').click();
    $('mask').click();
    await flush();
    expect($('headline').textContent).toBe('…');
    expect(h.names()).toEqual(['mini_state']);
    // An option box still asks, and its answer brings the page to life.
    $('opt-sound').checked = true;
    $('opt-sound').dispatchEvent(new Event('change'));
    await flush();
    expect(h.calls[1]).toEqual(['mini_set', { prefs: { sound: true } }]);
    expect($('headline').textContent).toBe('12.5 RVN');
  });
});

describe('rendering', () => {
  it('shows hidden amounts as dots', async () => {
    const masked = { ...SNAP, masked: true, balance: { known: true, confirmed: null, pending: null, has_pending: true }, recent: SNAP.recent.map((r) => ({ ...r, amount: null })) };
    await mount({ state: { settings: { ...SETTINGS, size: 'l', mask: true }, snapshot: masked } });
    expect($('headline').textContent).toBe('•••• RVN');
    expect($('headline').classList.contains('masked')).toBe(true);
    expect(rowTexts().every((t) => t.includes('••••'))).toBe(true);
    expect($('pending').textContent).toBe('들어오는 중 •••• RVN');
    expect($('mask').getAttribute('aria-pressed')).toBe('true');
    expect($('mask').title).toBe('금액 보이기');
  });

  it('puts the unseen count in the headline only at the small sizes', async () => {
    const snap = { ...SNAP, unseen: 3 };
    await mount({ state: { settings: { ...SETTINGS, size: 's' }, snapshot: snap } });
    expect($('headline').textContent).toBe('새 소식 3');
    document.body.outerHTML = BODY;
    await mount({ state: { settings: SETTINGS, snapshot: snap } });
    expect($('headline').textContent).toBe('12.5 RVN');
  });

  it('lists three rows, or four at "l" without a seller block', async () => {
    await mount();
    expect(rowTexts()).toEqual(['입금1.25 RVN확인 2/6 · 방금', '판매4 RVN확인됨 · 2시간 전', '보냄0.5 RVN2일 전']);
    document.body.outerHTML = BODY;
    await mount({ state: { settings: { ...SETTINGS, size: 'l' }, snapshot: SNAP } });
    expect(rowTexts()).toHaveLength(4);
    expect(rowTexts()[3]).toBe('입금9 RVN확인 전 · 1분 전');
    expect($('pending').hidden).toBe(false);
    document.body.outerHTML = BODY;
    const seller = { sales: 2, sales_rvn: '10', deposits: 3, deposits_rvn: null, pending: 1 };
    await mount({ state: { settings: { ...SETTINGS, size: 'l' }, snapshot: { ...SNAP, seller } } });
    expect(rowTexts()).toHaveLength(3);
    expect($('seller').hidden).toBe(false);
    expect($('sales').textContent).toBe('판매 2건 · 10 RVN');
    expect($('deps').textContent).toBe('입금 3건 · 확인 전 1');
  });

  it('says when nothing changed and when the node is down', async () => {
    await mount({ state: { settings: SETTINGS, snapshot: { ...SNAP, recent: [], node: { state: 'down', peers: 3 }, lock: 'odd', awake: { holding: true } } } });
    expect(rowTexts()).toEqual(['최근 변화가 없어요']);
    expect($('node').textContent).toBe('노드 응답 없음');
    expect($('lockline').textContent).toBe('잠금 확인 중');
    expect($('awake').textContent).toBe('잠들지 않게 하는 중');
  });

  it('writes English for an English snapshot', async () => {
    const snap = { ...SNAP, locale: 'en', status: 'bad', unseen: 2, lock: 'none', node: { state: 'syncing', peers: 5 }, seller: { sales: 1, sales_rvn: '2', deposits: 4, deposits_rvn: '7.5', pending: 2 } };
    await mount({ state: { settings: { ...SETTINGS, size: 'l', os_notify_supported: false }, snapshot: snap } });
    expect(document.documentElement.lang).toBe('en');
    expect(rowTexts()[0]).toBe('In1.25 RVN2/6 conf · now');
    expect(rowTexts()[1]).toBe('Sale4 RVNconfirmed · 2h ago');
    expect($('node').textContent).toBe('Catching up · 5 peers');
    expect($('lockline').textContent).toBe('No wallet password');
    expect($('awake').textContent).toBe('May sleep');
    expect($('seller-title').textContent).toBe('Today');
    expect($('sales').textContent).toBe('1 sales · 2 RVN');
    expect($('deps').textContent).toBe('4 deposits · 7.5 RVN · 2 unconfirmed');
    expect($('readonly').textContent).toBe('Read-only · send from the main window');
    expect($('dot').getAttribute('aria-label')).toBe('Problem');
    expect($('size').title).toBe('Change size (or double-click)');
    expect($('open-main').title).toBe('Open main window');
    expect($('close').title).toBe('Close (to tray)');
    expect($('mask').title).toBe('Hide amounts');
    expect($('opt-top').nextElementSibling.textContent).toBe('On top');
    expect($('opt-notify').nextElementSibling.textContent).toBe('Alerts');
    expect($('opt-notify-box').hidden).toBe(true);
  });

  it('names the expand hint at "xs"', async () => {
    await mount({ state: { settings: { ...SETTINGS, size: 'xs' }, snapshot: { ...SNAP, locale: 'en' } } });
    expect($('headline').getAttribute('aria-label')).toBe('Balance: 12.5 RVN · click to expand');
  });
});

describe('texts', () => {
  it('confirmation and age texts follow their rules', () => {
    const ko = wordsFor('ko');
    const cases = [
      [2, 6, '확인 2/6'],
      [2, 1, '확인됨'],
      [0, 6, '확인 전'],
      [-1, 6, '확인 전'],
      [6, 6, '확인됨'],
    ];
    for (const [conf, need, text] of cases) expect(confText(conf, need, ko)).toBe(text);
    const en = wordsFor('en-GB');
    expect([59, 60, 3599, 3600, 86399, 86400].map((s) => ageText(s, en))).toEqual(['now', '1m ago', '59m ago', '1h ago', '23h ago', '1d ago']);
    expect(ageText(172800, ko)).toBe('2일 전');
  });

  it('the size cycle never enters "xs"', () => {
    expect(['xs', 's', 'm', 'l', 'odd'].map(nextSize)).toEqual(['s', 'm', 'l', 's', 's']);
  });
});

describe('controls', () => {
  it('size button, headline and mask ask mini_set with the right prefs', async () => {
    const h = await mount({ state: { settings: { ...SETTINGS, size: 'l' }, snapshot: SNAP } });
    $('size').click();
    await flush();
    expect(h.calls.at(-1)).toEqual(['mini_set', { prefs: { size: 's' } }]);
    $('mask').click();
    await flush();
    expect(h.calls.at(-1)).toEqual(['mini_set', { prefs: { mask: true } }]);
  });

  it('the headline at "xs" goes to "s"; elsewhere it toggles masking', async () => {
    const h = await mount({ state: { settings: { ...SETTINGS, size: 'xs' }, snapshot: SNAP } });
    $('headline').click();
    await flush();
    expect(h.calls.at(-1)).toEqual(['mini_set', { prefs: { size: 's' } }]);
    expect($('mini').dataset.size).toBe('s');
    $('headline').click();
    await flush();
    expect(h.calls.at(-1)).toEqual(['mini_set', { prefs: { mask: true } }]);
  });

  it('a refused change leaves the controls drawn from the settings', async () => {
    const h = await mount({
      setAnswer: (prefs) => {
        if ('on_top' in prefs) throw '지갑이 잠긴 동안에는 금액 가리기·캡처 보호를 끌 수 없어요.';
        return { settings: SETTINGS };
      },
    });
    $('opt-top').checked = false;
    $('opt-top').dispatchEvent(new Event('change'));
    await flush();
    expect(h.calls.at(-1)).toEqual(['mini_set', { prefs: { on_top: false } }]);
    expect($('opt-top').checked).toBe(true);
  });

  it('open-main, close and the notice bar call their commands', async () => {
    const h = await mount();
    $('open-main').click();
    $('close').click();
    await flush();
    expect(h.calls.slice(-2)).toEqual([
      ['mini_open_main', undefined],
      ['mini_show', { visible: false }],
    ]);
  });

  it('drags from the page but not from its buttons or a double-click', async () => {
    const h = await mount();
    $('node').dispatchEvent(new MouseEvent('mousedown', { button: 0, detail: 1, bubbles: true }));
    $('size').dispatchEvent(new MouseEvent('mousedown', { button: 0, detail: 1, bubbles: true }));
    $('node').dispatchEvent(new MouseEvent('mousedown', { button: 0, detail: 2, bubbles: true }));
    $('node').dispatchEvent(new MouseEvent('mousedown', { button: 2, detail: 1, bubbles: true }));
    await flush();
    expect(h.deps.drag).toHaveBeenCalledTimes(1);
    $('node').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await flush();
    expect(h.calls.at(-1)).toEqual(['mini_set', { prefs: { size: 'l' } }]);
  });

  it('focus calls mini_seen only while something is unseen', async () => {
    const h = await mount();
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(h.names()).not.toContain('mini_seen');
    h.handlers.get('mini-snapshot')({ ...SNAP, unseen: 2 });
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(h.names()).toContain('mini_seen');
  });
});

describe('notices', () => {
  const NOTICE = { kind: 'deposit_seen', count: 1, title: '입금이 들어오고 있어요', body: '1.25 RVN' };

  it('shows the notice, plays the tone when asked and hides after 12 s', async () => {
    const h = await mount({ state: { settings: { ...SETTINGS, sound: true }, snapshot: SNAP } });
    h.handlers.get('mini-notice')(NOTICE);
    expect($('notice').hidden).toBe(false);
    expect($('notice-title').textContent).toBe(NOTICE.title);
    expect($('notice-body').textContent).toBe('1.25 RVN');
    expect(document.body.classList.contains('has-notice')).toBe(true);
    expect(h.tones).toHaveLength(1);
    expect(h.tones[0].frequency.value).toBe(880);
    const [timer] = [...h.timers.values()];
    expect(timer.ms).toBe(12000);
    timer.fn();
    expect($('notice').hidden).toBe(true);
    expect(document.body.classList.contains('has-notice')).toBe(false);
  });

  it('is silent without the sound setting, keeps the body empty when small, and a click marks it seen', async () => {
    const h = await mount({ state: { settings: { ...SETTINGS, size: 's' }, snapshot: SNAP } });
    h.handlers.get('mini-notice')(NOTICE);
    expect(h.tones).toHaveLength(0);
    expect($('notice-body').textContent).toBe('');
    $('notice').click();
    await flush();
    expect($('notice').hidden).toBe(true);
    expect(h.names().at(-1)).toBe('mini_seen');
  });
});
