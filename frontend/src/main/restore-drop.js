// The dialog for a backup or wallet file dropped on the main window (or
// picked): look at the file, open it with its secret after the owner check,
// then restore from it. Nothing changes before the last button, and closing
// at any step lets the program forget the opened file.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatBytes, formatDateTime } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { settle } from '../shared/states.js';
import { createModal } from './dialog.js';
import { startShowing } from './node-start.js';
import { fileKind } from './restore-row.js';

export const ONE_AT_A_TIME = '백업 파일은 한 번에 하나씩 놓아 주세요.';
export const MIXED = '백업 파일과 다른 파일을 같이 놓으셨어요. 백업 파일만 봤어요 — 다른 파일은 따로 다시 놓아 주세요.';
export const NEED_VALUE = '값을 넣어 주세요.';

const SCOPE = {
  full: '지갑과 가게 기록이 이 백업을 만든 때로 돌아가요. 지금 것은 지우지 않고 따로 남겨 둬요.',
  wallet: 'wallet.dat만 바뀌어요. 가게 기록과 설정은 그대로예요. 지금 지갑은 먼저 따로 남겨 둬요.',
};

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);

// The owner check the program will make (wallet_file_status's "proof"): the
// field it needs, what it says, or why nothing can be checked yet. An
// unreadable status keeps the field, and the program decides.
export const PROOF = {
  wallet: { label: '지갑 암호 (본인 확인)', note: '지갑에 건 암호를 넣어 주세요. 이 컴퓨터의 주인인지 확인해요.' },
  backup: { label: '백업 암호 (본인 확인)', note: '지갑에 암호가 없거나 노드가 꺼져 있어서, 이 컴퓨터에서 정한 백업 암호로 확인해요.' },
  none: { label: null, note: '이 컴퓨터의 지갑에는 암호가 없어서 본인 확인 없이 열어요.' },
  fresh: { label: null, note: '이 컴퓨터에는 아직 지갑이 없어서, 백업을 여는 종이의 52글자 열쇠나 백업 암호가 본인 확인이 돼요.' },
  unavailable: { label: null, note: '노드가 꺼져 있고 백업 암호도 정해져 있지 않아 본인 확인을 할 수 없어요. 왼쪽 아래 연결 점을 눌러 노드를 켠 뒤 「다시 확인」을 눌러 주세요(되살리기 직전에 끄시면 돼요).' },
};

// The same, where the dialog starts the node itself (the connection dot lies
// under the dialog).
export const START_HERE = '노드가 꺼져 있고 백업 암호도 정해져 있지 않아 본인 확인을 할 수 없어요. 아래 「노드 켜기」를 누르면 노드를 켠 뒤 다시 확인해요(되살리기 직전에 끄시면 돼요).';

// A node that cannot check on a computer with no wallet yet: the secret that
// opens the dropped file proves the owner ("fresh").
export function proofOf(status) {
  const proof = status?.ok ? status.value?.proof : null;
  if (proof === 'unavailable' && status.value?.fresh === true) return 'fresh';
  return Object.hasOwn(PROOF, proof) && proof !== 'fresh' ? proof : 'wallet';
}

// A plain wallet whose backup pass file is damaged: the recovery words prove
// the owner, with the pass phrase the wallet may have been made with.
export const WORDS_PROOF = {
  label: '복구 단어 (본인 확인)',
  passLabel: '복구 단어 암호 (정했을 때만)',
  note: '백업 암호 파일이 손상되어 지갑의 복구 단어로 본인을 확인해요. 복구 단어를 순서대로 띄어 쓰고, 지갑을 만들 때 복구 단어 암호를 정했다면 그것도 넣어 주세요.',
};

export function byWords(status) {
  const s = status?.ok ? status.value : null;
  return s?.encrypted === false && s?.pass_damaged === true;
}

