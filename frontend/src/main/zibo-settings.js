// The assistant's settings in the main window: what Zibo may show an AI
// company (the consent panel), the record of the tools Zibo used, the
// start-greeting switch, and the companion's own preferences (the section
// "companion-preferences" at the end of the settings page).
//
// The companion's settings are one record in the program; every save here
// sends the whole record, with the page's language and time-zone offset.
import { h, raw, replace } from '../shared/dom.js';
import { formatDateTime } from '../shared/format.js';
import { LANGUAGE_EVENT } from '../shared/i18n.js';
import { settle } from '../shared/states.js';
import { TOOL_LABELS, consentPanel } from './assistant-agent.js';

// ---------------------------------------------------------------------------
// The tool record.

export const AUDIT = {
  show: '지보 도구 사용 기록 보기',
  empty: '아직 도구 사용 기록이 없어요.',
  failed: '기록을 읽지 못했어요.',
};

// One line of the record: local time · name · 성공/실패.
export function auditLine(row, lang = 'ko') {
  const name = typeof row?.name === 'string' && Object.hasOwn(TOOL_LABELS, row.name) ? row.name : 'rejected';
  return [formatDateTime(row?.at, lang), name, row?.success === true ? '성공' : '실패'].join(' · ');
}

function auditGroup({ call, lang }) {
  const list = h('ol', { class: 'audit-rows', attrs: { 'aria-live': 'polite' } });
  const show = h('button', { type: 'button', class: 'ghost-btn small audit-show', text: AUDIT.show });
  show.addEventListener('click', async () => {
    show.disabled = true;
    const rows = await settle(call('zibo_audit'));
    show.disabled = false;
    if (!rows.ok || !Array.isArray(rows.value)) return replace(list, h('li', { class: 'error audit-failed', text: AUDIT.failed }));
    if (!rows.value.length) return replace(list, h('li', { class: 'muted audit-empty', text: AUDIT.empty }));
    // Newest first: the owner looks for what just happened.
    replace(list, [...rows.value].reverse().map((row) => raw('li', auditLine(row, lang()), 'audit-row mono')));
  });
  return h('div', { class: 'setting-group', dataset: { group: 'zibo-audit' } }, h('h3', { class: 'setting-title', text: '지보가 본 것' }), show, list);
}

// ---------------------------------------------------------------------------
// The start greeting: one switch, kept with the local key the greeting reads.

export const START_OFF_KEY = 'sw-zibo-start-off';
export const START_OFF = '시작 인사 끄기';

// The key's value for a settings record ("1" when the greeting is off).
export const startOffValue = (settings) => (settings?.greeting === false ? '1' : '0');

// ---------------------------------------------------------------------------
// The companion's preferences.

// Whether the desktop shows the program's tray icon; a computer that cannot
// is told so instead of being sent to a tray it does not have. Unknown counts
// as a tray, the usual case.
export async function trayUsable(call) {
  const view = await settle(call('display_mode_get'));
  return !(view.ok && view.value?.supports?.tray === false);
}

export const LANGUAGE_KEY = 'zulto-raven-lang';
export const LOCALES = ['ko', 'en', 'ja', 'zh'];

