// The Display card of the settings page: how Sablewick sits on the screen
// (full window, mini window, chip or tray only), the standby screen, the store
// lock and the tray text and standby options. It writes its own two languages,
// so the page's translator leaves it alone.
import { h, replace } from '../shared/dom.js';
import { errorText } from '../shared/errors.js';
import { LANGUAGE_EVENT, currentLanguage } from '../shared/i18n.js';
import './settings-display.css';
import { APP_NAME, withParticle } from '../shared/particle.js';

export const CARD_ID = 'display-mode-card';

// What the card starts from when the program cannot say.
export const FALLBACK = {
  settings: { mode: 'window', hide_dock: true, tray_text: 'alerts', dim_from: 22, dim_to: 7, shift: true, locale: 'ko' },
  supports: { dock: false, tray_text: false, tray: true, tray_click_menu: true, os: 'unknown' },
};

export const NEEDS_WALLET_PASS = 'NEEDS_WALLET_PASS:';

const MODES = ['window', 'mini', 'chip', 'menubar'];
const ICONS = { window: '▢', mini: '▭', chip: '•', menubar: '☰' };

const TEXT = {
  ko: {
    title: '표시 방식',
    lede: `${withParticle(APP_NAME, '를')} 화면에 어떻게 둘지 골라요. 작은 모양들은 모두 읽기 전용이에요 — 보내기는 큰 창에서만.`,
    modes: {
      window: ['큰 창', '지금처럼 모든 기능'],
      mini: ['작은 창', '구석에 잔액·최근 변화 (S·M·L)'],
      chip: ['칩', '점 하나와 숫자 한 줄 (160×40)'],
      menubar: ['메뉴바만', '창 없이 메뉴막대·트레이 아이콘만'],
    },
    noTray: '이 컴퓨터에서는 트레이를 쓸 수 없어 큰 창만 쓸 수 있어요.',
    standby: '대기화면 켜기',
    standbyNote: '큰 모니터에 켜 두는 읽기 전용 화면이에요. 아무 키나 누르면 돌아와요.',
    storeLock: '가게 잠그기',
    storeLockNote: '자리를 비울 때 앱 전체를 잠가요. 풀 때는 큰 창에서 암호를 넣어요.',
    more: '더 고르기',
    trayText: '메뉴막대 글자',
    trayTexts: { alerts: '새 소식 수', balance: '잔액 (가림이면 ••••)', none: '없음' },
    hideDock: '메뉴바만일 때 독 아이콘 숨기기',
    dim: '대기화면 어둡게',
    shift: '번인 막기 (1분마다 조금씩 옮기기)',
    failed: '바꾸지 못했어요. 다시 해 주세요.',
    saved: (name) => `${name}(으)로 바꿨어요.`,
  },
  en: {
    title: 'Display',
    lede: 'Choose how Sablewick sits on your screen. The small forms are read-only — sending happens in the full window.',
    modes: {
      window: ['Full window', 'Everything, as now'],
      mini: ['Mini window', 'Balance and recent activity in a corner (S·M·L)'],
      chip: ['Chip', 'One dot and one number (160×40)'],
      menubar: ['Menu bar only', 'No window — just the menu bar / tray icon'],
    },
    noTray: 'No tray on this computer — only the full window is available.',
    standby: 'Start standby screen',
    standbyNote: 'A read-only screen for a big monitor. Press any key to come back.',
    storeLock: 'Lock the shop',
    storeLockNote: 'Locks the whole app while you are away. Unlock it with the password in the full window.',
    more: 'More options',
    trayText: 'Menu bar text',
    trayTexts: { alerts: 'New alerts count', balance: 'Balance (•••• when hidden)', none: 'None' },
    hideDock: 'Hide the Dock icon in menu-bar-only mode',
    dim: 'Dim standby',
    shift: 'Prevent burn-in (shift slightly every minute)',
    failed: "Couldn't change it. Please try again.",
    saved: (name) => `Switched to ${name}.`,
  },
};

export const hourText = (hour) => `${String(hour).padStart(2, '0')}:00`;

const usable = (view) => view && typeof view === 'object' && view.settings && view.supports;

