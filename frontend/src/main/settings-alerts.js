// The settings pane "알림": how the program tells the owner about money that
// came in and a node that stopped. The wallet watcher's notices show in the
// mini window while it is open and as the system's notices while it is not;
// these are the same settings the mini window keeps (mini_state, mini_set).
import { h, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { errorState, loadingState, settle } from '../shared/states.js';

// The switches of the pane, by the mini window's setting names.
export const ALERT_SWITCHES = [
  ['os_notify', '컴퓨터 알림 띄우기', '미니 창을 닫아 두었을 때 돈이 들어오거나 노드가 멈추면 화면 구석에 알려요.'],
  ['sound', '소리 내기', '알림이 뜰 때 짧은 소리를 내요.'],
  ['mask', '알림에서 금액 가리기', '옆 사람이 볼 수 있는 곳이면 켜 두세요. 알림과 미니 창에서 금액을 가려요.'],
];

// What one switch becomes when pressed: the prefs object for mini_set.
export function flipPrefs(settings, key) {
  return { [key]: !(settings?.[key] === true) };
}

// The confirmations a payment needs before it is told, 1 to 12.
export function needPrefs(value) {
  const n = Number(value);
  return Number.isInteger(n) && n >= 1 && n <= 12 ? { need: n } : null;
}

export function alertsGroup({ call, openZibo = () => {} }) {
  const body = h('div', { class: 'alerts-body' });
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  let settings = null;
  let busy = false;

  async function set(prefs) {
    if (busy || !prefs) return;
    busy = true;
    note.classList.remove('error');
    const answer = await settle(call('mini_set', { prefs }));
    busy = false;
    if (answer.ok && answer.value?.settings) {
      settings = answer.value.settings;
      replace(note, '바꿨어요.');
    } else {
      note.classList.add('error');
      replace(note, answer.ok ? '알림 설정을 바꾸지 못했어요. 잠시 뒤 다시 눌러 주세요.' : shownError(answer.error));
    }
    draw();
  }

  function draw() {
    const s = settings ?? {};
    const need = h(
      'select',
      { class: 'select', id: 'alerts-need', attrs: { 'aria-label': '입금을 알릴 확인 수' } },
      Array.from({ length: 12 }, (_, i) => h('option', { value: String(i + 1), copy: ['{0}번 확인된 뒤', i + 1] })),
    );
    need.value = String(Number.isInteger(s.need) ? s.need : 1);
    need.addEventListener('change', () => set(needPrefs(need.value)));
    replace(
      body,
      ALERT_SWITCHES.map(([key, name, text]) => {
        const on = s[key] === true;
        const off = key === 'os_notify' && s.os_notify_supported === false;
        return h(
          'div',
          { class: 'switch-row alerts-row', dataset: { alert: key } },
          h('div', { class: 'switch-text' }, h('span', { class: 'switch-name', text: name }), h('span', { class: 'muted small', text: off ? '이 컴퓨터는 알림을 띄울 수 없어요.' : text })),
          h(
            'button',
            { type: 'button', class: ['switch', on ? 'on' : ''], disabled: off, attrs: { role: 'switch', 'aria-checked': String(on), 'aria-label': name }, on: { click: () => set(flipPrefs(s, key)) } },
            h('span', { class: 'switch-knob', 'aria-hidden': 'true' }),
          ),
        );
      }),
      h('label', { class: 'shop-field alerts-need' }, h('span', { class: 'send-label', text: '입금은 언제 알릴까요' }), need),
      h('p', { class: 'muted small', text: '확인이 많을수록 늦지만 확실해요. 가게 계산대라면 1번이면 충분해요.' }),
    );
  }

  async function load() {
    replace(body, loadingState());
    const got = await settle(call('mini_state'));
    if (!got.ok) return replace(body, errorState(got.error, load));
    settings = got.value?.settings ?? {};
    draw();
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'alerts' } },
    h('h3', { class: 'setting-title', text: '입금과 노드 알림' }),
    h('p', { class: 'muted', text: '지갑에 돈이 들어오거나 노드가 멈추면 알려 드려요. 미니 창이 열려 있으면 미니 창에서, 닫혀 있으면 컴퓨터 알림으로 알려요.' }),
    body,
    note,
    h('p', { class: 'muted small' }, h('span', { text: '지보가 말을 거는 때와 조용한 시간은 지보와 AI에서 정해요.' }), ' ', h('button', { type: 'button', class: 'link-btn', text: '지보와 AI 열기', on: { click: () => openZibo() } })),
  );
  return { group, load };
}