// The form carries its own language (it is marked not to be translated),
// so its Korean column is written apart from the page's text tables.
export const COPY = {
  ko: {
    title: `지보 · 트레이와 알림`,
    intro: `지보는 트레이에 있어요. 필요할 때만 나타나요. 창을 닫아도 앱은 계속 켜져 있어요.`,
    noTray: `이 컴퓨터에서는 트레이를 쓸 수 없어서 지보는 이 큰 창 안에 있어요. 창을 닫으면 앱을 끌지 먼저 물어봐요.`,
    always: `항상 떠 있는 지보 (기본 꺼짐)`,
    start: `다음 실행은 트레이에서 시작`,
    size: `캐릭터 크기`,
    small: `작게`,
    normal: `보통`,
    large: `크게`,
    quietStart: `조용한 시간 시작 (시)`,
    quietEnd: `조용한 시간 끝 (시, 시작과 같으면 끔)`,
    limit: `하루 알림 횟수 (0이면 끔)`,
    reduced: `움직임 줄이기`,
    greeting: `시작 인사`,
    sound: `작은 효과음`,
    battery: `전력 절약`,
    save: `설정 저장`,
    saved: `저장했어요.`,
    failed: `지보 설정을 적용하지 못했어요. 트레이에서 큰 화면을 열어 주세요.`,
    shortcut: `전역 단축키는 아직 지원하지 않아요. 트레이의 지보를 눌러 불러 주세요.`,
    shortcutNoTray: `전역 단축키는 아직 지원하지 않아요. 지보는 왼쪽 메뉴의 「지보」에서 만나요.`,
    close: `닫기`,
  },
  en: {
    title: 'Zibo · tray and notifications',
    intro: 'Zibo lives in the tray and appears only when needed. Closing the window keeps the app running.',
    noTray: 'This computer has no tray, so Zibo stays in this main window. Closing the window first asks whether to quit the app.',
    always: 'Always show Zibo (off by default)',
    start: 'Start in the tray next time',
    size: 'Character size',
    small: 'Small',
    normal: 'Medium',
    large: 'Large',
    quietStart: 'Quiet hours start (hour)',
    quietEnd: 'Quiet hours end (same hour disables)',
    limit: 'Daily notification limit (0 disables)',
    reduced: 'Reduce motion',
    greeting: 'Startup greeting',
    sound: 'Quiet sound effects',
    battery: 'Save power',
    save: 'Save settings',
    saved: 'Saved.',
    failed: 'Could not apply Zibo settings. Open the main window from the tray.',
    shortcut: 'Global shortcuts are not available yet. Click Zibo in the tray.',
    shortcutNoTray: 'Global shortcuts are not available yet. Zibo is under Zibo in the menu on the left.',
    close: 'Close',
  },
  ja: {
    title: 'ジボ · トレイと通知',
    intro: 'ジボはトレイにいて、必要なときだけ現れます。ウィンドウを閉じてもアプリは動き続けます。',
    noTray: 'このコンピューターではトレイが使えないため、ジボはこの大きなウィンドウの中にいます。ウィンドウを閉じると、アプリを終了するか先に確認します。',
    always: 'ジボを常に表示 (既定はオフ)',
    start: '次回はトレイで起動',
    size: 'キャラクターの大きさ',
    small: '小',
    normal: '中',
    large: '大',
    quietStart: '静かな時間の開始 (時)',
    quietEnd: '静かな時間の終了 (時、開始と同じならオフ)',
    limit: '1日の通知回数 (0でオフ)',
    reduced: '動きを減らす',
    greeting: '起動時のあいさつ',
    sound: '小さな効果音',
    battery: '省電力',
    save: '設定を保存',
    saved: '保存しました。',
    failed: 'ジボの設定を適用できませんでした。トレイからメイン画面を開いてください。',
    shortcut: 'グローバルショートカットはまだ使えません。トレイのジボを押して呼んでください。',
    shortcutNoTray: 'グローバルショートカットはまだ使えません。ジボには左のメニューの「ジボ」で会えます。',
    close: '閉じる',
  },
  zh: {
    title: 'Zibo · 托盘与通知',
    intro: 'Zibo住在托盘里，只在需要时出现。关闭窗口后应用仍在运行。',
    noTray: '这台电脑无法使用托盘，所以Zibo就在这个主窗口里。关闭窗口时会先询问是否退出应用。',
    always: '始终显示Zibo (默认关闭)',
    start: '下次在托盘中启动',
    size: '角色大小',
    small: '小',
    normal: '中',
    large: '大',
    quietStart: '安静时段开始 (时)',
    quietEnd: '安静时段结束 (时，与开始相同则关闭)',
    limit: '每日通知次数 (0 为关闭)',
    reduced: '减少动画',
    greeting: '启动问候',
    sound: '轻微音效',
    battery: '省电',
    save: '保存设置',
    saved: '已保存。',
    failed: '无法应用Zibo设置。请从托盘打开主窗口。',
    shortcut: '暂不支持全局快捷键。请点击托盘中的Zibo。',
    shortcutNoTray: '暂不支持全局快捷键。可在左侧菜单的「Zibo」中找到Zibo。',
    close: '关闭',
  },
};

