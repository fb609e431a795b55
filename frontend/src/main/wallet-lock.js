// The wallet card "지갑 잠금": whether the node wallet has a pass phrase and
// is open, the dialog that puts on or changes the pass phrase, and locking
// at once.
import { h, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { currentLanguage } from '../shared/i18n.js';
import { loadInto, loadingState, settle } from '../shared/states.js';
import { createModal } from './dialog.js';
import { startShowing } from './node-start.js';

export const PASS_MIN = 10;

export const PASS_MODES = {
  new: { title: '지갑에 암호 걸기', sentence: '암호를 잊으면 되돌릴 수 없다', button: '암호 걸기', note: '암호를 걸면 지갑 프로그램(서버)이 스스로 한 번 꺼집니다.' },
  change: { title: '암호 바꾸기', sentence: '암호를 바꾼다', button: '암호 바꾸기', note: '바꾸기는 실패해도 지금 암호가 그대로 남고, 노드도 꺼지지 않습니다.' },
};

// Only a wallet known to have a pass phrase is changed; when the state
// cannot be read the program refuses a second pass phrase itself.
export function passMode(state) {
  return state?.ok && state.value?.encrypted === true ? 'change' : 'new';
}

// The program counts characters, not bytes: ten Hangul syllables are enough.
export const charCount = (text) => [...String(text ?? '')].length;

// Whether the dialog's button may be pressed, and the one hint line that
// says what is still missing.
export function passCheck({ mode, current = '', fresh = '', again = '', typed = '', sentence = '' }) {
  const short = PASS_MIN - charCount(fresh);
  const same = fresh === again;
  const copied = typed.trim() === sentence.trim();
  let hint;
  if (short > 0) hint = ['암호가 짧습니다. {0}글자 더 필요합니다.', short];
  else if (!same) hint = ['🔴 두 번 넣은 암호가 다릅니다.'];
  else if (!copied) hint = ['아래 문장을 그대로 입력하시면 됩니다.'];
  else hint = ['✅ 두 암호가 같습니다.'];
  return { ready: short <= 0 && same && copied && (mode !== 'change' || current !== ''), hint };
}

// What the card says after the pass phrase was put on or changed. A
// paragraph is a list of pieces; { b } pieces are drawn bold.
export function passResult({ mode, backupSet, sure = true }) {
  const paragraphs = [];
  if (mode === 'new') {
    paragraphs.push(['레이븐 서버를 다시 켜야 가게가 다시 돕니다. 암호를 종이에 적어 안전한 곳에 두세요 —', { b: '이 컴퓨터가 아닌 곳에.' }]);
    // The node may have encrypted and stopped before its reply got back;
    // the owner checks once it runs again instead of trusting either way.
    if (!sure) paragraphs.push(['노드의 대답을 받지 못했습니다. 서버를 다시 켠 뒤 이 카드에서 암호가 걸렸는지 확인해 주세요.']);
    if (backupSet) paragraphs.push(['이 암호 하나로 백업도 열립니다.'], ['새 컴퓨터에서 가게를 되살릴 때 이 암호를 칩니다.']);
  } else if (backupSet) {
    paragraphs.push(
      ['앞으로 만드는 백업은 「새 암호」로 열립니다.'],
      ['이미 만든 백업은 「예전 암호」로만 열립니다 — 그 파일 안에 박혀 있기 때문입니다.'],
      ['새로 한 부 만들어 두세요.'],
    );
  }
  if (!backupSet) paragraphs.push(['⚠️ 백업 암호는 따로 정하셔야 합니다 — 「이 컴퓨터」에서.']);
  return {
    warn: mode === 'new',
    head: mode === 'new' ? '암호를 걸었습니다. 서버가 꺼졌습니다.' : '바꿨습니다',
    paragraphs,
  };
}

function untilTime(unix) {
  try {
    return new Intl.DateTimeFormat(currentLanguage() || 'ko', { timeStyle: 'short' }).format(new Date(unix * 1000));
  } catch {
    return new Date(unix * 1000).toISOString().slice(11, 16);
  }
}

// The card's badge and line for the wallet lock state.
export function lockView(state) {
  if (state?.encrypted !== true) {
    return { badge: '암호가 걸려 있지 않아요', level: 'warn', line: ['이 컴퓨터를 쓰는 사람은 누구나 지갑의 돈을 보낼 수 있어요. 암호를 걸어 두세요.'] };
  }
  if (state.unlocked !== true) return { badge: '잠겨 있어요', level: 'ok', line: ['보내거나 서명할 때만 암호를 넣어 잠깐 열어요.'] };
  const until = Number(state.unlocked_until);
  return {
    badge: '열려 있어요',
    level: 'warn',
    line: Number.isFinite(until) && until > 0 ? ['{0}에 저절로 다시 잠겨요.', untilTime(until)] : ['볼일이 끝나면 「지금 잠그기」를 눌러 주세요.'],
  };
}

function drawParagraph(pieces) {
  return h('p', {}, pieces.map((piece, i) => [i ? ' ' : '', typeof piece === 'string' ? h('span', { text: piece }) : h('b', { text: piece.b })]));
}

export function drawPassResult(result) {
  return h(
    'div',
    { class: ['pass-result', result.warn ? 'notice warn' : 'notice'], attrs: { role: 'status' } },
    h('p', { class: 'pass-result-head' }, h('b', { text: result.head })),
    result.paragraphs.map(drawParagraph),
  );
}

function passField(label, autocomplete) {
  const input = h('input', { type: 'password', class: 'text-input', autocomplete, spellcheck: 'false' });
  const field = h('label', { class: 'pass-field' }, h('span', { class: 'pass-label', text: label }), input);
  return { field, input };
}

// Opens the pass-phrase dialog. Resolves with { mode, backupSet, sure } after
// the program took the new pass phrase, or null when the owner closes it.
export function openPassDialog({ call }) {
  return new Promise((resolve) => {
    const modal = createModal({ className: 'pass-dialog' });
    const body = h('div', { class: 'pass-body' }, loadingState());
    modal.panel.append(body);
    let done = false;
    const finish = (value) => {
      if (done) return;
      done = true;
      for (const input of modal.panel.querySelectorAll('input')) input.value = '';
      modal.destroy();
      resolve(value);
    };
    modal.escape = () => finish(null);
    modal.open();

    settle(call('encryption_state')).then((state) => {
      if (done) return;
      const mode = passMode(state);
      const words = PASS_MODES[mode];
      const current = mode === 'change' ? passField('지금 쓰는 암호', 'current-password') : null;
      const fresh = passField('새 암호 (10자 이상)', 'new-password');
      const again = passField('한 번 더', 'new-password');
      const hint = h('p', { class: 'pass-hint', attrs: { 'aria-live': 'polite' } });
      const sentence = h('p', { class: 'pass-sentence', text: words.sentence });
      const typed = h('input', { type: 'text', class: 'text-input', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: '위 문장을 그대로 써 주세요', 'aria-label': '위 문장을 그대로 써 주세요' } });
      const note = h('div', { class: 'pass-note', attrs: { 'aria-live': 'polite' } });
      const button = h('button', { type: 'submit', class: 'primary-btn', text: words.button });
      let busy = false;

      const values = () => ({
        mode,
        current: current?.input.value ?? '',
        fresh: fresh.input.value,
        again: again.input.value,
        typed: typed.value,
        // Compared with the sentence as shown, in whatever language.
        sentence: sentence.textContent,
      });
      const update = () => {
        const check = passCheck(values());
        setCopy(hint, ...check.hint);
        button.disabled = busy || !check.ready;
        return check;
      };

      async function submit() {
        if (busy || !update().ready) return;
        const v = values();
        busy = true;
        update();
        replace(note);
        let answer;
        try {
          answer = mode === 'new'
            ? await call('encrypt_wallet', { passphrase: v.fresh, confirm: v.again })
            : await call('change_passphrase', { old: v.current, new: v.fresh, confirm: v.again });
        } catch (err) {
          replace(note, h('p', { class: 'notice warn', text: shownError(err) }));
          busy = false;
          update();
          return;
        }
        const backup = await settle(call('backup_pass_set', { pass: v.fresh, walletPass: v.fresh }));
        finish({ mode, backupSet: backup.ok, sure: mode === 'new' ? answer?.sure !== false : true });
      }

      const form = h(
        'form',
        { class: 'pass-form', on: { submit: (e) => (e.preventDefault(), submit()), input: update } },
        h('h2', { class: 'modal-title', text: words.title }),
        h('p', { class: 'modal-text', text: words.note }),
        current?.field,
        fresh.field,
        again.field,
        hint,
        sentence,
        typed,
        note,
        h('div', { class: 'modal-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: '취소', on: { click: () => finish(null) } }), button),
      );
      for (const input of form.querySelectorAll('input')) input.value = '';
      replace(body, form);
      update();
      (current?.input ?? fresh.input).focus();
    });
  });
}

// The warning box's start: the node ended itself after taking the pass
// phrase, and the owner starts it again right here; once it answers the card
// reads the lock state again, which now asks for the pass phrase.
export const AFTER_START_TEXT = '노드가 다시 켜졌어요. 이제 지갑이 잠겨 있어요 — 보내거나 서명할 때 방금 만든 암호를 넣어 주세요.';

function startRow(starter, onUp) {
  const note = h('p', { class: 'setting-note pass-start-note', attrs: { 'aria-live': 'polite' } });
  const button = h('button', { type: 'button', class: 'primary-btn small pass-start', text: '노드 켜기' });
  button.addEventListener('click', async () => {
    button.disabled = true;
    const done = await startShowing(starter, (s) => replace(note, s.text));
    if (done.up) {
      button.hidden = true;
      replace(note, AFTER_START_TEXT);
      onUp();
    } else {
      replace(note, done.text);
      button.disabled = false;
    }
  });
  return h('div', { class: 'pass-start-row' }, h('div', { class: 'setting-actions' }, button), note);
}

// `onChange` hears that the pass phrase changed (the other wallet cards read
// the wallet again); `nodeUp()` is called when the node answers again.
export function lockCard({ call, openDialog = openPassDialog, root = document, starter = null, onChange = () => {} }) {
  const body = h('div', { class: 'lock-state' });
  const result = h('div', { class: 'lock-result', attrs: { 'aria-live': 'polite' } });
  const passBtn = h('button', { type: 'button', class: 'primary-btn', text: PASS_MODES.new.button });
  const lockBtn = h('button', { type: 'button', class: 'ghost-btn', text: '지금 잠그기' });
  const load = loadInto(body, () => call('encryption_state'), (state) => {
    const view = lockView(state);
    // The button names what its dialog does; a state that cannot be read
    // keeps the last name.
    setCopy(passBtn, PASS_MODES[passMode({ ok: true, value: state })].button);
    return [h('div', { class: 'lock-head' }, h('span', { class: ['badge', view.level], text: view.badge })), h('p', { class: 'lock-line', copy: view.line })];
  });
  // The warning box after a first pass phrase, while the node it stopped is off.
  let waitingBox = null;

  passBtn.addEventListener('click', async () => {
    passBtn.disabled = true;
    try {
      const done = await openDialog({ call });
      if (done) {
        const box = drawPassResult(passResult(done));
        if (done.mode === 'new' && starter) {
          box.append(startRow(starter, () => load()));
          waitingBox = box;
        }
        replace(result, box);
        load();
        onChange(done);
      }
    } finally {
      passBtn.disabled = false;
    }
  });

  // However the node came back (this box, the sidebar, the status page), the
  // warning that it is off gives way to what the owner does now.
  function nodeUp() {
    if (!waitingBox || !result.contains(waitingBox)) return;
    waitingBox = null;
    replace(result, h('div', { class: 'notice pass-result', attrs: { role: 'status' } }, h('p', { class: 'setting-note pass-start-note', text: AFTER_START_TEXT })));
    load();
  }

  lockBtn.addEventListener('click', async () => {
    lockBtn.disabled = true;
    // A wallet without a pass phrase cannot be locked; the program says so
    // and there is nothing for the owner to do about it here.
    await call('lock_wallet').catch(() => {});
    for (const input of root.querySelectorAll('input[type="password"]')) input.value = '';
    lockBtn.disabled = false;
    await load();
  });

  const card = h(
    'article',
    { class: 'card wallet-card', dataset: { card: 'lock' } },
    h('h2', { class: 'card-title', text: '지갑 잠금' }),
    h('div', { class: 'card-body' }, body, h('div', { class: 'setting-actions' }, passBtn, lockBtn), result),
  );
  return { card, load, nodeUp };
}
