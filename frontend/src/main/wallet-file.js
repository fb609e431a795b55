// The wallet card "지갑 파일", loaded with its own chunk: what the wallet file
// stands on (pass phrase, node, backup key), the locked export, the plain
// copy for Ravencoin Core, the printed key sheet and importing a locked
// wallet file; beside it the card "상품 열쇠 옮기기". Every step that hands
// out or replaces the wallet asks for the wallet pass phrase first; the fields
// are emptied after each call.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatBytes } from '../shared/format.js';
import { loadInto, settle } from '../shared/states.js';
import { askConfirm, promptPassword } from './dialog.js';
import { HIDDEN_HINT, keptPlace } from './restore-drop.js';

const DIALOGS = { askConfirm, promptPassword };

export function todayYmd(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

const text = (v) => (typeof v === 'string' ? v : '');

function whenText(unix) {
  const n = Number(unix);
  if (!Number.isFinite(n) || n <= 0) return '';
  try {
    return new Intl.DateTimeFormat('ko', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(n * 1000));
  } catch {
    return new Date(n * 1000).toISOString().slice(0, 16).replace('T', ' ');
  }
}

// The status rows: [label, value, level] per row, from wallet_file_status.
export function statusRows(s = {}) {
  const rows = [];
  if (s.node_running !== true) rows.push(['노드', '꺼져 있어요 — 내보내려면 노드를 켜 주세요', 'warn']);
  else rows.push(['노드', '켜져 있어요', 'ok']);
  if (s.encrypted === true) rows.push(['지갑 암호', '걸려 있어요', 'ok']);
  else if (s.encrypted === false) rows.push(['지갑 암호', '없어요 — Ravencoin Core용 사본은 암호를 건 뒤에 만들 수 있어요', 'warn']);
  else rows.push(['지갑 암호', '노드가 꺼져 있어 알 수 없어요', 'muted']);
  rows.push(['백업 열쇠', s.key_ready === true ? '이 컴퓨터에 있어요' : '첫 내보내기 때 만들어요', s.key_ready === true ? 'ok' : 'muted']);
  rows.push(['백업 암호', s.pass_set === true ? '정해져 있어요 — 잠근 파일을 이 암호로도 열 수 있어요' : '정하지 않았어요 — 잠근 파일은 종이 열쇠로만 열려요', s.pass_set === true ? 'ok' : 'muted']);
  return rows;
}

// Whether the plain copy may be offered: only for a wallet known to be encrypted.
export const coreAllowed = (s) => s?.encrypted === true;

// Whether the owner is proved by the recovery words: a plain wallet whose
// backup pass file is damaged, so no pass phrase can be checked.
export const byWords = (s) => s?.encrypted === false && s?.pass_damaged === true;
const WORDS_NOTE = '백업 암호 파일이 손상되어 지갑의 복구 단어로 본인을 확인해요. 복구 단어를 순서대로 띄어 써서 넣어 주세요.';
const WORDS_PASS_LABEL = '복구 단어 암호 (정했을 때만)';
const WORDS_PASS_NOTE = '지갑을 만들 때 복구 단어 암호를 정했다면 넣어 주세요. 정하지 않았다면 비워 두세요.';

function lastLine(label, note) {
  if (!note || typeof note !== 'object') return h('p', { class: 'muted small' }, h('span', { text: label }), ': ', h('span', { text: '아직 없어요' }));
  return h(
    'p',
    { class: 'muted small wf-last' },
    h('span', { text: label }),
    ': ',
    raw('span', text(note.path), 'mono'),
    ' · ',
    raw('span', whenText(note.at), ''),
    ' · ',
    h('span', { text: '지문' }),
    ' ',
    raw('span', text(note.fingerprint), 'mono'),
  );
}

function drawStatus(s) {
  return [
    h(
      'dl',
      { class: 'wf-status' },
      statusRows(s).map(([label, value, level]) => h('div', { class: ['wf-row', level] }, h('dt', { text: label }), h('dd', { text: value }))),
    ),
    lastLine('마지막 잠근 지갑 파일', s?.last_export),
    lastLine('마지막 Ravencoin Core용 사본', s?.last_core_export),
    s?.import_ready === true ? h('p', { class: 'notice', text: '열어 둔 지갑 파일 가져오기가 있어요. 아래에서 마치거나 그만둘 수 있어요.' }) : null,
  ];
}

// What the card shows after an export.
export function exportDone(answer, { core = false } = {}) {
  const opens = Array.isArray(answer?.opens_with) ? answer.opens_with : [];
  return h(
    'div',
    { class: 'notice wf-done', attrs: { role: 'status' } },
    h('p', {}, h('b', { text: core ? '✔ Ravencoin Core용 사본을 저장했어요.' : '✔ 잠근 지갑 파일을 저장했어요.' })),
    h('p', {}, raw('span', text(answer?.path), 'mono')),
    h('p', { class: 'small' }, raw('span', formatBytes(Number(answer?.size) || 0), ''), ' · ', h('span', { text: '지문' }), ' ', raw('span', text(answer?.fingerprint), 'mono')),
    core
      ? h('p', { class: 'small', text: '이 파일은 지갑 암호로 잠겨 있어요. 암호를 모르는 사람은 돈을 쓸 수 없지만, 파일은 남에게 주지 마세요.' })
      : h('p', { class: 'small', text: opens.includes('pass') ? '종이의 52글자 열쇠나 백업 암호로 열려요.' : '종이의 52글자 열쇠로 열려요. 백업 열쇠 종이를 인쇄해 두세요.' }),
  );
}

const warn = (err) => h('p', { class: 'notice warn', text: shownError(err) });

// `save(ask)` and `pick(ask)` are the shell's file pickers.
export function walletFileCard({ call, save, pick, dialogs = DIALOGS, today = todayYmd }) {
  const saveAs = save ?? ((ask) => call('shell:save_dialog', ask).catch(() => null));
  const pickFile = pick ?? ((ask) => call('shell:open_dialog', ask).catch(() => null));
  let status = {};
  const body = h('div', { class: 'wf-state' });
  const result = h('div', { class: 'wf-result', attrs: { 'aria-live': 'polite' } });
  const button = (label, cls, onClick) => h('button', { type: 'button', class: cls, text: label, on: { click: onClick } });

  const load = loadInto(body, () => call('wallet_file_status'), (s) => {
    status = s ?? {};
    coreBtn.disabled = busy || !coreAllowed(status);
    coreBtn.title = coreAllowed(status) ? '' : '지갑 암호를 건 뒤에 만들 수 있어요';
    return drawStatus(status);
  });

  let busy = false;
  // Runs one step at a time; the buttons wait while it runs.
  async function step(work) {
    if (busy) return;
    busy = true;
    for (const b of buttons) b.disabled = true;
    try {
      await work();
    } finally {
      busy = false;
      for (const b of buttons) b.disabled = false;
      coreBtn.disabled = !coreAllowed(status);
      await load();
    }
  }

  const askPass = (title) =>
    dialogs.promptPassword({ title, note: '본인 확인을 위해 지갑 암호를 넣어 주세요. 지갑 암호가 없으면 백업 암호를, 둘 다 없으면 비워 두세요.' });
  // The proof a step sends: the pass phrase, or with a plain wallet and a
  // damaged backup pass file the recovery words and the pass phrase the
  // wallet may have been made with. Null when the owner cancels.
  async function askProof(title) {
    if (!byWords(status)) {
      const walletPass = await askPass(title);
      return walletPass === null ? null : { walletPass };
    }
    const words = await dialogs.promptPassword({ title, note: WORDS_NOTE });
    if (words === null) return null;
    const wordsPass = await dialogs.promptPassword({ title: WORDS_PASS_LABEL, note: WORDS_PASS_NOTE });
    if (wordsPass === null) return null;
    return { walletPass: words, wordsPass };
  }

  async function exportLocked() {
    const path = await saveAs({ title: '잠근 지갑 파일 저장', defaultName: `지갑-${today()}.swwallet`, filters: [{ name: '잠근 지갑 파일', extensions: ['swwallet'] }] });
    if (typeof path !== 'string' || !path) return;
    const proof = await askProof('잠근 지갑 파일로 내보내기');
    if (proof === null) return;
    replace(result, h('p', { class: 'muted', text: '내보내는 중…' }));
    const done = await settle(call('wallet_export', { path, ...proof }));
    replace(result, done.ok ? exportDone(done.value) : warn(done.error));
  }

  async function exportCore() {
    if (!coreAllowed(status)) return;
    const sure = await dialogs.askConfirm({
      title: 'Ravencoin Core용 사본',
      lines: ['잠그지 않은 wallet.dat 사본을 만들어요. Ravencoin Core에서 바로 열 수 있어요.', '지갑 암호를 아는 사람은 이 파일로 돈을 쓸 수 있어요. 안전한 곳에만 두세요.'],
      confirm: '사본 만들기',
    });
    if (!sure) return;
    const path = await saveAs({ title: 'Ravencoin Core용 사본 저장', defaultName: 'wallet.dat', filters: [{ name: 'wallet.dat', extensions: ['dat'] }] });
    if (typeof path !== 'string' || !path) return;
    const proof = await askProof('Ravencoin Core용 사본');
    if (proof === null) return;
    replace(result, h('p', { class: 'muted', text: '사본을 만드는 중…' }));
    const done = await settle(call('wallet_core_export', { path, ...proof }));
    replace(result, done.ok ? exportDone(done.value, { core: true }) : warn(done.error));
  }

  async function printSheet() {
    const proof = await askProof('백업 열쇠 종이 인쇄');
    if (proof === null) return;
    replace(result, h('p', { class: 'muted', text: '종이를 만드는 중…' }));
    const done = await settle(call('key_sheet_print', { nowYmd: today(), ...proof }));
    replace(
      result,
      done.ok
        ? h('div', { class: 'notice', attrs: { role: 'status' } }, h('p', { text: text(done.value?.say) }), h('p', { class: 'small', text: '인쇄한 종이는 지갑 암호와 다른 곳에 두세요.' }))
        : warn(done.error),
    );
  }

  async function importFile() {
    const path = await pickFile({ title: '가져올 지갑 파일을 고르세요', filters: [{ name: '잠근 지갑 파일', extensions: ['swwallet'] }] });
    if (typeof path !== 'string' || !path) return;
    replace(result, importForm({ call, path, dialogs, onDone: load, words: byWords(status) }));
  }

  const exportBtn = button('잠근 지갑 파일로 내보내기', 'primary-btn', () => step(exportLocked));
  const coreBtn = button('Ravencoin Core용 사본', 'ghost-btn', () => step(exportCore));
  const sheetBtn = button('백업 열쇠 종이 인쇄', 'ghost-btn', () => step(printSheet));
  const importBtn = button('지갑 파일 가져오기', 'ghost-btn', () => step(importFile));
  const buttons = [exportBtn, coreBtn, sheetBtn, importBtn];
  coreBtn.disabled = true;

  const card = h(
    'article',
    { class: 'card wallet-card wide', dataset: { card: 'wallet-file' } },
    h('h2', { class: 'card-title', text: '지갑 파일' }),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted', text: '지갑을 다른 컴퓨터로 옮기거나 따로 보관할 파일을 만들어요. 잠근 지갑 파일은 이 컴퓨터의 백업 열쇠로 잠겨요.' }),
      body,
      h('div', { class: 'setting-actions' }, buttons),
      result,
    ),
  );
  return { card, load };
}

