// The settings pane "지보와 AI": the owner's AI provider keys (where each is
// kept, saving, moving into the key store, deleting, and the help card when a
// save fails), the owner's own OpenAI-compatible server, the model of each
// company, a connection check per provider and the two orders in which the
// assistant tries the companies. No key ever comes back from the program:
// the page only learns whether one is stored, where, and its last four
// characters.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import {
  BUILT_IN,
  PROVIDERS,
  REJECTED,
  checkPastedKey,
  connectionFailure,
  connectionLine,
  keyFailure,
  normalizeKey,
  platformWords,
  providerName,
  readRejected,
  writeRejected,
} from './ai-words.js';

const DEVICE_BUTTON = '대신 이 앱 안에 암호화해서 저장(키체인보다 덜 안전)';
const DEVICE_SAVED = '키체인 대신 기기 암호화로 저장됨(덜 안전)';
const NO_KEY_SKIPPED = '키 없음 — 건너뜁니다';

function sourceLabel(source, platform) {
  if (source === 'keychain') return platform === 'linux' ? '로그인 키링에 있음' : '키체인에 있음';
  if (source === 'device-encrypted') return '이 앱 안에 암호화해서 있음';
  if (source === 'legacy-file') return '예전 평문 파일에 있음';
  return '저장된 키 없음';
}

const entry = (status, part, id) => (status && typeof status[part] === 'object' && status[part] ? status[part][id] : undefined);

// The providers the page can check now: a key is stored, or the owner's
// own server answers without one.
export function usableProviders(status) {
  return PROVIDERS.filter((id) => entry(status, 'available', id) === true);
}

// The rows of one audience's order: its merged order with the note for a
// company the assistant will pass over.
export function orderRows(order, status) {
  const label = typeof status?.custom_label === 'string' ? status.custom_label : '';
  return (Array.isArray(order) ? order : []).map((id) => ({ id, name: providerName(id, label), skipped: entry(status, 'available', id) !== true }));
}