// The form's language: the stored front-end language, else the browser's.
export function formLocale(storage = globalThis.localStorage, browser = globalThis.navigator?.language) {
  let stored = null;
  try {
    stored = storage?.getItem(LANGUAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  const code = String(stored || browser || '').slice(0, 2);
  return LOCALES.includes(code) ? code : 'en';
}

// The companion's timezone field: minutes UTC is ahead of local time (-540 in Korea).
export const companionTimezone = () => new Date().getTimezoneOffset();

const CHECKS = [
  ['always_visible', 'always'],
  ['resident_start', 'start'],
  ['reduced', 'reduced'],
  ['greeting', 'greeting'],
  ['sound', 'sound'],
  ['battery', 'battery'],
];
const NUMBERS = [
  ['quiet_start', 'quietStart', 23],
  ['quiet_end', 'quietEnd', 23],
  ['daily_limit', 'limit', 20],
];
const SIZES = [
  [120, 'small'],
  [160, 'normal'],
  [200, 'large'],
];

export function companionForm({ call, storage = globalThis.localStorage, onSettings = () => {} }) {
  const section = h('section', { class: 'setting-group companion-preferences', id: 'companion-preferences' });
  let settings = null;

  async function save(value) {
    const done = await settle(call('companion_save', { value }));
    if (done.ok) {
      settings = value;
      onSettings(value);
    }
    return done.ok;
  }

  function draw(copy, tray) {
    const status = h('p', { class: 'setting-note companion-status', attrs: { 'aria-live': 'polite' } });
    const checks = CHECKS.map(([key, label]) =>
      h('label', { class: 'companion-check' }, h('input', { type: 'checkbox', name: key, checked: settings?.[key] === true }), raw('span', copy[label])),
    );
    const numbers = NUMBERS.map(([key, label, max]) =>
      h(
        'label',
        { class: 'companion-number' },
        raw('span', copy[label]),
        h('input', { type: 'number', class: 'text-input', name: key, min: '0', max: String(max), step: '1', required: true, value: String(settings?.[key] ?? '') }),
      ),
    );
    const size = h(
      'select',
      { class: 'select', name: 'size' },
      SIZES.map(([value, label]) => h('option', { value: String(value), translate: 'no', text: copy[label], selected: settings?.size === value })),
    );
    const form = h(
      'form',
      { class: 'companion-form', translate: 'no' },
      raw('h3', copy.title, 'setting-title'),
      raw('p', tray ? copy.intro : copy.noTray, 'muted companion-intro'),
      h('div', { class: 'companion-checks' }, checks),
      h('div', { class: 'companion-numbers' }, numbers),
      h('label', { class: 'companion-size' }, raw('span', copy.size), size),
      raw('p', tray ? copy.shortcut : copy.shortcutNoTray, 'muted small companion-shortcut'),
      h('div', { class: 'setting-actions' }, h('button', { type: 'submit', class: 'primary-btn companion-save', text: copy.save, translate: 'no' })),
      status,
    );
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      if (!settings || !form.reportValidity()) return;
      const value = { ...settings, locale: formLocale(storage), timezone: companionTimezone() };
      for (const [key] of CHECKS) value[key] = form.elements[key].checked;
      for (const [key] of NUMBERS) value[key] = Number(form.elements[key].value);
      value.size = Number(size.value);
      const ok = await save(value);
      status.classList.toggle('error', !ok);
      replace(status, ok ? copy.saved : copy.failed);
    });
    replace(section, form);
  }

  // Builds the section afresh; a stored language or offset that no longer
  // matches the page's is brought in line without a word.
  async function build() {
    const d = formLocale(storage);
    const [read, tray] = await Promise.all([settle(call('companion_settings')), trayUsable(call)]);
    settings = read.ok && read.value?.settings && typeof read.value.settings === 'object' ? { ...read.value.settings } : null;
    if (!settings) {
      replace(section, raw('p', COPY[d].failed, 'notice warn'));
      return null;
    }
    const tz = companionTimezone();
    if (settings.locale !== d || settings.timezone !== tz) await save({ ...settings, locale: d, timezone: tz });
    draw(COPY[d], tray);
    return read.value;
  }

  // A record saved elsewhere (the greeting switch, the tray) becomes the
  // form's base; a field it changed shows the new value, the rest keep what
  // the owner may be typing.
  function adopt(next) {
    const form = section.querySelector('form');
    if (!next || typeof next !== 'object' || !form || !settings) return;
    const before = settings;
    settings = { ...next };
    for (const [key] of CHECKS) if (before[key] !== next[key]) form.elements[key].checked = next[key] === true;
    for (const [key] of NUMBERS) if (before[key] !== next[key]) form.elements[key].value = String(next[key] ?? '');
    if (before.size !== next.size) form.elements.size.value = String(next.size);
  }

  return {
    section,
    build,
    adopt,
    get settings() {
      return settings;
    },
    save,
  };
}