// What the open step needs before it may call: the pass phrase the check
// asks for, and for a wallet file its secret too.
export function openMissing(kind, secret, walletPass, proof = 'wallet') {
  if (PROOF[proof]?.label && !walletPass) return true;
  return (kind === 'wallet' || proof === 'fresh') && !secret;
}

// The apply step found the node still running: the dialog offers its stop.
export const NODE_STOPPED = '노드를 껐어요. 이제 「이 백업에서 되살리기」를 다시 눌러 주세요.';

// The heading of the apply outcome.
export function applyHeading(answer) {
  if (answer?.ok === true) return '되살렸어요.';
  return list(answer?.done).length ? '일부만 되살렸어요. 아래 실패한 항목과 이전 파일 위치를 확인해 주세요.' : '되살리지 못했어요. 지금 것은 그대로예요.';
}

// Where a replaced file was kept, in words: its folder, and its name, which
// the restore hides (a leading dot) so that nothing takes it for the live one.
export function keptPlace(path) {
  const p = text(path);
  const cut = p.lastIndexOf('/');
  const folder = cut > 0 ? p.slice(0, cut) : '/';
  const name = p.slice(cut + 1);
  const hidden = name.startsWith('.');
  return h(
    'li',
    { class: 'kept-place' },
    h('span', { copy: [hidden ? '{0} 폴더 안에 숨긴 파일로 남겨 두었어요:' : '{0} 폴더 안에 남겨 두었어요:', folder] }),
    ' ',
    raw('span', name, 'mono'),
  );
}

export const HIDDEN_HINT = '숨긴 파일은 파일 관리자에서 Ctrl+H 를 누르면 보여요.';

let current = null;

