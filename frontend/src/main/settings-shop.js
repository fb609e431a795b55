// The settings pane "가게", its takings part: where the shop's takings go
// once they pile up at the counter. The pass itself runs from the main
// window's timer; this group only reads and stores the settings.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatRvn } from '../shared/format.js';
import { errorState, loadingState, settle } from '../shared/states.js';

// A typed number of RVN: digits with an optional decimal point; thousands
// commas and spaces are allowed.
export function parseNumber(text) {
  const t = String(text ?? '').replace(/[\s,]/g, '');
  return /^(\d+(\.\d*)?|\.\d+)$/.test(t) ? Number(t) : NaN;
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The stored settings as the form shows them.
export function sweepState(stored) {
  const s = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  return {
    on: s.enabled === true,
    to: typeof s.to === 'string' ? s.to : '',
    above: num(s.above),
    keep: num(s.keep),
  };
}

// The arguments of sweep_configure, or the sentence that says what is
// missing. Switching off checks nothing: the program keeps the old values.
export function sweepArgs({ on, to, above, keep }) {
  const a = parseNumber(above);
  const k = parseNumber(keep);
  if (!on) return { args: { toAddress: String(to ?? ''), above: Number.isFinite(a) ? a : 0, keep: Number.isFinite(k) ? k : 0, enabled: false } };
  if (!String(to ?? '').trim()) return { error: '금고 주소를 적어 주세요.' };
  if (!Number.isFinite(a) || !Number.isFinite(k)) return { error: '기준 금액과 남길 금액을 숫자로 적어 주세요.' };
  return { args: { toAddress: String(to), above: a, keep: k, enabled: true } };
}

function field(label, input, id, help) {
  input.id = id;
  return h(
    'label',
    { class: 'sweep-field', attrs: { for: id } },
    h('span', { class: 'send-label', text: label }),
    input,
    help ? h('span', { class: 'muted small', text: help }) : null,
  );
}

export function sweepGroup({ call }) {
  const status = h('div', { class: 'sweep-status', attrs: { 'aria-live': 'polite' } });
  const to = h('input', { type: 'text', class: 'text-input mono', spellcheck: 'false', autocomplete: 'off', attrs: { placeholder: '다른 지갑의 받는 주소' } });
  const above = h('input', { type: 'text', class: 'text-input', inputmode: 'decimal', autocomplete: 'off', attrs: { placeholder: '예: 500' } });
  const keep = h('input', { type: 'text', class: 'text-input', inputmode: 'decimal', autocomplete: 'off', attrs: { placeholder: '예: 20' } });
  const toggle = h('button', { type: 'button', class: 'switch', id: 'sweep-on', attrs: { role: 'switch', 'aria-checked': 'false', 'aria-label': '매출 옮기기 켜기' } }, h('span', { class: 'switch-knob', 'aria-hidden': 'true' }));
  const save = h('button', { type: 'submit', class: 'primary-btn', id: 'sweep-save', text: '저장' });
  const note = h('div', { class: 'setting-note sweep-note', attrs: { 'aria-live': 'polite' } });
  let on = false;

  const setOn = (value) => {
    on = value;
    toggle.classList.toggle('on', on);
    toggle.setAttribute('aria-checked', String(on));
  };
  toggle.addEventListener('click', () => setOn(!on));

  function show(stored) {
    const s = sweepState(stored);
    setOn(s.on);
    to.value = s.to;
    above.value = s.above === null ? '' : String(s.above);
    keep.value = s.keep === null ? '' : String(s.keep);
    replace(
      status,
      h('span', { class: ['badge', s.on ? 'ok' : ''], text: s.on ? '켜져 있어요' : '꺼져 있어요' }),
      s.on && s.to
        ? h('p', { class: 'muted small', copy: ['{0} RVN이 넘으면 {1} RVN만 남기고 옮겨요.', formatRvn(s.above), formatRvn(s.keep)] })
        : null,
    );
  }

  async function load() {
    replace(status, loadingState());
    const stored = await settle(call('sweep_read'));
    if (!stored.ok) return replace(status, errorState(stored.error, load));
    show(stored.value);
  }

  async function submit() {
    replace(note);
    const made = sweepArgs({ on, to: to.value, above: above.value, keep: keep.value });
    if (made.error) return replace(note, h('p', { class: 'notice warn', text: made.error }));
    save.disabled = true;
    const answer = await settle(call('sweep_configure', made.args));
    save.disabled = false;
    if (!answer.ok) return replace(note, h('p', { class: 'notice warn', text: shownError(answer.error) }));
    show(answer.value);
    const s = sweepState(answer.value);
    replace(
      note,
      h(
        'div',
        { class: 'notice sweep-stored' },
        h('p', { text: s.on ? '저장했어요. 5분 안에 한 번 살펴봐요.' : '껐어요. 적어 둔 값은 그대로 남겨 두었어요.' }),
        s.to ? h('p', { class: 'small' }, h('span', { text: '금고 주소' }), ' ', raw('span', s.to, 'mono sweep-address')) : null,
      ),
    );
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'sweep' } },
    h('h3', { class: 'setting-title', text: '매출 옮기기' }),
    h('p', { class: 'muted', text: '손님이 낸 돈은 이 컴퓨터의 지갑에 쌓여요. 계산대에는 조금만 두고, 기준 금액을 넘으면 나머지를 다른 지갑(금고)으로 옮겨요. 이 컴퓨터를 잃어버려도 큰돈은 금고에 안전하게 남아요.' }),
    h('p', { class: 'muted small', text: '프로그램이 켜져 있는 동안 5분마다 살펴봐요. 지갑이 잠겨 있으면 옮기지 않고 홈 화면에서 알려 드려요.' }),
    status,
    h(
      'form',
      { class: 'sweep-form', on: { submit: (e) => (e.preventDefault(), submit()) } },
      field('금고 주소', to, 'sweep-to', '이 컴퓨터가 아닌 다른 지갑의 주소를 넣어 주세요.'),
      h(
        'div',
        { class: 'sweep-row' },
        field('기준 금액 (RVN)', above, 'sweep-above', '잔액이 이만큼 되면 옮겨요.'),
        field('남길 금액 (RVN)', keep, 'sweep-keep', '수수료와 환불에 쓰게 1 RVN 이상 남겨요.'),
      ),
      h('div', { class: 'switch-row' }, h('div', { class: 'switch-text' }, h('span', { class: 'switch-name', text: '매출 옮기기 켜기' })), toggle),
      h('div', { class: 'setting-actions' }, save),
      note,
    ),
  );
  return { group, load };
}