// The first-run note on the home page while the companion's explanation was
// never shown; closing it or not, it is shown once. The record is read afresh
// here, so a save made since the window opened is not undone.
export async function firstRunNote({ root, call, storage = globalThis.localStorage, onSettings = () => {} }) {
  const home = root.getElementById('page-home');
  if (!home || home.querySelector('.companion-first-run')) return null;
  const read = await settle(call('companion_settings'));
  const settings = read.ok ? read.value?.settings : null;
  if (!settings || settings.notice_seen !== false) return null;
  const copy = COPY[formLocale(storage)];
  const tray = await trayUsable(call);
  if (home.querySelector('.companion-first-run')) return null;
  const note = h(
    'div',
    { class: 'notice companion-first-run', attrs: { role: 'status' }, translate: 'no' },
    raw('p', tray ? copy.intro : copy.noTray),
    h('button', { type: 'button', class: 'companion-first-run-close', attrs: { 'aria-label': copy.close }, text: '×', on: { click: () => note.remove() } }),
  );
  home.prepend(note);
  const value = { ...settings, notice_seen: true };
  const done = await settle(call('companion_save', { value }));
  if (done.ok) onSettings(value);
  return note;
}

// ---------------------------------------------------------------------------
// The assistant's part of the "지보와 AI" pane and the companion section.

export function mountZiboSettings({ root, call, listen = () => () => {}, storage = globalThis.localStorage, lang = () => 'ko' }) {
  const page = root.getElementById('page-settings');
  const consent = consentPanel({ call });
  const startOff = h('input', { type: 'checkbox', class: 'start-off-box' });
  const startNote = h('p', { class: 'setting-note start-off-note', attrs: { 'aria-live': 'polite' } });
  const companion = companionForm({ call, storage, onSettings: (s) => follow(s) });

  // The key and the switch follow the record in force.
  function follow(settings) {
    if (!settings || typeof settings !== 'object') return;
    try {
      storage?.setItem(START_OFF_KEY, startOffValue(settings));
    } catch {
      // A page without storage keeps the switch only.
    }
    startOff.checked = settings.greeting === false;
    companion.adopt(settings);
  }

  startOff.addEventListener('change', async () => {
    const read = await settle(call('companion_settings'));
    const settings = read.ok ? read.value?.settings : null;
    if (!settings) return replace(startNote, COPY.ko.failed);
    const ok = await companion.save({ ...settings, greeting: !startOff.checked });
    startNote.classList.toggle('error', !ok);
    replace(startNote, ok ? COPY.ko.saved : COPY.ko.failed);
  });

  const greetingGroup = h(
    'div',
    { class: 'setting-group', dataset: { group: 'zibo-start' } },
    h('label', { class: 'start-off' }, startOff, h('span', { text: START_OFF })),
    startNote,
  );
  const box = h('div', { class: 'zibo-settings' }, h('div', { class: 'setting-group', dataset: { group: 'zibo-consent' } }, consent.root), auditGroup({ call, lang }), greetingGroup);
  page?.querySelector('[data-slot="ai"]')?.append(box);
  page?.append(companion.section);

  listen('companion-settings', (settings) => follow(settings));
  // The page's own language switch, a window event of the page.
  globalThis.addEventListener?.(LANGUAGE_EVENT, () => companion.build());

  async function load() {
    const [, answer] = await Promise.all([consent.load(), companion.build()]);
    if (answer?.settings) follow(answer.settings);
  }
  return { load, consent, companion };
}

// At the main window's start: the key that the greeting reads follows the
// saved record, and an owner who switched the greeting off before any file
// existed keeps it off.
export async function syncStartGreeting({ call, storage = globalThis.localStorage }) {
  const read = await settle(call('companion_settings'));
  if (!read.ok || !read.value?.settings) return null;
  const settings = read.value.settings;
  let stored = null;
  try {
    stored = storage?.getItem(START_OFF_KEY) ?? null;
  } catch {
    stored = null;
  }
  if (read.value.saved === false) {
    if (stored === '1') {
      const value = { ...settings, greeting: false };
      const done = await settle(call('companion_save', { value }));
      return done.ok ? value : settings;
    }
    return settings;
  }
  try {
    storage?.setItem(START_OFF_KEY, startOffValue(settings));
  } catch {
    // Nothing to keep in step.
  }
  return settings;
}
