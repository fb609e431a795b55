// The dialog "복구 단어로 되살리기": the owner types the recovery words (and
// their pass phrase, if the wallet had one), compares the addresses they make
// with their old records, and the program makes the node's wallet anew from
// them, checks it, and searches the chain for its old transactions.
//
// The restore itself lives in the program, stage by stage (see
// words_restore_status); this dialog only shows the saved stage and offers
// what `can` allows, so closing it, or a restart, loses nothing: opening it
// again resumes from the status.
//
// The words go to the program twice: for the address check, then to start.
// They are taken out of the fields the moment they are read, held in one
// variable only while the owner compares the addresses, and dropped when they
// are sent to start, when the owner goes back, or when the dialog closes.
// They are never stored, logged or shown.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';
import { askConfirm, createModal } from './dialog.js';
import { windowArgs, windowWords } from './reindex-window.js';

export const STATUS_POLL_MS = 2000;
export const QUIET_EVERY_MS = 60000;
// Addresses shown before 「20개씩 모두 보기」.
export const FIRST_SHOWN = 3;

export const PRUNE_SAY = '가지치기(prune) 노드라 체인을 다시 받으며 옛 거래를 찾습니다. 따로 찾을 필요가 없습니다.';
export const ALREADY_SAY = '지금 지갑이 이미 이 복구 단어의 지갑입니다. 되살릴 필요가 없습니다.';

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);

// The words as typed, one space between them (the program checks them).
export function wordsOf(typed) {
  return String(typed ?? '')
    .normalize('NFKC')
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean);
}

// What start will ask for, from the preflight's `proof`: the field's label and
// note, or null when nothing is asked.
// With the backup pass phrase's file damaged and a plain wallet (`words`, the
// preflight's "proof_words"), that wallet's own recovery words are the proof,
// with the pass phrase it may have been made with.
export function proofAsk(proof, words = false) {
  if (proof === 'backup' && words) return { label: '지금 지갑의 복구 단어', note: '백업 암호 파일이 손상되어, 옆으로 치울 지금 지갑의 복구 단어로 본인인지 확인합니다. 순서대로 띄어 써 주세요.', wordsPass: '그 복구 단어의 암호 (정했을 때만)' };
  if (proof === 'wallet') return { label: '지금 지갑의 암호', note: '지금 지갑을 옆으로 치우기 전에 본인인지 지갑 암호로 확인합니다.' };
  if (proof === 'backup') return { label: '백업 암호', note: '노드가 꺼져 있어 지갑 암호 대신 이 컴퓨터의 백업 암호로 본인인지 확인합니다.' };
  return null;
}

// A rescan's share done, 0 to 100, from the node's "Progress=" fraction.
export function percentOf(progress) {
  const p = Number(progress);
  if (!Number.isFinite(p) || p <= 0) return 0;
  return Math.min(100, Math.floor(p * 100));
}

// A quiet stretch that starts now and is not tight: the rescan may start by
// itself.
export function quietNow(win) {
  return win?.kind === 'window' && Number(win.starts_in_min) === 0 && win.tight === false;
}

// The stage as the dialog shows it: "words" (nothing under way: type the
// words) or the saved stage.
// A restore the owner has just closed here shows that it ended.
export function viewOf(status, { justClosed = false } = {}) {
  const stage = text(status?.stage);
  if (status?.busy !== true && (stage === '' || (stage === 'closed' && !justClosed))) return 'words';
  return stage || 'working';
}

// The buttons each stage shows, in order; `can` decides which are enabled.
export const STAGE_BUTTONS = {
  stopping: ['start', 'close'],
  set_aside: ['start', 'undo'],
  creating: ['start', 'undo'],
  created: ['check', 'start', 'undo'],
  waiting_rescan: ['rescan', 'undo', 'close'],
  rescanning: ['abort', 'rescan', 'undo', 'close'],
  rescanned: ['undo', 'close'],
  reindexing: ['undo', 'close'],
  undoing: ['undo'],
  undone: ['start', 'close'],
  closed: [],
};

const LABELS = {
  start: '다시 하기',
  check: '새 지갑 확인하기',
  rescan: '지금 찾기',
  abort: '찾기 멈추기',
  undo: '옛 지갑으로 되돌리기',
  close: '마치기',
};