// The import of one picked file: open it (paper key or backup pass phrase,
// and the wallet pass phrase, or with `words` the recovery words and their
// pass phrase), look at what it holds, then swap it in.
export function importForm({ call, path, onDone = () => {}, words = false }) {
  const modeKey = h('input', { type: 'radio', name: 'wf-mode', value: 'key', checked: true });
  const modePass = h('input', { type: 'radio', name: 'wf-mode', value: 'pass' });
  const secret = h('input', { type: 'password', class: 'text-input', autocomplete: 'off', spellcheck: 'false', attrs: { 'aria-label': '열쇠 또는 백업 암호' } });
  const proofLabel = words ? '복구 단어 (본인 확인)' : '지갑 암호 (본인 확인)';
  const walletPass = h('input', { type: 'password', class: 'text-input', autocomplete: 'off', attrs: { 'aria-label': proofLabel } });
  const wordsPass = h('input', { type: 'password', class: 'text-input wf-words-pass', autocomplete: 'off', attrs: { 'aria-label': WORDS_PASS_LABEL } });
  const openBtn = h('button', { type: 'button', class: 'primary-btn', text: '열어 보기' });
  const stopBtn = h('button', { type: 'button', class: 'ghost-btn', text: '그만두기' });
  const out = h('div', { class: 'wf-import-out', attrs: { 'aria-live': 'polite' } });
  const clear = () => {
    secret.value = '';
    walletPass.value = '';
    wordsPass.value = '';
  };

  openBtn.addEventListener('click', async () => {
    if (openBtn.disabled) return;
    if (!secret.value) {
      replace(out, h('p', { class: 'notice warn', text: '종이의 52글자 열쇠 또는 백업 암호를 넣어 주세요.' }));
      return;
    }
    openBtn.disabled = true;
    replace(out, h('p', { class: 'muted', text: '확인하는 중…' }));
    const args = { path, mode: modePass.checked ? 'pass' : 'key', secret: secret.value, walletPass: walletPass.value };
    if (words) args.wordsPass = wordsPass.value;
    clear();
    const opened = await settle(call('wallet_import_prepare', args));
    args.secret = '';
    args.walletPass = '';
    if (words) args.wordsPass = '';
    openBtn.disabled = false;
    if (!opened.ok) {
      replace(out, h('p', { class: 'notice warn', text: shownError(opened.error) }));
      return;
    }
    replace(out, preparedView({ call, prepared: opened.value ?? {}, onDone }));
    onDone();
  });
  stopBtn.addEventListener('click', async () => {
    clear();
    await call('wallet_import_cancel').catch(() => {});
    form.remove();
    onDone();
  });

  const form = h(
    'div',
    { class: 'card wf-import' },
    h('h4', { class: 'card-title', text: '지갑 파일 가져오기' }),
    h('p', {}, raw('span', path, 'mono')),
    h('div', { class: 'wf-modes' }, h('label', {}, modeKey, ' ', h('span', { text: '종이의 52글자 열쇠로 열기' })), h('label', {}, modePass, ' ', h('span', { text: '백업 암호로 열기' }))),
    h('label', { class: 'pass-field' }, h('span', { class: 'pass-label', text: '열쇠 또는 백업 암호' }), secret),
    words ? h('p', { class: 'small', text: WORDS_NOTE }) : null,
    h('label', { class: 'pass-field' }, h('span', { class: 'pass-label', text: proofLabel }), walletPass),
    words ? h('label', { class: 'pass-field' }, h('span', { class: 'pass-label', text: WORDS_PASS_LABEL }), wordsPass) : null,
    h('div', { class: 'setting-actions' }, openBtn, stopBtn),
    out,
  );
  return form;
}