// `paths`: the dialog-kind files of the drop; `mixed`: other files came with
// them. Answers the dialog's handle.
// `starter` is the window's one node start (node-start.js).
export function openDropDialog({ paths, mixed = false, call, starter = null }) {
  current?.close();
  const modal = createModal({ className: 'drop-dialog', label: '백업 파일을 놓으셨어요' });
  const body = h('div', { class: 'drop-dialog-body' });
  const closeBtn = h('button', { type: 'button', class: 'ghost-btn', text: '닫기' });
  modal.panel.append(h('h2', { class: 'modal-title', text: '백업 파일을 놓으셨어요' }), body, h('div', { class: 'modal-actions drop-dialog-close' }, closeBtn));
  let closed = false;
  let state = 'inspected';
  // Secret fields outlive their step (the full backup's secret is sent again
  // on apply): closing empties them wherever they are.
  const secrets = [];

  const handle = {
    get state() {
      return state;
    },
    get isOpen() {
      return !closed;
    },
    close,
  };

  function close() {
    if (closed) return;
    closed = true;
    for (const input of [...secrets, ...modal.panel.querySelectorAll('input[type="password"]')]) input.value = '';
    settle(call('restore_drop_cancel'));
    modal.destroy();
    if (current === handle) current = null;
  }
  modal.escape = close;
  closeBtn.addEventListener('click', close);
  current = handle;
  modal.open();

  const files = list(paths).filter((p) => typeof p === 'string' && p);
  if (files.length !== 1) {
    replace(body, h('p', { class: 'notice warn', text: ONE_AT_A_TIME }));
    return handle;
  }
  const path = files[0];
  const mixedNote = mixed ? h('p', { class: 'notice', text: MIXED }) : null;
  const scope = (kind) => h('p', { class: 'drop-scope muted', text: SCOPE[kind] });

  async function inspect() {
    replace(body, mixedNote, h('p', { class: 'muted', text: '확인하는 중…' }));
    const seen = await settle(call('restore_drop_inspect', { path }));
    if (closed) return;
    if (!seen.ok) {
      replace(body, mixedNote, h('p', { class: 'notice warn', text: shownError(seen.error) }));
      return;
    }
    const info = seen.value ?? {};
    const kind = info.kind === 'full' || info.kind === 'wallet' ? info.kind : fileKind(text(info.name) || path) ?? 'full';
    const prepare = h('button', { type: 'button', class: 'primary-btn', text: '되살리기 준비', 'data-autofocus': true, on: { click: () => prepared(kind, text(info.path) || path) } });
    replace(
      body,
      mixedNote,
      h(
        'dl',
        { class: 'facts drop-file' },
        h('div', { class: 'fact' }, h('dt', { text: '파일' }), h('dd', {}, raw('span', text(info.name), 'mono'))),
        h('div', { class: 'fact' }, h('dt', { text: '크기' }), h('dd', {}, raw('span', formatBytes(info.size), ''))),
        h('div', { class: 'fact' }, h('dt', { text: '바뀐 때' }), h('dd', {}, raw('span', Number(info.modified) > 0 ? formatDateTime(info.modified, currentLanguage()) : '—', ''))),
      ),
      scope(kind),
      h('p', { class: 'modal-text', text: '이 백업에서 되살릴까요?' }),
      h('div', { class: 'modal-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: '그만두기', on: { click: close } }), prepare),
    );
    prepare.focus();
  }

  async function prepared(kind, filePath) {
    state = 'prepared';
    replace(body, mixedNote, h('p', { class: 'muted', text: '확인하는 중…' }));
    const status = await settle(call('wallet_file_status'));
    const proof = proofOf(status);
    if (closed) return;
    const wordsRoute = byWords(status);
    const words = wordsRoute ? WORDS_PROOF : PROOF[proof];
    const mode = { key: null, pass: null };
    const radio = (value, label, on) => {
      const input = h('input', { type: 'radio', attrs: { name: 'drop-mode', value } });
      input.checked = on;
      mode[value] = input;
      return h('label', { class: 'check-row' }, input, h('span', { text: label }));
    };
    const secret = h('input', { type: 'password', class: 'text-input drop-secret', autocomplete: 'off', spellcheck: 'false', attrs: { 'aria-label': '열쇠 또는 백업 암호' } });
    const walletPass = h('input', { type: 'password', class: 'text-input drop-wallet-pass', autocomplete: 'off', attrs: { 'aria-label': words.label ?? '' } });
    const wordsPass = h('input', { type: 'password', class: 'text-input drop-words-pass', autocomplete: 'off', attrs: { 'aria-label': WORDS_PROOF.passLabel } });
    secrets.push(secret, walletPass, wordsPass);
    const line = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
    const open = h('button', { type: 'submit', class: 'primary-btn', text: '열어 보기' });
    const form = h(
      'form',
      {
        class: 'drop-prepare',
        on: {
          submit: async (e) => {
            e.preventDefault();
            if (open.disabled) return;
            line.classList.remove('error');
            if (openMissing(kind, secret.value, walletPass.value, proof)) {
              line.classList.add('error');
              replace(line, NEED_VALUE);
              return;
            }
            open.disabled = true;
            replace(line, '확인하는 중…');
            const chosen = mode.pass.checked ? 'pass' : 'key';
            const args = { path: filePath, mode: chosen, secret: secret.value, walletPass: walletPass.value };
            if (wordsRoute) args.wordsPass = wordsPass.value;
            const opened = await settle(call('restore_drop_open', args));
            walletPass.value = '';
            wordsPass.value = '';
            if (kind === 'wallet') secret.value = '';
            open.disabled = false;
            if (closed) return;
            if (!opened.ok) {
              line.classList.add('error');
              replace(line, shownError(opened.error));
              return;
            }
            openedStep(kind, opened.value ?? {}, secret);
          },
        },
      },
      h('div', { class: 'drop-modes', attrs: { role: 'radiogroup' } }, radio('key', '종이의 52글자 열쇠로 열기', true), radio('pass', '백업 암호로 열기', false)),
      secret,
      kind === 'full' && proof !== 'fresh' ? h('p', { class: 'muted small', text: '이 컴퓨터에서 만든 가게 전체 백업이면 비워 두어도 열려요.' }) : null,
      words.label ? h('label', { class: 'pass-field' }, h('span', { class: 'pass-label', text: words.label }), walletPass) : null,
      wordsRoute ? h('label', { class: 'pass-field' }, h('span', { class: 'pass-label', text: WORDS_PROOF.passLabel }), wordsPass) : null,
      h('p', { class: ['drop-proof', proof === 'unavailable' ? 'notice warn' : 'muted small'], dataset: { proof }, text: proof === 'unavailable' && starter ? START_HERE : words.note }),
      line,
      h(
        'div',
        { class: 'modal-actions' },
        proof === 'unavailable' && starter ? startButton(line, () => prepared(kind, filePath)) : null,
        proof === 'unavailable' ? h('button', { type: 'button', class: 'ghost-btn', text: '다시 확인', on: { click: () => prepared(kind, filePath) } }) : null,
        open,
      ),
    );
    open.disabled = proof === 'unavailable';
    replace(body, mixedNote, form);
    secret.focus();
  }

  // Starts the node from the dialog and reads the owner check again once it
  // answers; a start that fails says why in `line`.
  function startButton(line, again) {
    const start = h('button', { type: 'button', class: 'primary-btn drop-start-node', text: '노드 켜기' });
    start.addEventListener('click', async () => {
      start.disabled = true;
      line.classList.remove('error');
      const done = await startShowing(starter, (s) => !closed && replace(line, s.text));
      if (closed) return;
      if (done.up) return again();
      line.classList.add('error');
      replace(line, done.text);
      start.disabled = false;
    });
    return start;
  }

  function stopRow(line) {
    const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
    const stop = h('button', { type: 'button', class: 'ghost-btn drop-stop-node', text: '노드 끄기' });
    stop.addEventListener('click', async () => {
      stop.disabled = true;
      replace(note, '노드를 끄는 중… 1분쯤 걸릴 수 있어요.');
      const stopped = await settle(call('node_stop'));
      if (closed) return;
      if (stopped.ok) {
        replace(line, h('p', { class: 'notice', text: NODE_STOPPED }));
        return;
      }
      note.classList.add('error');
      replace(note, shownError(stopped.error));
      stop.disabled = false;
    });
    return h('div', { class: 'drop-stop' }, h('div', { class: 'setting-actions' }, stop), note);
  }

  function openedStep(kind, answer, secret) {
    state = 'opened';
    const ticket = text(answer.ticket);
    const same = answer.same_as_current === true;
    const tick = h('input', { type: 'checkbox', class: 'drop-confirm-box' });
    const apply = h('button', { type: 'button', class: 'danger-btn', text: '이 백업에서 되살리기', disabled: true });
    const line = h('div', { class: 'drop-apply-out', attrs: { 'aria-live': 'polite' } });
    const enable = () => (apply.disabled = !tick.checked || same);
    tick.addEventListener('change', enable);
    apply.addEventListener('click', async () => {
      if (apply.disabled) return;
      apply.disabled = true;
      replace(line, h('p', { class: 'muted', text: '되살리는 중…' }));
      const done = await settle(call('restore_drop_apply', { ticket, secret: kind === 'full' ? secret.value : '', confirmed: tick.checked }));
      if (closed) return;
      if (!done.ok) {
        replace(line, h('p', { class: 'notice warn', text: shownError(done.error) }));
        enable();
        // A node that still answers is what stopped the restore: stop it here.
        if ((await settle(call('node_status'))).ok && !closed) line.append(stopRow(line));
        return;
      }
      secret.value = '';
      finished(done.value ?? {});
    });
    replace(
      body,
      h('p', { class: 'drop-opened' }, '✔ ', h('span', { text: '열어 봤어요. 아직 아무것도 바꾸지 않았어요.' })),
      h('h3', { class: 'small-title', text: '이 백업에 든 것' }),
      h(
        'ul',
        { class: 'rs-items' },
        list(answer.items).map((item) =>
          h('li', {}, h('b', {}, h('span', { text: text(item?.what) }), text(item?.detail) ? [' ', raw('span', item.detail, '')] : null), text(item?.why) ? h('p', { class: 'muted small', text: item.why }) : null),
        ),
      ),
      text(answer.fingerprint) ? h('p', { class: 'drop-fingerprint' }, h('span', { text: '지문(앞 8자리)' }), ': ', raw('span', answer.fingerprint, 'mono')) : null,
      same ? h('p', { class: 'notice', text: '지금 쓰는 지갑과 같은 파일이에요. 바꿀 필요가 없어요.' }) : null,
      scope(kind),
      h('p', { class: 'notice warn', text: '되살리려면 레이븐 노드를 완전히 꺼야 해요(켜져 있으면 아무것도 바꾸지 않고 멈춰요). 같은 지갑을 두 컴퓨터에서 동시에 쓰지 마세요.' }),
      h('label', { class: 'check-row drop-confirm' }, tick, h('span', { text: '노드를 껐고, 지금 것이 따로 보관된 뒤 이 백업으로 바뀐다는 것을 이해했어요' })),
      h('div', { class: 'modal-actions' }, apply),
      line,
    );
  }

  function finished(answer) {
    state = 'finished';
    const done = list(answer.done);
    const failed = list(answer.failed);
    const kept = [...done, ...failed].map((item) => text(item?.previous)).filter(Boolean);
    if (text(answer.previous)) kept.push(answer.previous);
    const something = answer.ok === true || done.length > 0;
    replace(
      body,
      h('p', { class: ['drop-outcome', answer.ok === true ? 'ok' : 'warn'] }, answer.ok === true ? '✔ ' : null, h('span', { text: applyHeading(answer) })),
      done.map((item) => h('p', { class: 'rs-done' }, '✔ ', h('span', { text: text(item?.what) }))),
      failed.map((item) => h('p', { class: 'notice warn' }, h('span', { text: text(item?.what) }), ' — ', h('span', { text: text(item?.why) }))),
      text(answer.why) ? h('p', { class: 'notice warn', text: answer.why }) : null,
      kept.length
        ? [
            h('h3', { class: 'small-title', text: '이전 파일 보관 위치' }),
            h('ul', { class: 'rs-kept' }, kept.map(keptPlace)),
            h('p', { class: 'muted small', text: '보관한 이전 파일은 확인하기 전에는 지우지 마세요.' }),
            h('p', { class: 'muted small', text: HIDDEN_HINT }),
          ]
        : null,
      something ? h('p', { class: 'notice', text: '앱을 다시 켜고 노드를 시작하면 적용돼요.' }) : null,
    );
  }

  inspect();
  return handle;
}

// The card beside the wallet-file controls: drop here, or pick a file.
export function dropZoneCard({ pick = async () => null, openDrop = () => {} }) {
  const choose = h('button', { type: 'button', class: 'ghost-btn small', text: '파일 고르기…' });
  choose.addEventListener('click', async () => {
    const path = await pick({ title: '되돌릴 백업을 고르세요', filters: [{ name: '세이블윅 백업', extensions: ['swwallet', 'ztlock', '잠김'] }] });
    if (typeof path === 'string' && path) openDrop([path]);
  });
  return h(
    'div',
    { class: 'setting-group', dataset: { group: 'restore-drop' } },
    h('h3', { class: 'setting-title', text: 'wallet.dat 백업 파일 가져오기 — 끌어다 놓기' }),
    h('div', { class: 'drop-zone' }, h('p', { text: '여기에 끌어다 놓으세요' }), h('p', { class: 'muted small', text: '.swwallet · .ztlock · .잠김' })),
    h('div', { class: 'setting-actions' }, choose),
  );
}