// The primary button of a stage (the step that moves the restore on).
const PRIMARY = { check: true, rescan: true, close: true };

// What a saved stage tells the owner: a title and lines.
export function stageWords(status, { stoppedByOwner = false } = {}) {
  const stage = text(status?.stage);
  const busy = status?.busy === true;
  const interrupted = status?.interrupted === true;
  switch (stage) {
    case 'stopping':
      return busy
        ? { title: '노드를 멈추는 중…', lines: ['노드가 멈추면 지금 지갑을 옆으로 치우고 새 지갑을 만듭니다. 2분쯤 걸릴 수 있어요.'] }
        : { title: '노드를 멈추다가 끊겼습니다', lines: ['아직 아무것도 바꾸지 않았습니다. 「다시 하기」로 단어를 다시 넣거나 「마치기」로 그만둘 수 있어요.'] };
    case 'set_aside':
    case 'creating':
      return busy
        ? { title: '새 지갑을 만드는 중…', lines: ['지금 지갑은 지우지 않고 옆에 남겨 두었습니다. 복구 단어로 새 지갑을 만들고 있어요.'] }
        : { title: '새 지갑을 만들다가 끊겼습니다', lines: ['「다시 하기」로 단어를 다시 넣거나, 「옛 지갑으로 되돌리기」로 원래대로 돌려 주세요.'] };
    case 'created':
      return busy
        ? { title: '새 지갑을 확인하는 중…', lines: ['새 지갑의 첫 주소가 복구 단어의 주소와 같은지 보고, 노드를 평소대로 다시 켭니다.'] }
        : { title: '새 지갑을 만들었습니다', lines: ['첫 주소가 복구 단어의 주소와 같은지 확인해야 끝납니다. 「새 지갑 확인하기」를 눌러 주세요.'] };
    case 'waiting_rescan':
      // A search that ended without finding everything says how it ended:
      // stopped (here or before a restart) or failed with the node's reason.
      if (stoppedByOwner || status?.aborted === true) {
        return { title: '옛 거래 찾기를 멈췄습니다', lines: ['「지금 찾기」를 누르면 처음부터 다시 찾습니다.'] };
      }
      return text(status?.last_error)
        ? { title: '옛 거래를 다 찾지 못했습니다', lines: [text(status.last_error), '잔액이 아직 다 보이지 않을 수 있어요. 「지금 찾기」로 다시 찾아 주세요.'] }
        : {
            title: '새 지갑이 맞습니다',
            lines: ['이제 블록체인에서 이 지갑의 옛 거래를 찾아야 잔액이 보입니다. 찾는 동안(몇 분에서 몇 시간) 입금 확인이 멈추니, 가게가 한가해지면 알아서 찾습니다.'],
          };
    case 'rescanning':
      // A node still running may still be searching: only a node that went
      // down has surely stopped.
      if (interrupted && status?.node_running === true) {
        return { title: '옛 거래 찾기의 끝을 받지 못했습니다', lines: ['프로그램이 꺼진 사이에도 노드는 계속 찾고 있을 수 있습니다. 끝나면 잔액이 보입니다. 잔액이 모자라면 「지금 찾기」로 다시 찾아 주세요.'] };
      }
      return interrupted
        ? { title: '옛 거래 찾기가 끊겼습니다', lines: ['프로그램이 꺼진 사이 찾기가 멈췄습니다. 「지금 찾기」로 다시 찾아 주세요.'] }
        : { title: '옛 거래를 찾는 중…', lines: ['찾는 동안 입금 확인이 멈춥니다. 컴퓨터를 켜 두세요. 창을 닫아도 계속 찾습니다.'] };
    case 'rescanned':
      return { title: '옛 거래를 모두 찾았습니다', lines: ['지갑 화면에서 잔액을 확인한 뒤 「마치기」를 눌러 주세요. 그 전까지는 옛 지갑으로 되돌릴 수 있어요.'] };
    case 'reindexing':
      return { title: '체인을 다시 받는 중입니다', lines: [PRUNE_SAY, '다 받으면 잔액이 보입니다. 「마치기」를 눌러도 다시 받기는 계속됩니다.'] };
    case 'undoing':
      return busy
        ? { title: '옛 지갑으로 되돌리는 중…', lines: ['노드를 멈추고 옆에 남겨 둔 지갑을 제자리에 놓습니다.'] }
        : { title: '옛 지갑으로 되돌리다가 끊겼습니다', lines: ['「옛 지갑으로 되돌리기」를 다시 눌러 끝내 주세요.'] };
    case 'undone':
      return { title: '옛 지갑으로 되돌렸습니다', lines: ['복구 단어로 만든 지갑은 지우지 않고 옆에 남겨 두었습니다.'] };
    case 'closed':
      return { title: '되살리기를 마쳤습니다', lines: ['옆에 남겨 둔 옛 지갑 파일은 지우지 않았습니다.'] };
    default:
      return { title: '진행 중…', lines: [] };
  }
}