// Moves one element of a list; the original is left as it was.
export function moved(list, from, to) {
  const next = [...list];
  if (from < 0 || from >= next.length || to < 0 || to >= next.length || from === to) return next;
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

function note(cls = '') {
  return h('p', { class: ['setting-note', cls], attrs: { 'aria-live': 'polite' } });
}

function say(el, text, error = false) {
  el.classList.toggle('error', error);
  replace(el, text ?? '');
}

export function aiSettings({ call, storage = globalThis.localStorage, ask = async () => true, openKeychain = null }) {
  let status = null;
  let models = null;
  let orders = null;
  let rejected = readRejected(storage);
  const checks = new Map(); // provider -> { state: 'busy' | 'ok' | 'failed', line }
  const checkedOnce = new Set();

  const platform = () => (status?.platform === 'linux' ? 'linux' : 'macos');

  // ---- keys -------------------------------------------------------------
  const keyRows = h('div', { class: 'ai-key-rows' });
  const keyWarning = h('p', { class: 'notice warn ai-key-warning', hidden: true });
  const providerSelect = h(
    'select',
    { class: 'select ai-key-provider', attrs: { 'aria-label': 'AI 회사' } },
    BUILT_IN.map((id) => h('option', { value: id, translate: 'no', text: providerName(id) })),
  );
  const keyInput = h('input', { type: 'password', class: 'text-input mono ai-key-input', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: '발급받은 API 키를 붙여 넣어 주세요', 'aria-label': 'API 키' } });
  const saveKeyBtn = h('button', { type: 'submit', class: 'primary-btn ai-key-save', text: '키 저장' });
  const keyNote = note('ai-key-note');
  const help = h('div', { class: 'ai-help card', hidden: true, attrs: { role: 'alert' } });
  let busy = false;

  function drawKeyRows() {
    if (!status) return;
    const label = typeof status.custom_label === 'string' ? status.custom_label : '';
    const rows = PROVIDERS.filter((id) => id !== 'custom' || status.custom === true).map((id) => {
      const source = entry(status, 'storage_sources', id) ?? 'none';
      const hasKey = entry(status, 'has_key', id) === true;
      const usable = entry(status, 'available', id) === true;
      const last4 = entry(status, 'last4', id);
      const failed = entry(status, 'storage_errors', id);
      const check = checks.get(id);
      const where =
        id === 'custom' && !hasKey && usable ? '키 없이 쓰는 서버' : sourceLabel(source, platform());
      return h(
        'div',
        { class: ['ai-key-row', usable ? 'usable' : ''], dataset: { provider: id } },
        h(
          'div',
          { class: 'ai-key-name' },
          h('b', { translate: 'no', text: providerName(id, label) }),
          h('span', { class: 'muted small ai-key-where', text: where }),
          hasKey && last4 ? raw('span', `…${last4}`, 'mono small ai-key-last4') : null,
        ),
        failed ? h('p', { class: 'ai-key-error error small', text: keyFailure(failed, platform()).text }) : null,
        check ? h('p', { class: ['ai-check-line', 'small', check.state], text: check.line }) : null,
        h(
          'div',
          { class: 'ai-key-actions' },
          usable ? h('button', { type: 'button', class: 'link-btn ai-check', text: '연결 확인', disabled: check?.state === 'busy', on: { click: () => checkOne(id) } }) : null,
          source === 'device-encrypted'
            ? h('button', { type: 'button', class: 'link-btn ai-move', text: platform() === 'linux' ? '키링으로 옮기기' : '키체인으로 옮기기', on: { click: () => moveKey(id) } })
            : null,
          hasKey || (id === 'custom' && status.custom === true)
            ? h('button', { type: 'button', class: 'link-btn danger ai-delete', text: '지우기', on: { click: () => deleteKey(id) } })
            : null,
        ),
      );
    });
    replace(keyRows, rows);
    const warning = typeof status.warning === 'string' && status.warning ? status.warning : '';
    keyWarning.hidden = !warning;
    replace(keyWarning, warning);
  }

  // The card after a failed save or move: the phrase, or the steps that
  // unlock the key store, and what the owner can do next.
  function showHelp(failure, { retry, device }) {
    const words = platformWords(platform());
    const lines = failure.unlock ? words.steps.map((line) => h('p', { class: 'ai-help-line', text: line })) : [h('p', { class: 'ai-help-line', text: failure.text })];
    const close = () => {
      help.hidden = true;
      replace(help);
    };
    replace(
      help,
      h('div', { class: 'ai-help-text' }, lines),
      h(
        'div',
        { class: 'ai-help-actions' },
        platform() !== 'linux' && openKeychain ? h('button', { type: 'button', class: 'ghost-btn ai-help-keychain', text: '키체인 접근 열기', on: { click: () => openKeychain() } }) : null,
        h('button', { type: 'button', class: 'ghost-btn ai-help-retry', text: '다시 시도', on: { click: () => (close(), retry()) } }),
        device ? h('button', { type: 'button', class: 'ghost-btn ai-help-device', text: DEVICE_BUTTON, on: { click: () => (close(), device()) } }) : null,
        h('button', { type: 'button', class: 'link-btn ai-help-close', text: '닫기', on: { click: close } }),
      ),
    );
    help.hidden = false;
  }

  function forgetRejected(id) {
    if (!(id in rejected)) return;
    delete rejected[id];
    writeRejected(storage, rejected);
  }

  async function afterKeyChange(id) {
    forgetRejected(id);
    checkedOnce.delete(id);
    checks.delete(id);
    // The model list follows the keys; its answer is not needed here.
    settle(call('ai_models_refresh')).then(() => loadModels());
    await loadStatus();
    await loadOrders();
    if (entry(status, 'available', id) === true) await checkOne(id);
  }

  async function run(noteEl, work, { retry, device, after }) {
    if (busy) return;
    busy = true;
    saveKeyBtn.disabled = true;
    help.hidden = true;
    say(noteEl, platformWords(platform()).saving);
    let saved = false;
    try {
      const answer = await work();
      const warning = typeof answer?.warning === 'string' && answer.warning ? answer.warning : '';
      say(noteEl, warning || (after?.done ?? '저장했어요.'), Boolean(warning));
      saved = true;
    } catch (err) {
      const failure = keyFailure(typeof err === 'string' ? err : shownError(err), platform());
      say(noteEl, failure.text, true);
      showHelp(failure, { retry, device });
    } finally {
      busy = false;
      saveKeyBtn.disabled = false;
    }
    // The status and the check run after the save, so the buttons are free
    // again while the company answers.
    if (saved) await after?.next?.();
  }

  function saveKey() {
    const provider = providerSelect.value;
    const checked = checkPastedKey(provider, keyInput.value);
    help.hidden = true;
    if (checked.error) return say(keyNote, checked.error, true);
    const key = checked.key;
    const retry = () => saveWith(provider, key);
    const device = () => saveDevice(provider, key, null, keyNote);
    const saveWith = (p, k) =>
      run(keyNote, () => call('save_api_key', { provider: p, key: k }), {
        retry,
        device,
        after: { next: () => ((keyInput.value = ''), afterKeyChange(p)) },
      });
    return saveWith(provider, key);
  }

  function saveDevice(provider, key, custom, noteEl) {
    const args = { provider, key, consent: true };
    if (custom) args.custom = custom;
    return run(noteEl, () => call('save_device_api_key', args), {
      retry: () => saveDevice(provider, key, custom, noteEl),
      device: null,
      after: { done: DEVICE_SAVED, next: () => ((keyInput.value = ''), afterKeyChange(provider)) },
    });
  }

  function moveKey(id) {
    return run(keyNote, () => call('move_api_key_to_keychain', { provider: id }), {
      retry: () => moveKey(id),
      device: null,
      after: { done: '옮겼어요.', next: () => afterKeyChange(id) },
    });
  }

  async function deleteKey(id) {
    const name = providerName(id, status?.custom_label ?? '');
    const yes = await ask({
      title: '이 AI 키를 지울까요?',
      lines: [name, id === 'custom' ? '내 AI 서버의 설정도 함께 지워요.' : '지운 뒤에는 지보가 이 회사를 쓰지 않아요.'],
      confirm: '지우기',
      danger: true,
    });
    if (!yes) return;
    say(keyNote, '지우는 중…');
    try {
      await call('delete_api_key', { provider: id });
      say(keyNote, '지웠어요.');
    } catch (err) {
      say(keyNote, keyFailure(typeof err === 'string' ? err : shownError(err), platform()).text, true);
    }
    forgetRejected(id);
    checks.delete(id);
    await loadStatus();
    await loadOrders();
  }

  const keyForm = h(
    'form',
    { class: 'ai-key-form', on: { submit: (e) => (e.preventDefault(), saveKey()) } },
    providerSelect,
    keyInput,
    saveKeyBtn,
  );

  const keysGroup = h(
    'div',
    { class: 'setting-group', dataset: { group: 'ai-keys' } },
    h('h3', { class: 'setting-title', text: 'AI 키' }),
    h('p', { class: 'muted', text: '지보는 사장님이 직접 받은 AI 회사 키로만 일해요. 키는 이 컴퓨터의 보안 저장소에 두고, 화면에는 끝 네 자리만 보여 드려요.' }),
    keyWarning,
    keyRows,
    h('h4', { class: 'small-title', text: '키 넣기' }),
    keyForm,
    keyNote,
    help,
  );

  // ---- the owner's own server ------------------------------------------
  const customLabel = h('input', { type: 'text', class: 'text-input ai-custom-label', attrs: { placeholder: '예: 가게 AI 서버', 'aria-label': '이름' } });
  const customUrl = h('input', { type: 'text', class: 'text-input mono ai-custom-url', spellcheck: 'false', attrs: { placeholder: 'https://…/v1', 'aria-label': '주소' } });
  const customModel = h('input', { type: 'text', class: 'text-input mono ai-custom-model', spellcheck: 'false', attrs: { placeholder: '모델 이름', 'aria-label': '모델' } });
  const customKey = h('input', { type: 'password', class: 'text-input mono ai-custom-key', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: '키가 필요 없는 서버면 비워 두세요', 'aria-label': '키' } });
  const customNote = note('ai-custom-note');

  function saveCustom() {
    const label = customLabel.value.trim();
    const baseUrl = customUrl.value.trim();
    const model = customModel.value.trim();
    const key = normalizeKey(customKey.value);
    if (!baseUrl) return say(customNote, '서버 주소를 넣어 주세요. 서버를 지우려면 위 목록에서 「지우기」를 눌러 주세요.', true);
    const device = key ? () => saveDevice('custom', key, { label, base_url: baseUrl, model }, customNote) : null;
    const attempt = () =>
      run(customNote, () => call('save_custom_provider', { label, baseUrl, model, key }), {
        retry: attempt,
        device,
        after: { next: () => ((customKey.value = ''), afterKeyChange('custom')) },
      });
    return attempt();
  }

  const customGroup = h(
    'div',
    { class: 'setting-group', dataset: { group: 'ai-custom' } },
    h('h3', { class: 'setting-title', text: '내 AI 서버' }),
    h('p', { class: 'muted', text: 'OpenAI 방식으로 답하는 서버를 하나 더 쓸 수 있어요. 가게 와이파이 안의 서버는 http 주소와 키 없이도 돼요.' }),
    h(
      'form',
      { class: 'ai-custom-form', on: { submit: (e) => (e.preventDefault(), saveCustom()) } },
      h('label', { class: 'ai-field' }, h('span', { text: '이름' }), customLabel),
      h('label', { class: 'ai-field' }, h('span', { text: '주소' }), customUrl),
      h('label', { class: 'ai-field' }, h('span', { text: '모델' }), customModel),
      h('label', { class: 'ai-field' }, h('span', { text: '키' }), customKey),
      h('button', { type: 'submit', class: 'primary-btn ai-custom-save', text: '서버 저장' }),
    ),
    customNote,
  );

  // ---- models -----------------------------------------------------------
  const modelRows = h('div', { class: 'ai-model-rows' });
  const modelNote = note('ai-model-note');
  const modelInputs = new Map();

  function drawModels() {
    modelInputs.clear();
    const withKey = BUILT_IN.filter((id) => entry(status, 'has_key', id) === true);
    if (!withKey.length) return replace(modelRows, h('p', { class: 'muted small', text: '키를 넣은 회사의 모델을 여기서 고를 수 있어요.' }));
    replace(
      modelRows,
      withKey.map((id) => {
        const m = models?.[id] ?? {};
        const input = h('input', {
          type: 'text',
          class: 'text-input mono ai-model-input',
          spellcheck: 'false',
          value: typeof m.model === 'string' ? m.model : '',
          attrs: { placeholder: typeof m.default === 'string' ? m.default : '', 'aria-label': providerName(id) },
          dataset: { provider: id },
        });
        input.value = typeof m.model === 'string' ? m.model : '';
        modelInputs.set(id, input);
        return h('label', { class: 'ai-field ai-model-row' }, h('span', { translate: 'no', text: providerName(id) }), input);
      }),
    );
  }

  async function saveModels() {
    say(modelNote, '저장 중…');
    for (const [provider, input] of modelInputs) {
      const answer = await settle(call('save_model', { provider, model: input.value.trim() }));
      if (!answer.ok) return say(modelNote, `${providerName(provider)}: ${shownError(answer.error)}`, true);
    }
    say(modelNote, '저장했습니다.');
    await loadModels();
  }

  const modelsGroup = h(
    'div',
    { class: 'setting-group', dataset: { group: 'ai-models' } },
    h('h3', { class: 'setting-title', text: '모델' }),
    h('p', { class: 'muted', text: '비워 두면 회사의 최신 모델을 스스로 골라요.' }),
    modelRows,
    h('button', { type: 'button', class: 'ghost-btn ai-model-save', text: '모델 저장', on: { click: () => saveModels() } }),
    modelNote,
  );

  // ---- connection checks ------------------------------------------------
  async function checkOne(id) {
    checkedOnce.add(id);
    checks.set(id, { state: 'busy', line: `${providerName(id, status?.custom_label ?? '')}: 확인하는 중…` });
    drawKeyRows();
    try {
      await call('ai_check_connection', { provider: id });
      checks.set(id, { state: 'ok', line: `${providerName(id, status?.custom_label ?? '')}: 연결됐어요.` });
      forgetRejected(id);
    } catch (err) {
      const failure = connectionFailure(err);
      checks.set(id, { state: 'failed', line: connectionLine(id, failure) });
      if (REJECTED.has(failure.status)) {
        rejected[id] = failure.status;
        writeRejected(storage, rejected);
      }
    }
    drawKeyRows();
  }

  // Each usable company once while the page is open.
  function checkAllOnce() {
    return Promise.all(usableProviders(status).filter((id) => !checkedOnce.has(id)).map((id) => checkOne(id)));
  }

  // ---- fallback orders --------------------------------------------------
  const orderBox = h('div', { class: 'ai-orders' });
  const orderNote = note('ai-order-note');

  function orderList(customer) {
    const part = orders?.[customer ? 'customer' : 'owner'];
    const order = Array.isArray(part?.order) ? part.order.filter((id) => typeof id === 'string') : [];
    let dragFrom = null;
    const rows = orderRows(order, status).map((row, i) => {
      const el = h(
        'li',
        { class: ['ai-order-row', row.skipped ? 'skipped' : ''], attrs: { draggable: 'true' }, dataset: { provider: row.id, index: String(i) } },
        raw('span', `${i + 1}.`, 'ai-order-num'),
        h(
          'span',
          { class: 'ai-order-label' },
          h('span', { class: 'ai-order-name', translate: 'no', text: row.name }),
          row.skipped ? h('span', { class: 'muted small ai-order-skip', text: NO_KEY_SKIPPED }) : null,
        ),
        h(
          'span',
          { class: 'ai-order-moves' },
          h('button', { type: 'button', class: 'icon-btn ai-order-up', disabled: i === 0, attrs: { 'aria-label': '위로' }, text: '▲', on: { click: () => saveOrder(customer, moved(order, i, i - 1)) } }),
          h('button', { type: 'button', class: 'icon-btn ai-order-down', disabled: i === order.length - 1, attrs: { 'aria-label': '아래로' }, text: '▼', on: { click: () => saveOrder(customer, moved(order, i, i + 1)) } }),
        ),
      );
      el.addEventListener('dragstart', (e) => {
        dragFrom = i;
        e.dataTransfer?.setData('text/plain', String(i));
      });
      el.addEventListener('dragover', (e) => e.preventDefault());
      el.addEventListener('drop', (e) => {
        e.preventDefault();
        const from = dragFrom ?? Number(e.dataTransfer?.getData('text/plain'));
        dragFrom = null;
        if (Number.isInteger(from) && from !== i) saveOrder(customer, moved(order, from, i));
      });
      return el;
    });
    return h(
      'div',
      { class: 'ai-order', dataset: { audience: customer ? 'customer' : 'owner' } },
      h('h4', { class: 'small-title', text: customer ? '손님 질문에 답할 때' : '사장님 일을 도울 때' }),
      h('ol', { class: 'ai-order-list' }, rows),
    );
  }

  function drawOrders() {
    if (!orders) return;
    replace(orderBox, orderList(false), orderList(true));
  }

  async function saveOrder(customer, order) {
    say(orderNote, '저장 중…');
    try {
      orders = await call('ai_order_save', { customer, order });
      say(orderNote, '저장했습니다.');
    } catch (err) {
      say(orderNote, shownError(err), true);
    }
    drawOrders();
  }

  async function resetOrders() {
    say(orderNote, '되돌리는 중…');
    try {
      await call('ai_order_save', { customer: true, order: [] });
      orders = await call('ai_order_save', { customer: false, order: [] });
      say(orderNote, '기본값으로 되돌렸습니다.');
    } catch (err) {
      say(orderNote, shownError(err), true);
    }
    drawOrders();
  }

  const orderGroup = h(
    'div',
    { class: 'setting-group', dataset: { group: 'ai-order' } },
    h('h3', { class: 'setting-title', text: 'AI 회사 순서' }),
    h('p', { class: 'muted', text: '위에서부터 차례로 물어보고, 답하지 못하면 다음 회사로 넘어가요. 끌어다 놓거나 화살표로 바꿀 수 있어요.' }),
    orderBox,
    h('button', { type: 'button', class: 'ghost-btn ai-order-reset', text: '기본 순서로 되돌리기', on: { click: () => resetOrders() } }),
    orderNote,
  );

  // ---- loading ----------------------------------------------------------
  async function loadStatus() {
    if (!status) replace(keyRows, loadingState());
    try {
      status = await call('api_key_status');
    } catch (err) {
      replace(keyRows, errorState(err, loadStatus));
      return;
    }
    drawKeyRows();
    drawModels();
  }

  async function loadModels() {
    const answer = await settle(call('model_settings'));
    if (answer.ok) models = answer.value;
    drawModels();
  }

  async function loadOrders() {
    const answer = await settle(call('ai_order_read'));
    if (answer.ok) {
      orders = answer.value;
      drawOrders();
    } else replace(orderBox, errorState(answer.error, loadOrders));
  }

  async function load() {
    rejected = readRejected(storage);
    await Promise.all([loadStatus(), loadModels(), loadOrders()]);
    drawModels();
    await checkAllOnce();
  }

  return {
    groups: [keysGroup, customGroup, modelsGroup, orderGroup],
    load,
    get status() {
      return status;
    },
  };
}
