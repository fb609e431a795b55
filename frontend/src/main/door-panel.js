// The "문" panel of the desk's member page: the door relays the shop opens for
// its members, their test and hand opening, and the door log.
// Door names, addresses, relay answers and log lines come from files and
// devices: they go onto the page as text only. A relay password goes from its
// field to the program and nowhere else; the field is emptied once it is saved.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatDateTime } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';

export const PROBE_ID = '__probe__';
export const HAND_REASON = '사장이 직접 열었습니다';
export const LOG_SHOWN = 60;

// The client nonce a relay's login answer needs: 16 random bytes as hex.
export function makeCnonce(random = (bytes) => crypto.getRandomValues(bytes)) {
  return [...random(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v, key) => (v && typeof v === 'object' && Array.isArray(v[key]) ? v[key] : []);

// The newest entries first, at most LOG_SHOWN of them.
export function shownLog(entries) {
  return entries.slice(-LOG_SHOWN).reverse();
}

// A whole number typed into a field, or null.
function wholeNumber(value) {
  const s = String(value ?? '').trim();
  if (!/^\d{1,10}$/.test(s)) return null;
  const n = Number(s);
  return n <= 0xffffffff ? n : null;
}

export function mountDoorPanel(container, { invoke, t, onChange = () => {}, ask = askConfirm, now = () => Date.now(), cnonce = makeCnonce } = {}) {
  void t; // texts go through the page walker
  const state = { doors: [], log: [], busy: false, destroyed: false };

  const listBox = h('div', { class: 'door-list' });
  const answerBox = h('div', { class: 'door-answer', attrs: { 'aria-live': 'polite' } });
  const logBox = h('div', { class: 'door-log' });

  const input = (id, props = {}) => h('input', { class: 'text-input', id, autocomplete: 'off', spellcheck: 'false', ...props });
  const f = {
    name: input('door-name', { type: 'text', attrs: { placeholder: '정문', 'aria-label': '이름' } }),
    ip: input('door-ip', { type: 'text', attrs: { placeholder: '192.168.0.51', 'aria-label': '셸리 주소' } }),
    gen: h('select', { class: 'select', id: 'door-gen', attrs: { 'aria-label': '세대' } }, h('option', { value: '2', text: '2세대' }), h('option', { value: '1', text: '1세대' })),
    channel: input('door-channel', { type: 'number', min: '0', step: '1', attrs: { 'aria-label': '채널' } }),
    seconds: input('door-seconds', { type: 'number', min: '1', max: '30', step: '1', attrs: { 'aria-label': '열림 시간(초)' } }),
    user: input('door-user', { type: 'text', attrs: { placeholder: 'admin', 'aria-label': '셸리 아이디' } }),
    password: input('door-password', { type: 'password', autocomplete: 'new-password', attrs: { placeholder: '셸리에 걸어 둔 비밀번호', 'aria-label': '비밀번호' } }),
  };
  f.gen.value = '2';
  f.channel.value = '0';
  f.seconds.value = '5';
  const saveButton = h('button', { type: 'button', class: 'primary-btn', id: 'door-save', text: '문 저장' });
  const probeButton = h('button', { type: 'button', class: 'ghost-btn', id: 'door-probe-form', text: '연결만 확인' });
  const formNote = h('div', { class: 'door-form-note', attrs: { 'aria-live': 'polite' } });

  const say = (box, level, ...parts) => replace(box, h('p', { class: ['notice', level, 'door-say'] }, ...parts));
  const sayError = (box, err) => say(box, 'warn', h('span', { text: shownError(err) }));

  // ---- the list -----------------------------------------------------------

  function took(answer) {
    state.doors = list(answer, 'doors').filter((d) => d && typeof d === 'object' && d.id !== PROBE_ID);
    drawList();
    onChange(state.doors.map((d) => ({ ...d })));
  }

  function drawList() {
    if (!state.doors.length) {
      return replace(listBox, h('div', { class: 'empty-state door-empty' }, h('p', { text: '아직 등록된 문이 없습니다.' }), h('p', { class: 'muted small', text: '아래에 셸리 주소를 넣고 「문 저장」을 누르세요.' })));
    }
    replace(
      listBox,
      h(
        'ul',
        { class: 'door-rows' },
        state.doors.map((door) => {
          const title = text(door.name) ? raw('strong', door.name, 'door-title') : h('strong', { class: 'door-title', text: '(이름 없음)' });
          const facts = h('span', { class: 'muted small door-facts' });
          setCopy(facts, '{0} · {1}세대 · 채널 {2} · {3}초', text(door.ip), door.gen ?? '', door.channel ?? '', door.seconds ?? '');
          const warn = text(door.warn) ? h('p', { class: 'notice warn small door-warn', text: door.warn }) : null;
          const act = (cls, label, fn) => h('button', { type: 'button', class: ['ghost-btn', 'small', cls], text: label, on: { click: () => fn(door) } });
          return h(
            'li',
            { class: 'door-row', dataset: { door: text(door.id) } },
            h('div', { class: 'door-about' }, title, facts, warn),
            h('div', { class: 'setting-actions door-actions' }, act('door-open', '지금 열기', openByHand), act('door-check', '확인', probe), act('door-remove', '지우기', removeDoor)),
          );
        }),
      ),
    );
  }

  async function loadDoors() {
    const answer = await settle(invoke('door_list'));
    if (state.destroyed) return;
    if (!answer.ok) return sayError(answerBox, answer.error);
    took(answer.value);
  }

  // ---- opening, probing, removing -------------------------------------------

  async function busy(work) {
    if (state.busy) return;
    state.busy = true;
    container.querySelectorAll('button').forEach((b) => (b.dataset.wasDisabled = String(b.disabled), (b.disabled = true)));
    try {
      await work();
    } finally {
      state.busy = false;
      container.querySelectorAll('button').forEach((b) => {
        if (b.dataset.wasDisabled !== undefined) b.disabled = b.dataset.wasDisabled === 'true';
        delete b.dataset.wasDisabled;
      });
    }
  }

  function openByHand(door) {
    return busy(async () => {
      replace(answerBox);
      const answer = await settle(invoke('door_open', { doorId: text(door.id), reason: HAND_REASON, nowUnix: Math.floor(now() / 1000), cnonce: cnonce() }));
      if (state.destroyed) return;
      if (!answer.ok) sayError(answerBox, answer.error);
      else {
        const line = h('span');
        setCopy(line, '{0} 열렸습니다 — {1}초 뒤 닫힙니다', '문', answer.value?.seconds ?? '');
        say(answerBox, 'ok', line);
      }
      await loadLog();
    });
  }

  // A probe's answer. Only a relay that answered 200 counts as reached.
  function showProbe(box, answer) {
    if (!answer.ok) return sayError(box, answer.error);
    const a = answer.value && typeof answer.value === 'object' ? answer.value : {};
    const untouched = h('span', { class: 'muted small', text: '(문은 열지 않았습니다)' });
    if (a.ok === true) {
      const line = h('span');
      setCopy(line, '닿았습니다 — {0}', JSON.stringify(a));
      return say(box, 'ok', line, ' ', untouched);
    }
    say(box, 'warn', h('span', { text: text(a.message) }), ' ', untouched, text(a.raw) ? raw('pre', a.raw, 'door-raw mono small') : null);
  }

  function probe(door) {
    return busy(async () => {
      replace(answerBox);
      const answer = await settle(invoke('door_probe', { id: text(door.id), cnonce: cnonce() }));
      if (state.destroyed) return;
      showProbe(answerBox, answer);
      await loadLog();
    });
  }

  function removeDoor(door) {
    return busy(async () => {
      const sure = await ask({ title: '이 문을 지울까요?', text: '설정만 지웁니다. 스위치는 그대로 있습니다.', lines: text(door.name) ? [[raw('span', door.name, 'door-title')]] : [], confirm: '지웁니다', danger: true });
      if (!sure || state.destroyed) return;
      replace(answerBox);
      const answer = await settle(invoke('door_remove', { id: text(door.id) }));
      if (state.destroyed) return;
      if (!answer.ok) return sayError(answerBox, answer.error);
      took(answer.value);
    });
  }

  // ---- the form -------------------------------------------------------------

  // The form's door, or the sentence that says what to mend.
  function formDoor(id, name) {
    const channel = wholeNumber(f.channel.value);
    if (channel === null) return { why: '채널은 0 이상의 정수로 적어 주세요.' };
    const seconds = wholeNumber(f.seconds.value);
    if (seconds === null) return { why: '열림 시간은 초 단위 정수로 적어 주세요.' };
    return { door: { id, name, ip: f.ip.value, gen: f.gen.value === '1' ? 1 : 2, channel, seconds, user: f.user.value, password: f.password.value } };
  }

  function saveForm() {
    return busy(async () => {
      replace(formNote);
      const name = f.name.value.trim();
      const made = formDoor(name || `door-${now()}`, name);
      if (!made.door) return say(formNote, 'warn', h('span', { text: made.why }));
      const answer = await settle(invoke('door_save', made.door));
      if (state.destroyed) return;
      if (!answer.ok) return sayError(formNote, answer.error);
      f.password.value = '';
      say(formNote, 'ok', h('span', { text: '저장했습니다.' }));
      took(answer.value);
    });
  }

  function probeForm() {
    return busy(async () => {
      replace(formNote);
      const made = formDoor(PROBE_ID, '확인용');
      if (!made.door) return say(formNote, 'warn', h('span', { text: made.why }));
      const saved = await settle(invoke('door_save', made.door));
      if (state.destroyed) return;
      if (!saved.ok) return sayError(formNote, saved.error);
      try {
        showProbe(formNote, await settle(invoke('door_probe', { id: PROBE_ID, cnonce: cnonce() })));
      } finally {
        const gone = await settle(invoke('door_remove', { id: PROBE_ID }));
        if (!state.destroyed) {
          if (gone.ok) took(gone.value);
          else formNote.append(h('p', { class: 'notice warn', text: shownError(gone.error) }));
        }
      }
      await loadLog();
    });
  }

  saveButton.addEventListener('click', saveForm);
  probeButton.addEventListener('click', probeForm);

  // ---- the log --------------------------------------------------------------

  function drawLog() {
    if (!state.log.length) return replace(logBox, h('p', { class: 'muted door-log-empty', text: '아직 드나든 기록이 없습니다.' }));
    const lang = currentLanguage();
    replace(
      logBox,
      h(
        'table',
        { class: 'ledger-table door-log-table' },
        h('thead', {}, h('tr', {}, ['때', '문', '누구', '결과'].map((c) => h('th', { text: c })))),
        h(
          'tbody',
          {},
          shownLog(state.log).map((e) => {
            const entry = e && typeof e === 'object' ? e : {};
            const outcome = entry.opened === true ? h('td', { class: 'door-opened', text: '열림' }) : h('td', { class: 'door-refused', text: text(entry.why) || '거절' });
            return h('tr', {}, raw('td', formatDateTime(entry.at, lang), 'when'), raw('td', text(entry.door)), raw('td', text(entry.asset), 'mono'), outcome);
          }),
        ),
      ),
    );
  }

  async function loadLog() {
    const answer = await settle(invoke('door_log'));
    if (state.destroyed) return;
    state.log = answer.ok ? list(answer.value, 'log') : [];
    drawLog();
  }

  // ---- the panel ------------------------------------------------------------

  const field = (label, ...body) => h('label', { class: 'door-field' }, h('span', { class: 'send-label', text: label }), ...body);
  container.replaceChildren(
    h(
      'section',
      { class: 'card door-panel', id: 'door-panel' },
      h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '문' })),
      h(
        'div',
        { class: 'card-body' },
        listBox,
        answerBox,
        h(
          'div',
          { class: 'door-form' },
          field('이름', f.name),
          field('셸리 주소', f.ip),
          field('세대', f.gen),
          field('채널', f.channel),
          field('열림 시간(초)', f.seconds),
          h('div', { class: 'door-field' }, h('span', { class: 'send-label', text: '셸리 아이디 · 비밀번호' }), h('div', { class: 'door-login' }, f.user, f.password)),
        ),
        h('div', { class: 'setting-actions' }, saveButton, probeButton),
        formNote,
        h('h3', { class: 'small-title', text: '드나든 기록' }),
        logBox,
      ),
    ),
  );
  drawList();
  drawLog();
  const loaded = Promise.all([loadDoors(), loadLog()]);

  return {
    loaded,
    refresh: () => Promise.all([loadDoors(), loadLog()]),
    doors: () => state.doors.map((d) => ({ ...d })),
    destroy() {
      state.destroyed = true;
      container.replaceChildren();
    },
  };
}