// Stages after which the wallet in use is the one made from the words.
const RESTORED = new Set(['waiting_rescan', 'rescanning', 'rescanned', 'reindexing', 'closed']);

// Whether the dialog should point to the wallet's pass phrase card: the
// restored wallet has none (a wallet made from words never has one).
export function needsPass(status) {
  return RESTORED.has(text(status?.stage)) && status?.wallet_encrypted === false;
}

// Whether the status changes by itself and should be read again soon.
export function moving(status) {
  if (status?.busy === true) return true;
  const stage = text(status?.stage);
  return stage === 'rescanning' && status?.interrupted !== true;
}

// ---------------------------------------------------------------------------
// The quiet-time search: at waiting_rescan the rescan starts by itself when a
// quiet stretch begins now and is not tight; asked every minute. An owner who
// stopped a search in this window starts the next one themselves.

const quiet = { timer: null, stoppedByOwner: false, last: null, listeners: new Set() };

// One look; answers whether it started the rescan. Every failure is dropped.
export async function lookForQuiet({ call, now = () => new Date() }) {
  const status = await settle(call('words_restore_status'));
  if (!status.ok || status.value?.stage !== 'waiting_rescan' || status.value?.can?.rescan !== true) {
    if (status.ok) stopQuietWatch();
    return false;
  }
  const win = await settle(call('reindex_window', windowArgs(now())));
  quiet.last = win.ok ? win.value : null;
  for (const fn of quiet.listeners) fn(quiet.last);
  // A search the owner stopped, here or before a restart, they start again themselves.
  if (quiet.stoppedByOwner || status.value?.aborted === true || !win.ok || !quietNow(win.value)) return false;
  const started = await settle(call('words_restore_rescan'));
  for (const fn of quiet.listeners) fn(quiet.last, started);
  return started.ok;
}

export function startQuietWatch({ call, timers = globalThis, every = QUIET_EVERY_MS, now } = {}) {
  if (quiet.timer !== null) return;
  const look = () => lookForQuiet({ call, now }).catch(() => false);
  quiet.timer = timers.setInterval(look, every);
  quiet.clear = () => timers.clearInterval(quiet.timer);
  look();
}

export function stopQuietWatch() {
  if (quiet.timer === null) return;
  quiet.clear?.();
  quiet.timer = null;
}

// At the window's start: a restore left waiting for its search is watched.
export async function watchAtStart({ call, timers = globalThis, every = QUIET_EVERY_MS }) {
  const status = await settle(call('words_restore_status'));
  if (status.ok && status.value?.stage === 'waiting_rescan') startQuietWatch({ call, timers, every });
}

// For tests: the watch as a fresh window has it.
export function resetQuietWatch() {
  stopQuietWatch();
  quiet.stoppedByOwner = false;
  quiet.last = null;
  quiet.listeners.clear();
}

// ---------------------------------------------------------------------------
// The dialog.

// A start or check that runs in this window, across the dialog's openings.
let flow = null;

const STEPS = ['단어 넣기', '주소 비교', '새 지갑', '옛 거래 찾기', '마침'];
const STEP_OF = {
  words: 0,
  compare: 1,
  stopping: 2,
  set_aside: 2,
  creating: 2,
  created: 2,
  working: 2,
  waiting_rescan: 3,
  rescanning: 3,
  reindexing: 3,
  undoing: 4,
  rescanned: 4,
  undone: 4,
  closed: 4,
};

