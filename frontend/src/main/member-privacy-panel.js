// The "회원 정보 설정" panel of the desk's member page: how much the shop
// keeps about its members, for how long, and the consent text shown to them.
// The consent text and the clean-up error come from the program and go onto
// the page as text only.
import { h, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatDateTime } from '../shared/format.js';
import { LANGUAGE_EVENT, currentLanguage } from '../shared/i18n.js';
import { settle } from '../shared/states.js';

export const LEVELS = [
  ['none', '안 받음'],
  ['name', '이름만'],
  ['name_last4', '이름+전화 뒷자리 4자리'],
  ['name_phone', '이름+전화 전체'],
];
export const MONTHS = [
  [3, '3개월'],
  [6, '6개월'],
  [12, '12개월'],
];
const DEFAULT_POLICY = { level: 'name_last4', retention_months: 6 };
const CONSENT_LANGS = ['ko', 'en', 'ja', 'zh'];
let mounted = 0;

// The consent text in the language showing, or the Korean one when the
// program has none in it.
export function consentFor(texts, lang) {
  if (!texts || typeof texts !== 'object') return '';
  const pick = CONSENT_LANGS.includes(lang) && typeof texts[lang] === 'string' ? texts[lang] : texts.ko;
  return typeof pick === 'string' ? pick : '';
}

// The line about the last clean-up as a pattern and its values.
export function cleanupLine(last, lang) {
  if (!last || typeof last !== 'object') return ['아직 자동 정리를 하지 않았어요'];
  if (last.ok === true) return ['마지막 자동 정리: {0} · {1}명 정리', formatDateTime(last.at, lang), Number.isInteger(last.redacted) ? last.redacted : 0];
  return ['마지막 자동 정리가 실패했어요: {0} 하루 뒤 다시 시도해요.', typeof last.error === 'string' ? last.error : ''];
}

// The seal row's status line as a pattern and its values, and whether it is a
// warning; null `state` is a failed read.
export function sealLine(state, lang) {
  if (!state || typeof state !== 'object') return { copy: ['직원 폰 암호 설정을 읽지 못했습니다.'], warn: true };
  const count = Number.isInteger(state.plain_count) && state.plain_count > 0 ? state.plain_count : 0;
  if (state.ready !== true) return { copy: ['직원 폰 암호 열쇠를 읽지 못했어요. 새 폰 앱의 회원 기능이 멈춰 있어요.'], warn: true };
  if (count === 0) return { copy: [''], warn: false };
  const when = Number.isInteger(state.plain_last_at) && state.plain_last_at > 0 ? formatDateTime(state.plain_last_at, lang) : '';
  const pattern =
    state.block_plain === true
      ? '옛 폰이나 브라우저 화면이 손님 정보를 암호 없이 보내려 해서 막았어요: {0}번 · 마지막 {1}'
      : '옛 폰이나 브라우저 화면이 손님 정보를 암호 없이 보냈어요: {0}번 · 마지막 {1}';
  return { copy: [pattern, count, when], warn: true };
}

