import { describe, expect, it, vi } from 'vitest';
import { displayCard } from '../src/main/settings-display.js';
import { LANGUAGE_EVENT } from '../src/shared/i18n.js';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const VIEW = {
  settings: { mode: 'window', hide_dock: true, tray_text: 'alerts', dim_from: 22, dim_to: 7, shift: true, locale: 'ko' },
  supports: { dock: false, tray_text: true, tray: true, tray_click_menu: true, os: 'linux' },
  standby_open: false,
};

function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = typeof answers[cmd] === 'function' ? answers[cmd](args) : answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
}

const withMode = (mode) => ({ ...VIEW, settings: { ...VIEW.settings, mode } });

async function mounted(answers, lang = 'ko', extra = {}) {
  const call = program({ display_mode_get: VIEW, ...answers });
  let language = lang;
  const display = displayCard({ call, language: () => language, ...extra });
  document.body.replaceChildren(display.card);
  await display.load();
  return { call, card: display.card, setLanguage: (l) => (language = l) };
}

const radio = (card, mode) => card.querySelector(`input[name="display-mode"][value="${mode}"]`);
const status = (card) => card.querySelector('.display-status').textContent;

describe('display card', () => {
  it('shows the four modes in order with the Korean texts', async () => {
    const { card } = await mounted({});
    expect(card.id).toBe('display-mode-card');
    expect(card.querySelector('h3').textContent).toBe('표시 방식');
    expect(card.querySelector('p').textContent).toBe('세이블윅을 화면에 어떻게 둘지 골라요. 작은 모양들은 모두 읽기 전용이에요 — 보내기는 큰 창에서만.');
    expect([...card.querySelectorAll('.display-mode')].map((l) => l.dataset.mode)).toEqual(['window', 'mini', 'chip', 'menubar']);
    expect([...card.querySelectorAll('.display-name')].map((n) => n.textContent)).toEqual(['큰 창', '작은 창', '칩', '메뉴바만']);
    expect(card.querySelector('[data-mode="chip"] .display-line').textContent).toBe('점 하나와 숫자 한 줄 (160×40)');
    expect(radio(card, 'window').checked).toBe(true);
    expect(card.querySelector('.display-standby').textContent).toBe('대기화면 켜기');
    expect(card.textContent).toContain('큰 모니터에 켜 두는 읽기 전용 화면이에요. 아무 키나 누르면 돌아와요.');
    expect(card.querySelector('summary').textContent).toBe('더 고르기');
    // No Dock here: no switch for it; the tray text list is offered.
    expect(card.querySelector('input[name="hide_dock"]')).toBeNull();
    expect([...card.querySelectorAll('select[name="tray_text"] option')].map((o) => o.textContent)).toEqual(['새 소식 수', '잔액 (가림이면 ••••)', '없음']);
    const hours = [...card.querySelectorAll('select[name="dim_from"] option')].map((o) => o.textContent);
    expect(hours).toHaveLength(24);
    expect(hours[0]).toBe('00:00');
    expect(hours[23]).toBe('23:00');
    expect(card.querySelector('select[name="dim_from"]').value).toBe('22');
    expect(card.querySelector('select[name="dim_to"]').value).toBe('7');
    expect(card.querySelector('.display-switch span').textContent).toBe('번인 막기 (1분마다 조금씩 옮기기)');
  });

  it('switches modes with the card language beside the mode and says so', async () => {
    const { call, card } = await mounted({ display_mode_set: withMode('mini') });
    radio(card, 'mini').click();
    await settle();
    expect(call).toHaveBeenCalledWith('display_mode_set', { prefs: { mode: 'mini', locale: 'ko' } });
    expect(status(card)).toBe('작은 창(으)로 바꿨어요.');
    expect(radio(card, 'mini').checked).toBe(true);
  });

  it('puts the radio back and shows the answer on failure', async () => {
    const { card } = await mounted({ display_mode_set: new Error('이 컴퓨터에서는 트레이를 쓸 수 없어 큰 창만 쓸 수 있어요.') });
    radio(card, 'menubar').click();
    await settle();
    expect(radio(card, 'window').checked).toBe(true);
    expect(radio(card, 'menubar').checked).toBe(false);
    expect(status(card)).toBe('이 컴퓨터에서는 트레이를 쓸 수 없어 큰 창만 쓸 수 있어요.');
  });

  it('sends both hours, the tray text and the burn-in switch in English', async () => {
    const { call, card } = await mounted({ display_mode_set: VIEW }, 'ja');
    expect(card.querySelector('h3').textContent).toBe('Display');
    const from = card.querySelector('select[name="dim_from"]');
    from.value = '21';
    from.dispatchEvent(new Event('change'));
    await settle();
    expect(call).toHaveBeenCalledWith('display_mode_set', { prefs: { dim_from: 21, dim_to: 7, locale: 'en' } });
    const text = card.querySelector('select[name="tray_text"]');
    text.value = 'balance';
    text.dispatchEvent(new Event('change'));
    await settle();
    expect(call).toHaveBeenCalledWith('display_mode_set', { prefs: { tray_text: 'balance', locale: 'en' } });
    card.querySelector('input[name="shift"]').click();
    await settle();
    expect(call).toHaveBeenCalledWith('display_mode_set', { prefs: { shift: false, locale: 'en' } });
  });

  it('starts from the defaults without the program and disables the small forms without a tray', async () => {
    let { card } = await mounted({ display_mode_get: new Error('no') });
    expect(radio(card, 'window').checked).toBe(true);
    expect(card.querySelector('select[name="tray_text"]')).toBeNull(); // the fallback offers no tray text
    expect(card.querySelector('.display-no-tray')).toBeNull();

    ({ card } = await mounted({ display_mode_get: { ...VIEW, supports: { ...VIEW.supports, tray: false } } }, 'en'));
    expect(radio(card, 'window').disabled).toBe(false);
    for (const mode of ['mini', 'chip', 'menubar']) expect(radio(card, mode).disabled).toBe(true);
    expect(card.querySelector('.display-no-tray').textContent).toBe('No tray on this computer — only the full window is available.');

    ({ card } = await mounted({ display_mode_get: { settings: VIEW.settings } }));
    expect(card.querySelector('select[name="tray_text"]')).toBeNull();
  });

  it('opens the wallet-password dialog when standby needs a pass phrase', async () => {
    const onNeedsWalletPass = vi.fn();
    const { card } = await mounted({ standby_open: new Error('NEEDS_WALLET_PASS: 지갑 암호를 먼저 정해 주세요.') }, 'ko', { onNeedsWalletPass });
    card.querySelector('.display-standby').click();
    await settle();
    expect(onNeedsWalletPass).toHaveBeenCalledWith('NEEDS_WALLET_PASS: 지갑 암호를 먼저 정해 주세요.');
    expect(status(card)).toBe('');
  });

  it('shows the failed sentence for any other standby failure and locks the store', async () => {
    const { call, card } = await mounted({ standby_open: new Error('표시 방식을 바꾸지 못했어요.'), app_lock_now: null }, 'en');
    card.querySelector('.display-standby').click();
    await settle();
    expect(status(card)).toBe("Couldn't change it. Please try again.");
    card.querySelector('.display-store-lock').click();
    await settle();
    expect(call).toHaveBeenCalledWith('app_lock_now', { reason: 'store' });
  });

  it('is rebuilt in the new language with More options still open', async () => {
    const { card, setLanguage } = await mounted({});
    card.querySelector('details').open = true;
    card.querySelector('details').dispatchEvent(new Event('toggle'));
    setLanguage('en');
    window.dispatchEvent(new CustomEvent(LANGUAGE_EVENT, { detail: { lang: 'en' } }));
    expect(card.querySelector('h3').textContent).toBe('Display');
    expect(card.querySelector('summary').textContent).toBe('More options');
    expect(card.querySelector('details').open).toBe(true);
    expect([...card.querySelectorAll('.display-name')].map((n) => n.textContent)).toEqual(['Full window', 'Mini window', 'Chip', 'Menu bar only']);
  });
});