// `openLockCard` shows the wallet page's pass phrase card.
export function openWordsRestore({ call, timers = globalThis, openLockCard = () => {}, confirm = askConfirm, now } = {}) {
  const modal = createModal({ className: 'words-restore', label: '복구 단어로 되살리기' });
  const steps = h(
    'ol',
    { class: 'wizard-steps wr-steps' },
    STEPS.map((title, i) => h('li', { dataset: { step: String(i) } }, h('span', { class: 'wizard-step-no', text: String(i + 1) }), h('span', { text: title }))),
  );
  const body = h('div', { class: 'wr-body' });
  const note = h('p', { class: 'setting-note wr-note', attrs: { 'aria-live': 'polite' } });
  const actions = h('div', { class: 'modal-actions wr-actions' });
  const shut = h('button', { type: 'button', class: 'ghost-btn wr-shut', text: '창 닫기' });
  modal.panel.append(h('h2', { class: 'modal-title', text: '복구 단어로 되살리기' }), steps, body, note, actions);

  let closed = false;
  let kept = null; // the words and pass phrase, only while the owner compares
  let poll = null;
  let lastKept = '';
  let justClosed = false;
  let status = null;

  function forget() {
    kept = null;
    for (const input of modal.panel.querySelectorAll('input, textarea')) input.value = '';
  }

  function close() {
    if (closed) return;
    closed = true;
    forget();
    timers.clearTimeout(poll);
    quiet.listeners.delete(onQuiet);
    modal.destroy();
  }
  modal.escape = close;
  shut.addEventListener('click', close);

  function showStep(view) {
    const at = STEP_OF[view] ?? 2;
    modal.panel.dataset.view = view;
    for (const li of steps.children) {
      const i = Number(li.dataset.step);
      li.classList.toggle('on', i === at);
      li.classList.toggle('done', i < at);
    }
  }

  function say(message, error = true) {
    note.classList.toggle('error', error && Boolean(message));
    if (message) note.textContent = message;
    else replace(note);
  }

  const busyLine = (line) => h('div', { class: 'state state-loading', attrs: { role: 'status' } }, h('span', { class: 'spinner', 'aria-hidden': 'true' }), h('span', { text: line }));

  // --- words
  function wordsStep() {
    forget();
    showStep('words');
    const field = h('textarea', {
      class: 'text-input wr-words',
      rows: '3',
      spellcheck: 'false',
      autocomplete: 'off',
      autocapitalize: 'off',
      translate: 'no',
      'data-autofocus': true,
      attrs: { 'aria-label': '복구 단어' },
    });
    const count = h('p', { class: 'muted small wr-count' });
    const hasPass = h('input', { type: 'checkbox', class: 'wr-has-pass' });
    const pass = h('input', { type: 'password', class: 'text-input wr-pass', autocomplete: 'off', attrs: { 'aria-label': '복구 단어의 비밀 문구' } });
    const passRow = h('label', { class: 'pass-field wr-pass-row', hidden: true }, h('span', { class: 'pass-label', text: '복구 단어의 비밀 문구' }), pass);
    const go = h('button', { type: 'button', class: 'primary-btn wr-preflight', text: '주소 확인하기', disabled: true });
    const counted = () => {
      const n = wordsOf(field.value).length;
      if (n === 0) replace(count);
      else setCopy(count, '{0}개 단어', n);
      go.disabled = n === 0;
    };
    field.addEventListener('input', counted);
    hasPass.addEventListener('change', () => {
      passRow.hidden = !hasPass.checked;
      if (!hasPass.checked) pass.value = '';
    });
    const form = h(
      'form',
      {
        class: 'wr-form',
        on: {
          submit: (e) => {
            e.preventDefault();
            if (go.disabled) return;
            const words = wordsOf(field.value).join(' ');
            const passphrase = hasPass.checked ? pass.value : '';
            field.value = '';
            pass.value = '';
            counted();
            preflight({ words, passphrase });
          },
        },
      },
      h('p', { class: 'modal-text', text: '종이에 적어 둔 복구 단어를 순서대로, 빈칸으로 띄워 적어 주세요. 지금 지갑은 지우지 않고 옆에 남겨 둡니다.' }),
      field,
      count,
      h('label', { class: 'check-row' }, hasPass, h('span', { text: '복구 단어에 비밀 문구(추가 암호)도 정해 두었어요' })),
      passRow,
      h('p', { class: 'muted small', text: '단어와 비밀 문구는 이 컴퓨터의 어디에도 저장하지 않고, 보낸 뒤 곧바로 입력 칸에서 지웁니다.' }),
    );
    go.addEventListener('click', () => form.requestSubmit());
    replace(body, form);
    replace(actions, shut, go);
    field.focus();
  }

  async function preflight(secret) {
    kept = secret;
    showStep('compare');
    say('');
    replace(body, busyLine('복구 단어로 주소를 만드는 중…'));
    replace(actions, shut);
    const answer = await settle(call('words_restore_preflight', { words: secret.words, passphrase: secret.passphrase || null }));
    if (closed) return;
    if (!answer.ok) {
      wordsStep();
      say(shownError(answer.error));
      return;
    }
    compareStep(answer.value ?? {});
  }

  const addressList = (items, cls) =>
    h(
      'ol',
      { class: ['wr-addresses', cls] },
      items.map((a, i) => h('li', { class: i < FIRST_SHOWN ? '' : 'wr-more', hidden: i >= FIRST_SHOWN }, raw('span', a, 'mono'))),
    );

  // --- the addresses to compare, the plan and the owner's proof
  function compareStep(p) {
    showStep('compare');
    const receive = list(p.receive);
    const change = list(p.change);
    const ask = proofAsk(p.proof, p.proof_words === true);
    const proof = ask ? h('input', { type: 'password', class: 'text-input wr-proof', autocomplete: 'off', attrs: { 'aria-label': ask.label } }) : null;
    const wordsPass = ask?.wordsPass ? h('input', { type: 'password', class: 'text-input wr-words-pass', autocomplete: 'off', attrs: { 'aria-label': ask.wordsPass } }) : null;
    const lists = [addressList(receive, 'wr-receive'), addressList(change, 'wr-change')];
    const more = h('button', { type: 'button', class: 'link-btn wr-all', copy: ['{0}개씩 모두 보기', Math.max(receive.length, change.length)] });
    more.addEventListener('click', () => {
      for (const li of modal.panel.querySelectorAll('.wr-more')) li.hidden = false;
      more.remove();
    });
    const refusedProof = p.proof === 'unavailable';
    const start = h('button', { type: 'button', class: 'primary-btn wr-start', text: '이 단어로 되살리기', disabled: p.already_this_wallet === true || refusedProof });
    const back = h('button', { type: 'button', class: 'ghost-btn wr-back', text: '단어 다시 넣기', on: { click: () => wordsStep() } });
    start.addEventListener('click', () => {
      if (start.disabled || !kept) return;
      const args = { words: kept.words, passphrase: kept.passphrase || null };
      if (proof) args.walletPass = proof.value;
      if (wordsPass) args.wordsPass = wordsPass.value;
      forget();
      begin(args);
    });
    replace(
      body,
      h('p', { class: 'modal-text', text: '이 단어로 만든 지갑의 주소입니다. 옛 기록(받은 주소, 영수증, 거래 내역)에 있는 주소와 같은지 비교해 보세요. 같으면 맞는 단어입니다.' }),
      h(
        'div',
        { class: 'wr-columns' },
        h('section', { class: 'wr-column' }, h('h3', { class: 'wr-column-title', text: '받는 주소' }), lists[0]),
        h('section', { class: 'wr-column' }, h('h3', { class: 'wr-column-title', text: '거스름 주소' }), lists[1]),
      ),
      receive.length > FIRST_SHOWN || change.length > FIRST_SHOWN ? more : null,
      p.already_this_wallet === true ? h('p', { class: 'notice warn wr-already', text: ALREADY_SAY }) : null,
      h(
        'ul',
        { class: 'confirm-lines wr-plan' },
        h('li', { text: p.plan === 'prune' ? PRUNE_SAY : '새 지갑을 만든 뒤 블록체인에서 옛 거래를 찾습니다. 찾는 동안(몇 분에서 몇 시간) 입금 확인이 멈춥니다.' }),
        h('li', { text: p.wallet_exists === true ? '지금 지갑(wallet.dat)은 지우지 않고 옆에 남겨 둡니다. 마치기 전에는 언제든 옛 지갑으로 되돌릴 수 있어요.' : '이 노드에는 지금 지갑이 없습니다. 복구 단어로 새 지갑을 만듭니다.' }),
        h('li', { text: '노드를 잠시 멈췄다가 다시 켭니다. 그동안 입금 확인과 보내기가 멈춥니다.' }),
        p.network === 'main' ? null : h('li', {}, h('span', { text: '시험용 체인입니다:' }), ' ', raw('span', text(p.network), 'mono')),
      ),
      refusedProof ? h('p', { class: 'notice warn wr-no-proof', text: '노드가 꺼져 있고 백업 암호도 정해져 있지 않아 본인 확인을 할 수 없어요. 노드를 켠 뒤 다시 해 주세요.' }) : null,
      ask ? h('label', { class: 'pass-field wr-proof-row' }, h('span', { class: 'pass-label', text: ask.label }), proof, h('span', { class: 'muted small', text: ask.note })) : null,
      wordsPass ? h('label', { class: 'pass-field wr-words-pass-row' }, h('span', { class: 'pass-label', text: ask.wordsPass }), wordsPass) : null,
    );
    replace(actions, shut, back, start);
    (proof ?? start).focus();
  }

  // --- start, then check
  async function begin(args) {
    say('');
    flow = runFlow(args);
    // The arguments hold the words: nothing keeps them past the call.
    args = null;
    await followFlow();
  }

  async function runFlow(args) {
    try {
      const started = await settle(call('words_restore_start', args));
      args.words = '';
      args.passphrase = null;
      args.walletPass = '';
      if ('wordsPass' in args) args.wordsPass = '';
      if (!started.ok) return started;
      return await settle(call('words_restore_check'));
    } finally {
      flow = null;
    }
  }

  async function followFlow() {
    showStep('working');
    replace(body, busyLine('노드를 멈추고 복구 단어로 새 지갑을 만드는 중… 몇 분 걸릴 수 있어요. 창을 닫아도 계속됩니다.'));
    replace(actions, shut);
    const done = await flow;
    if (closed) return;
    await refresh(done && !done.ok ? shownError(done.error) : '');
  }

  // --- a saved stage
  async function act(which) {
    say('');
    if (which === 'start') return wordsStep();
    if (which === 'undo') {
      const sure = await confirm({
        title: '옛 지갑으로 되돌릴까요?',
        lines: ['노드를 잠시 멈추고 옆에 남겨 둔 옛 지갑을 제자리에 놓습니다.', '복구 단어로 만든 지갑은 지우지 않고 옆에 남겨 둡니다.'],
        confirm: '되돌립니다',
      });
      if (!sure || closed) return;
    }
    for (const b of actions.querySelectorAll('button:not(.wr-shut)')) b.disabled = true;
    if (which === 'check') {
      flow = (async () => {
        try {
          return await settle(call('words_restore_check'));
        } finally {
          flow = null;
        }
      })();
      return followFlow();
    }
    if (which === 'abort') quiet.stoppedByOwner = true;
    if (which === 'rescan') quiet.stoppedByOwner = false;
    const command = { rescan: 'words_restore_rescan', abort: 'words_restore_abort', undo: 'words_restore_undo', close: 'words_restore_close' }[which];
    if (which === 'undo') {
      showStep('undoing');
      replace(body, busyLine('옛 지갑으로 되돌리는 중… 노드를 멈췄다가 다시 켭니다.'));
    }
    const done = await settle(call(command));
    if (closed) return;
    if (done.ok && which === 'undo') lastKept = text(done.value?.kept);
    if (done.ok && which === 'close') justClosed = true;
    await refresh(done.ok ? '' : shownError(done.error));
  }

  function draw(s, problem) {
    const view = viewOf(s, { justClosed });
    if (view === 'words') {
      wordsStep();
      if (problem) say(problem);
      return;
    }
    showStep(view);
    const stage = text(s.stage);
    const words = stageWords(s, { stoppedByOwner: quiet.stoppedByOwner });
    const can = s.can ?? {};
    const parts = [h('h3', { class: 'wr-stage-title', text: words.title }), ...words.lines.map((line) => h('p', { class: 'modal-text', text: line }))];
    if (stage === 'rescanning' && s.interrupted !== true) {
      const pct = percentOf(s.progress);
      const fill = h('span', { class: 'syncbar-fill' });
      fill.style.width = `${pct}%`;
      parts.push(
        h('span', { class: 'syncbar wide wr-bar', 'aria-hidden': 'true' }, fill),
        h(
          'dl',
          { class: 'facts two wr-progress' },
          h('div', { class: 'fact' }, h('dt', { text: '진행' }), raw('dd', `${pct}%`, 'wr-percent')),
          h('div', { class: 'fact' }, h('dt', { text: '블록' }), Number.isFinite(Number(s.at_block)) && s.at_block !== null ? raw('dd', String(s.at_block), 'wr-block') : h('dd', { class: 'wr-block', text: '세는 중' })),
        ),
      );
    }
    if (stage === 'waiting_rescan') parts.push(quietLine());
    if (stage === 'undone' && lastKept) parts.push(h('p', { class: 'muted small wr-kept' }, h('span', { text: '복구 단어로 만든 지갑:' }), ' ', raw('span', lastKept, 'mono')));
    if (text(s.aside) && stage !== 'undone' && stage !== 'closed') parts.push(h('p', { class: 'muted small wr-aside' }, h('span', { text: '옆에 남겨 둔 옛 지갑:' }), ' ', raw('span', s.aside, 'mono')));
    if (text(s.hold) && stage !== 'rescanning') parts.push(h('p', { class: 'notice wr-hold', text: s.hold }));
    if (needsPass(s)) {
      parts.push(
        h(
          'div',
          { class: 'notice warn wr-needs-pass' },
          h('p', { text: '되살린 지갑에는 아직 암호가 없습니다. 이 컴퓨터를 쓰는 누구나 돈을 보낼 수 있어요. 지갑 화면의 「지갑 잠금」 카드에서 암호를 걸어 주세요.' }),
          h('button', { type: 'button', class: 'primary-btn small wr-to-lock', text: '지갑 암호 걸기', on: { click: () => (close(), openLockCard()) } }),
        ),
      );
    }
    replace(body, ...parts);
    const buttons = (STAGE_BUTTONS[stage] ?? []).filter((b) => b !== 'rescan' || stage !== 'rescanning' || s.interrupted === true);
    replace(
      actions,
      shut,
      buttons.map((b) =>
        h('button', {
          type: 'button',
          class: [b === 'undo' ? 'ghost-btn' : PRIMARY[b] ? 'primary-btn' : 'ghost-btn', `wr-${b}`],
          text: LABELS[b],
          disabled: can[b] !== true,
          on: { click: () => act(b) },
        }),
      ),
    );
    if (problem) say(problem);
    if (stage === 'waiting_rescan') startQuietWatch({ call, timers, now });
  }

  // The quiet-time verdict under waiting_rescan, filled as the watch looks.
  const quietBox = h('p', { class: 'reindex-verdict wr-quiet' });
  function quietLine() {
    fillQuiet(quiet.last);
    return quietBox;
  }
  function fillQuiet(win) {
    if (!win) return replace(quietBox, h('span', { text: '한가한 때를 살피는 중…' }));
    const pieces = windowWords(win).pieces;
    replace(quietBox, pieces.map((piece) => (Array.isArray(piece) ? h('span', { copy: piece }) : piece.trim() === '' || piece === ' · ' ? piece : h('span', { text: piece }))));
  }
  function onQuiet(win, started) {
    if (closed) return;
    if (started) {
      refresh(started.ok ? '' : shownError(started.error));
      return;
    }
    fillQuiet(win);
  }
  quiet.listeners.add(onQuiet);

  async function refresh(problem = '') {
    timers.clearTimeout(poll);
    const answer = await settle(call('words_restore_status'));
    if (closed) return;
    if (!answer.ok) {
      status = null;
      showStep('working');
      replace(body, h('p', { class: 'notice warn', text: shownError(answer.error) }));
      replace(actions, shut, h('button', { type: 'button', class: 'ghost-btn', text: '다시 읽기', on: { click: () => refresh() } }));
      if (problem) say(problem);
      return;
    }
    status = answer.value ?? {};
    draw(status, problem);
    if (moving(status)) poll = timers.setTimeout(() => refresh(), STATUS_POLL_MS);
  }

  async function openUp() {
    replace(body, busyLine('불러오는 중…'));
    replace(actions, shut);
    modal.open();
    if (flow) return followFlow();
    return refresh();
  }

  openUp();
  return {
    close,
    get holdsWords() {
      return kept !== null;
    },
    get status() {
      return status;
    },
  };
}