export const IMPORT_NODE_STOPPED = '노드를 껐어요. 이제 「이 지갑 파일로 바꾸기」를 다시 눌러 주세요.';

// Why the swap did not happen: the command's sentence, or each refused
// item's reason under the outcome.
export function refusedView(done) {
  if (!done.ok) return h('div', { class: 'notice warn wf-refused' }, h('p', { text: shownError(done.error) }));
  const answer = done.value ?? {};
  const reasons = (Array.isArray(answer.failed) ? answer.failed : []).map((f) => text(f?.why)).filter(Boolean);
  const head = answer.status === 'failed' || !text(answer.note) ? '바꾸지 못했어요. 지금 지갑은 그대로예요.' : answer.note;
  return h('div', { class: 'notice warn wf-refused' }, h('p', {}, h('b', { text: head })), reasons.map((why) => h('p', { class: 'wf-refused-why', text: why })));
}

function stopRow(call) {
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const stop = h('button', { type: 'button', class: 'ghost-btn wf-stop-node', text: '노드 끄기' });
  const row = h('div', { class: 'wf-stop' }, h('div', { class: 'setting-actions' }, stop), note);
  stop.addEventListener('click', async () => {
    stop.disabled = true;
    note.classList.remove('error');
    replace(note, '노드를 끄는 중… 1분쯤 걸릴 수 있어요.');
    const stopped = await settle(call('node_stop'));
    if (stopped.ok) {
      row.replaceWith(h('p', { class: 'notice wf-stopped', text: IMPORT_NODE_STOPPED }));
      return;
    }
    note.classList.add('error');
    replace(note, shownError(stopped.error));
    stop.disabled = false;
  });
  return row;
}