export function mountPrivacyPanel(container, { invoke, t } = {}) {
  void t; // texts go through the page walker
  const state = { policy: null, consent: null, cleanup: null, busy: false, destroyed: false };
  const group = `privacy-${++mounted}`;

  const choice = (name, label, rows) =>
    h(
      'fieldset',
      { class: 'privacy-choice', dataset: { choice: name } },
      h('legend', { class: 'send-label', text: label }),
      h(
        'div',
        { class: 'map-chips' },
        rows.map(([value, text]) =>
          h('label', { class: 'privacy-option' }, h('input', { type: 'radio', name: `${group}-${name}`, value: String(value) }), h('span', { text })),
        ),
      ),
    );
  const levelBox = choice('level', '회원 정보 받기', LEVELS);
  const monthsBox = choice('months', '회원 정보 보관', MONTHS);
  const save = h('button', { type: 'button', class: 'primary-btn', id: 'privacy-save', text: '회원 정보 설정 저장' });
  const result = h('div', { class: 'privacy-result', attrs: { 'aria-live': 'polite' } });
  const problem = h('p', { class: 'notice warn privacy-error', hidden: true });
  const preview = h('p', { class: 'privacy-consent', translate: 'no' });
  const cleanup = h('p', { class: 'muted small privacy-cleanup' });
  const sealBox = h('input', { type: 'checkbox', id: 'privacy-seal-block' });
  const sealStatus = h('p', { class: 'small privacy-seal-status', attrs: { 'aria-live': 'polite' } });
  const sealRow = h(
    'div',
    { class: 'privacy-seal' },
    h('label', { class: 'privacy-option' }, sealBox, h('span', { text: '옛 폰의 암호 없는 연결 막기' })),
    h('p', { class: 'muted small', text: '켜면 옛 폰 앱과, 폰 브라우저로 연 직원·검표 화면의 표 확인·회원 기능이 멈춥니다. 새 폰 앱은 그대로 됩니다.' }),
    sealStatus,
  );
  let sealState = null;
  let sealBusy = false;

  function drawSeal(line) {
    const { copy, warn } = line ?? sealLine(sealState, currentLanguage());
    setCopy(sealStatus, ...copy);
    sealStatus.classList.toggle('warn', warn);
    sealStatus.hidden = !copy[0];
  }

  async function loadSeal() {
    const answer = await settle(invoke('shop_seal_state'));
    if (state.destroyed) return;
    sealState = answer.ok && answer.value && typeof answer.value === 'object' ? answer.value : null;
    if (sealState) sealBox.checked = sealState.block_plain === true;
    drawSeal();
  }

  async function setSeal() {
    if (sealBusy) return;
    const on = sealBox.checked;
    sealBusy = true;
    sealBox.disabled = true;
    const answer = await settle(invoke('shop_seal_block_set', { on }));
    sealBusy = false;
    sealBox.disabled = false;
    if (state.destroyed) return;
    if (!answer.ok) {
      sealBox.checked = !on;
      return drawSeal({ copy: ['직원 폰 암호 설정을 저장하지 못했습니다.'], warn: true });
    }
    await loadSeal();
  }
  sealBox.addEventListener('change', setSeal);

  const radios = (box) => [...box.querySelectorAll('input[type="radio"]')];
  const picked = (box) => radios(box).find((r) => r.checked)?.value ?? null;
  const pick = (box, value) => radios(box).forEach((r) => (r.checked = r.value === String(value)));

  function draw() {
    const p = state.policy ?? DEFAULT_POLICY;
    pick(levelBox, p.level);
    pick(monthsBox, p.retention_months);
    drawPreview();
    setCopy(cleanup, ...cleanupLine(state.cleanup, currentLanguage()));
  }

  function drawPreview() {
    preview.textContent = consentFor(state.consent, currentLanguage());
    preview.hidden = !preview.textContent;
  }

  async function load() {
    const answer = await settle(invoke('member_privacy_state'));
    if (state.destroyed) return;
    if (!answer.ok) {
      problem.hidden = false;
      problem.textContent = shownError(answer.error);
      return draw();
    }
    const s = answer.value && typeof answer.value === 'object' ? answer.value : {};
    state.policy = s.policy && typeof s.policy === 'object' ? s.policy : null;
    state.consent = s.consent_text && typeof s.consent_text === 'object' ? s.consent_text : null;
    state.cleanup = s.last_cleanup ?? null;
    problem.hidden = typeof s.policy_error !== 'string' || !s.policy_error;
    problem.textContent = problem.hidden ? '' : s.policy_error;
    draw();
  }

  async function doSave() {
    if (state.busy) return;
    const level = picked(levelBox);
    const months = Number(picked(monthsBox));
    state.busy = true;
    save.disabled = true;
    replace(result);
    const answer = await settle(invoke('member_privacy_set', { level, retentionMonths: months }));
    state.busy = false;
    save.disabled = false;
    if (state.destroyed) return;
    if (!answer.ok) {
      replace(result, h('p', { class: 'notice warn', text: shownError(answer.error) }));
      return;
    }
    replace(result, h('p', { class: 'notice ok', text: '저장했어요.' }));
    await load();
  }

  save.addEventListener('click', doSave);
  const onLanguage = () => {
    draw();
    if (sealState) drawSeal();
  };
  window.addEventListener(LANGUAGE_EVENT, onLanguage);

  container.replaceChildren(
    h(
      'section',
      { class: 'card member-privacy', id: 'member-privacy' },
      h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '회원 정보 설정' })),
      h(
        'div',
        { class: 'card-body' },
        problem,
        levelBox,
        monthsBox,
        h('div', { class: 'setting-actions' }, save),
        result,
        h('div', { class: 'privacy-preview' }, h('p', { class: 'small-title', text: '회원에게 보이는 동의 내용' }), preview),
        cleanup,
        sealRow,
      ),
    ),
  );
  draw();
  const loaded = Promise.all([load(), loadSeal()]);

  return {
    loaded,
    refresh: () => Promise.all([load(), loadSeal()]),
    destroy() {
      state.destroyed = true;
      window.removeEventListener(LANGUAGE_EVENT, onLanguage);
      container.replaceChildren();
    },
  };
}