// call: the program's command call; language: the desktop language now;
// onNeedsWalletPass: opens the lock screen's wallet-password dialog.
export function displayCard({ call, language = currentLanguage, onNeedsWalletPass = () => {} }) {
  const card = h('section', { class: 'setting-group display-card', attrs: { id: CARD_ID, translate: 'no' } });
  let view = structuredClone(FALLBACK);
  let moreOpen = false;
  let status = null;
  let radios = {};

  const lang = () => (language() === 'ko' ? 'ko' : 'en');
  const words = () => TEXT[lang()];

  function say(text) {
    status.textContent = text;
  }

  function checkMode(mode) {
    for (const [m, input] of Object.entries(radios)) input.checked = m === mode;
  }

  async function send(prefs) {
    return call('display_mode_set', { prefs: { ...prefs, locale: lang() } });
  }

  function take(answer) {
    if (usable(answer)) view = answer;
  }

  async function chooseMode(mode) {
    const before = view.settings.mode;
    try {
      const answer = await send({ mode });
      take(answer);
      checkMode(view.settings.mode);
      say(words().saved(words().modes[mode][0]));
    } catch (err) {
      checkMode(before);
      say(errorText(err) || words().failed);
    }
  }

  async function change(prefs) {
    try {
      take(await send(prefs));
      say('');
    } catch (err) {
      say(errorText(err) || words().failed);
      render();
    }
  }

  async function standby() {
    try {
      await call('standby_open');
      say('');
    } catch (err) {
      const sentence = errorText(err);
      if (sentence.startsWith(NEEDS_WALLET_PASS)) {
        say('');
        onNeedsWalletPass(sentence);
      } else {
        say(words().failed);
      }
    }
  }

  async function storeLock() {
    try {
      await call('app_lock_now', { reason: 'store' });
      say('');
    } catch (err) {
      const sentence = errorText(err);
      if (sentence.startsWith(NEEDS_WALLET_PASS)) {
        say('');
        onNeedsWalletPass(sentence);
      } else {
        say(sentence || words().failed);
      }
    }
  }

  function hourList(name, value) {
    const select = h(
      'select',
      { class: 'display-hour', attrs: { name, 'aria-label': `${words().dim} ${name === 'dim_from' ? '→' : '←'}` } },
      Array.from({ length: 24 }, (_, hour) => h('option', { attrs: { value: String(hour) }, text: hourText(hour) })),
    );
    select.value = String(value);
    select.addEventListener('change', () => {
      const from = Number(card.querySelector('select[name="dim_from"]').value);
      const to = Number(card.querySelector('select[name="dim_to"]').value);
      change({ dim_from: from, dim_to: to });
    });
    return select;
  }

  function toggle(name, label, checked, onChange) {
    const input = h('input', { attrs: { type: 'checkbox', name } });
    input.checked = checked;
    input.addEventListener('change', () => onChange(input.checked));
    return h('label', { class: 'display-switch' }, input, h('span', { text: label }));
  }

  function render() {
    const w = words();
    const { settings, supports } = view;
    radios = {};
    const group = h('div', { class: 'display-modes', attrs: { role: 'radiogroup', 'aria-label': w.title } });
    for (const mode of MODES) {
      const input = h('input', { attrs: { type: 'radio', name: 'display-mode', value: mode } });
      input.checked = settings.mode === mode;
      input.disabled = mode !== 'window' && supports.tray === false;
      input.addEventListener('change', () => input.checked && chooseMode(mode));
      radios[mode] = input;
      const [name, line] = w.modes[mode];
      group.append(
        h(
          'label',
          { class: 'display-mode', dataset: { mode } },
          input,
          h('span', { class: 'display-icon', attrs: { 'aria-hidden': 'true' }, text: ICONS[mode] }),
          h('span', { class: 'display-name', text: name }),
          h('span', { class: 'display-line muted', text: line }),
        ),
      );
    }
    const noTray = supports.tray === false ? h('p', { class: 'setting-note display-no-tray', text: w.noTray }) : null;

    const more = h('details', { class: 'display-more' }, h('summary', { text: w.more }));
    more.open = moreOpen;
    more.addEventListener('toggle', () => {
      moreOpen = more.open;
    });
    if (supports.tray_text) {
      const list = h(
        'select',
        { attrs: { name: 'tray_text', 'aria-label': w.trayText } },
        ['alerts', 'balance', 'none'].map((value) => h('option', { attrs: { value }, text: w.trayTexts[value] })),
      );
      list.value = settings.tray_text;
      list.addEventListener('change', () => change({ tray_text: list.value }));
      more.append(h('label', { class: 'display-row' }, h('span', { text: w.trayText }), list));
    }
    if (supports.dock) more.append(toggle('hide_dock', w.hideDock, settings.hide_dock, (on) => change({ hide_dock: on })));
    more.append(
      h('div', { class: 'display-row display-dim' }, h('span', { text: w.dim }), hourList('dim_from', settings.dim_from), h('span', { text: '–' }), hourList('dim_to', settings.dim_to)),
      toggle('shift', w.shift, settings.shift, (on) => change({ shift: on })),
    );

    const previous = status?.textContent ?? '';
    status = h('p', { class: 'setting-note display-status', attrs: { 'aria-live': 'polite' }, text: previous });
    replace(
      card,
      h('h3', { class: 'setting-title', text: w.title }),
      h('p', { class: 'muted', text: w.lede }),
      group,
      noTray,
      h('div', { class: 'display-action' }, h('button', { type: 'button', class: 'btn display-standby', on: { click: standby }, text: w.standby }), h('p', { class: 'setting-note', text: w.standbyNote })),
      h('div', { class: 'display-action' }, h('button', { type: 'button', class: 'btn display-store-lock', on: { click: storeLock }, text: w.storeLock }), h('p', { class: 'setting-note', text: w.storeLockNote })),
      more,
      status,
    );
  }

  async function load() {
    try {
      const answer = await call('display_mode_get');
      view = usable(answer) ? answer : structuredClone(FALLBACK);
    } catch {
      view = structuredClone(FALLBACK);
    }
    render();
  }

  render();
  if (typeof window !== 'undefined') window.addEventListener(LANGUAGE_EVENT, () => render());
  return { card, load };
}