function preparedView({ call, prepared, onDone }) {
  const same = prepared.same_as_current === true;
  const box = h('input', { type: 'checkbox', class: 'confirm-tick-box' });
  const apply = h('button', { type: 'button', class: 'primary-btn', text: '이 지갑 파일로 바꾸기', disabled: true });
  const out = h('div', { attrs: { 'aria-live': 'polite' } });
  box.addEventListener('change', () => (apply.disabled = same || !box.checked));
  apply.addEventListener('click', async () => {
    if (apply.disabled) return;
    apply.disabled = true;
    replace(out, h('p', { class: 'muted', text: '바꾸는 중…' }));
    const done = await settle(call('wallet_import_apply', { id: text(prepared.id), confirmed: box.checked }));
    if (!done.ok || done.value?.ok !== true) {
      replace(out, refusedView(done));
      apply.disabled = same || !box.checked;
      onDone();
      // A node that still answers is what stops the swap: stop it here.
      if ((await settle(call('node_status'))).ok) out.append(stopRow(call));
      return;
    }
    const kept = (Array.isArray(done.value?.done) ? done.value.done : []).map((d) => text(d?.previous)).filter(Boolean);
    replace(
      out,
      h(
        'div',
        { class: 'notice wf-swapped', attrs: { role: 'status' } },
        h('p', {}, h('b', { text: '✔ 지갑을 바꿨어요.' })),
        kept.length ? [h('p', { class: 'small', text: '이전 지갑 보관 위치' }), h('ul', { class: 'wf-kept small' }, kept.map(keptPlace)), h('p', { class: 'muted small', text: HIDDEN_HINT })] : null,
        h('p', { text: '앱을 다시 켜고 노드를 시작하면 적용돼요.' }),
      ),
    );
    onDone();
  });
  return h(
    'div',
    { class: 'wf-prepared' },
    h('p', {}, h('b', { text: '✔ 열어 봤어요. 아직 아무것도 바꾸지 않았어요.' })),
    h('p', { class: 'small' }, h('span', { text: '지문' }), ' ', raw('span', text(prepared.fingerprint), 'mono'), ' · ', raw('span', formatBytes(Number(prepared.size) || 0), '')),
    same ? h('p', { class: 'notice', text: '지금 쓰는 지갑과 같은 파일이에요. 바꿀 필요가 없어요.' }) : null,
    h('p', { class: 'notice warn', text: '바꾸려면 레이븐 노드를 완전히 꺼야 해요. 지금 지갑은 지우지 않고 옆에 따로 보관해요.' }),
    h('label', { class: 'confirm-tick' }, box, ' ', h('span', { text: '노드를 껐고, 지금 지갑이 따로 보관된 뒤 이 파일로 바뀐다는 것을 이해했어요' })),
    h('div', { class: 'setting-actions' }, apply),
    out,
  );
}

// 「상품 열쇠 옮기기」 moves the keys of locked products (bought and sold) to
// another computer as one file locked with this computer's backup key.
export const KEY_FILE_EXTENSION = 'swkeys';

// What the card says after an import.
export function importLines({ added = 0, same = 0, conflicts = [] }) {
  const lines = [['새로 가져온 열쇠 {0}개, 이미 있던 열쇠 {1}개', added, same]];
  if (conflicts.length) lines.push(['이 컴퓨터에 다른 열쇠가 있는 상품 {0}개는 바꾸지 않았어요.', conflicts.length]);
  return lines;
}

export function keyMoveCard({ call }) {
  const result = h('div', { class: 'key-move-result', attrs: { 'aria-live': 'polite' } });
  const exportBtn = h('button', { type: 'button', class: 'primary-btn', text: '열쇠 파일로 내보내기' });
  const importBtn = h('button', { type: 'button', class: 'ghost-btn', text: '열쇠 파일 가져오기…' });
  const form = h('form', { class: 'key-move-form', hidden: true });
  const mode = h(
    'div',
    { class: 'key-move-modes', attrs: { role: 'radiogroup' } },
    h('label', {}, h('input', { type: 'radio', name: 'key-move-mode', value: 'key', attrs: { checked: true } }), ' ', h('span', { text: '백업 열쇠(종이)' })),
    h('label', {}, h('input', { type: 'radio', name: 'key-move-mode', value: 'pass' }), ' ', h('span', { text: '백업 암호' })),
  );
  const secret = h('input', { type: 'password', class: 'text-input', autocomplete: 'off', spellcheck: 'false', attrs: { 'aria-label': '파일을 연 컴퓨터의 백업 열쇠나 백업 암호' } });
  const take = h('button', { type: 'submit', class: 'primary-btn small', text: '가져오기' });
  const cancel = h('button', { type: 'button', class: 'ghost-btn small', text: '취소' });
  const fileLine = h('p', { class: 'muted small' });
  let chosen = null;
  form.append(fileLine, mode, secret, h('div', { class: 'setting-actions' }, cancel, take));

  const say = (...children) => replace(result, ...children);
  const warn = (err) => say(h('p', { class: 'notice warn', text: shownError(err) }));
  const closeForm = () => {
    secret.value = '';
    chosen = null;
    form.hidden = true;
  };

  exportBtn.addEventListener('click', async () => {
    exportBtn.disabled = true;
    try {
      const path = await call('shell:save_dialog', { title: '상품 열쇠 파일 저장', defaultName: `상품열쇠.${KEY_FILE_EXTENSION}`, filters: [{ name: '상품 열쇠', extensions: [KEY_FILE_EXTENSION] }] }).catch(() => null);
      if (typeof path !== 'string' || !path) return;
      const done = await call('lock_key_export', { path });
      say(
        h('p', { class: 'notice', copy: ['열쇠 {0}개를 잠가 저장했어요.', done.count] }),
        h('p', { class: 'muted small' }, raw('span', done.path, 'mono')),
        h('p', { class: 'muted small', text: '다른 컴퓨터에서는 이 컴퓨터의 백업 열쇠(종이)나 백업 암호로 열어요.' }),
      );
    } catch (err) {
      warn(err);
    } finally {
      exportBtn.disabled = false;
    }
  });

  importBtn.addEventListener('click', async () => {
    const path = await call('shell:open_dialog', { title: '상품 열쇠 파일 고르기', filters: [{ name: '상품 열쇠', extensions: [KEY_FILE_EXTENSION] }] }).catch(() => null);
    if (typeof path !== 'string' || !path) return;
    chosen = path;
    replace(fileLine, raw('span', path, 'mono'));
    secret.value = '';
    form.hidden = false;
    say();
    secret.focus();
  });

  cancel.addEventListener('click', closeForm);

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!chosen || !secret.value) return;
    take.disabled = true;
    const how = form.querySelector('input[name="key-move-mode"]:checked')?.value ?? 'key';
    try {
      const done = await call('lock_key_import', { path: chosen, mode: how, secret: secret.value });
      closeForm();
      say(...importLines(done).map((copy) => h('p', { class: 'notice', copy })));
    } catch (err) {
      warn(err);
    } finally {
      secret.value = '';
      take.disabled = false;
    }
  });

  const card = h(
    'article',
    { class: 'card wallet-card', dataset: { card: 'key-move' } },
    h('h2', { class: 'card-title', text: '상품 열쇠 옮기기' }),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted small', text: '사고판 잠긴 상품의 열쇠를 한 파일로 잠가 다른 컴퓨터로 옮겨요. 이미 있는 열쇠는 바꾸지 않아요.' }),
      h('div', { class: 'setting-actions' }, exportBtn, importBtn),
      form,
      result,
    ),
  );
  return { card };
}
