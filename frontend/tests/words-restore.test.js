import { afterEach, describe, expect, it, vi } from 'vitest';
import { lookForQuiet, openWordsRestore, percentOf, quietNow, resetQuietWatch, STAGE_BUTTONS, wordsOf } from '../src/main/words-restore.js';

const flush = async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
};
const $ = (sel) => document.querySelector(sel);
const $$ = (sel) => [...document.querySelectorAll(sel)];
const texts = (sel) => $$(sel).map((el) => el.textContent);
const button = (label) => $$('.words-restore button').find((b) => b.textContent === label);

const WORDS = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const RECEIVE = Array.from({ length: 20 }, (_, i) => `mReceive${i}`);
const CHANGE = Array.from({ length: 20 }, (_, i) => `mChange${i}`);
const NONE = { start: false, check: false, rescan: false, undo: false, abort: false, close: false };

// Timers the test runs by hand.
function fakeTimers() {
  let n = 0;
  const timeouts = new Map();
  const intervals = new Map();
  return {
    timeouts,
    intervals,
    setTimeout: (fn, ms) => (timeouts.set(++n, { fn, ms }), n),
    clearTimeout: (id) => timeouts.delete(id),
    setInterval: (fn, ms) => (intervals.set(++n, { fn, ms }), n),
    clearInterval: (id) => intervals.delete(id),
    async runTimeouts() {
      const due = [...timeouts.values()];
      timeouts.clear();
      for (const t of due) t.fn();
      await flush();
    },
    async runIntervals() {
      for (const t of [...intervals.values()]) t.fn();
      await flush();
    },
  };
}

// The program's side of the restore, a small stage machine; every call is
// recorded with its arguments as they were when sent.
function program({ stage = '', proof = 'wallet', walletEncrypted = false, quietWindow = { kind: 'no_hours' }, preflight, start, check } = {}) {
  const state = { stage, aside: null, progress: 0, busy: false };
  const sent = [];
  const can = () => {
    const s = state.stage;
    if (state.busy) return NONE;
    return {
      start: ['', 'closed', 'undone', 'set_aside', 'creating', 'created'].includes(s),
      check: s === 'created',
      rescan: s === 'waiting_rescan',
      undo: ['set_aside', 'creating', 'created', 'waiting_rescan', 'rescanned'].includes(s),
      abort: s === 'rescanning',
      close: ['waiting_rescan', 'rescanned', 'undone'].includes(s),
    };
  };
  const status = () => {
    const rescanning = state.stage === 'rescanning';
    if (rescanning) {
      state.progress += 0.5;
      if (state.progress >= 1) state.stage = 'rescanned';
    }
    return {
      stage: state.stage,
      plan: 'rescan',
      busy: state.busy,
      rescanning: state.stage === 'rescanning',
      interrupted: false,
      progress: state.stage === 'rescanning' ? state.progress : null,
      at_block: state.stage === 'rescanning' ? Math.round(state.progress * 400) : null,
      aside: state.aside,
      hold: null,
      wallet_encrypted: state.stage === 'rescanning' ? null : walletEncrypted,
      can: can(),
    };
  };
  const answers = {
    words_restore_status: status,
    words_restore_preflight: (args) =>
      preflight
        ? preflight(args)
        : { receive: RECEIVE, change: CHANGE, plan: 'rescan', network: 'regtest', node_running: true, wallet_exists: true, already_this_wallet: false, proof, stage: state.stage },
    words_restore_start: (args) => {
      if (start) return start(args);
      state.stage = 'created';
      state.aside = 'wallet.dat.before-words-20261228-120000';
      return { stage: 'created', first_receive: RECEIVE[0], first_change: CHANGE[0] };
    },
    words_restore_check: () => {
      if (check) return check();
      state.stage = 'waiting_rescan';
      return { match: true, stage: 'waiting_rescan', plan: 'rescan' };
    },
    reindex_window: () => quietWindow,
    words_restore_rescan: () => {
      state.stage = 'rescanning';
      state.progress = 0;
      return { stage: 'rescanning', to_height: 400 };
    },
    words_restore_abort: () => {
      state.stage = 'waiting_rescan';
      return { aborted: true };
    },
    words_restore_undo: () => {
      state.stage = 'undone';
      return { stage: 'undone', kept: 'wallet.dat.from-words-20261228-120500' };
    },
    words_restore_close: () => {
      state.stage = 'closed';
      return { stage: 'closed' };
    },
  };
  const call = vi.fn(async (cmd, args) => {
    sent.push([cmd, args === undefined ? undefined : JSON.parse(JSON.stringify(args))]);
    const answer = answers[cmd];
    if (!answer) throw new Error(`unexpected ${cmd}`);
    const value = answer(args);
    if (value instanceof Error) throw value.message;
    return value;
  });
  return { call, state, sent, commands: () => sent.map(([cmd]) => cmd) };
}

async function open(p, more = {}) {
  const timers = more.timers ?? fakeTimers();
  const view = openWordsRestore({ call: p.call, timers, confirm: async () => true, ...more });
  await flush();
  return { view, timers };
}

function type(sel, value) {
  const el = $(sel);
  el.value = value;
  el.dispatchEvent(new Event('input'));
}

async function typeWords(words = WORDS, pass = '') {
  type('.wr-words', words);
  if (pass) {
    $('.wr-has-pass').click();
    $('.wr-pass').value = pass;
  }
  $('.wr-form').requestSubmit();
  await flush();
}

afterEach(() => {
  resetQuietWatch();
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('reading the words and the answers', () => {
  it.each([
    ['  Legal  WINNER\nthank\t year ', ['legal', 'winner', 'thank', 'year']],
    ['', []],
    ['ｌｅｇａｌ winner', ['legal', 'winner']],
  ])('%j', (typed, words) => {
    expect(wordsOf(typed)).toEqual(words);
  });

  it.each([
    [0.4567, 45],
    [1.2, 100],
    [null, 0],
    ['x', 0],
  ])('progress %j is %d%%', (progress, pct) => {
    expect(percentOf(progress)).toBe(pct);
  });

  it.each([
    [{ kind: 'window', starts_in_min: 0, window_min: 240, tight: false }, true],
    [{ kind: 'window', starts_in_min: 0, window_min: 60, tight: true }, false],
    [{ kind: 'window', starts_in_min: 30, window_min: 240, tight: false }, false],
    [{ kind: 'no_hours' }, false],
    [null, false],
  ])('quiet window %j starts the search: %s', (win, yes) => {
    expect(quietNow(win)).toBe(yes);
  });
});

describe('the words and the addresses', () => {
  it('sends the words once typed, clears the fields at once and shows the addresses to compare', async () => {
    const p = program();
    let answer;
    const pending = new Promise((resolve) => (answer = resolve));
    p.call.mockImplementationOnce(async () => p.state); // the opening status
    await open(p);
    p.call.mockImplementationOnce(async (cmd, args) => {
      p.sent.push([cmd, JSON.parse(JSON.stringify(args))]);
      await pending;
      return { receive: RECEIVE, change: CHANGE, plan: 'rescan', network: 'main', wallet_exists: true, already_this_wallet: false, proof: 'none' };
    });
    type('.wr-words', ` ${WORDS.toUpperCase()} `);
    expect($('.wr-count').textContent).toBe('12개 단어');
    $('.wr-has-pass').click();
    $('.wr-pass').value = '가게 비밀';
    $('.wr-form').requestSubmit();
    // Before the program has answered, nothing typed is left on the page.
    expect($$('.words-restore textarea, .words-restore input').every((el) => el.value === '')).toBe(true);
    answer();
    await flush();
    expect(p.sent.at(-1)).toEqual(['words_restore_preflight', { words: WORDS, passphrase: '가게 비밀' }]);

    expect(texts('.wr-receive li:not([hidden])')).toEqual(RECEIVE.slice(0, 3));
    expect(texts('.wr-change li:not([hidden])')).toEqual(CHANGE.slice(0, 3));
    button('20개씩 모두 보기').click();
    expect(texts('.wr-receive li:not([hidden])')).toEqual(RECEIVE);
    expect(texts('.wr-change li:not([hidden])')).toEqual(CHANGE);
    expect(texts('.wr-plan li')).toContain('지금 지갑(wallet.dat)은 지우지 않고 옆에 남겨 둡니다. 마치기 전에는 언제든 옛 지갑으로 되돌릴 수 있어요.');
    expect(localStorage.length).toBe(0);
  });

  it.each([
    ['wallet', '지금 지갑의 암호', false],
    ['backup', '백업 암호', false],
    ['none', null, false],
    ['unavailable', null, true],
  ])('a proof of %s asks for %s', async (proof, label, refused) => {
    const p = program({ proof });
    await open(p);
    await typeWords();
    expect($('.wr-proof-row .pass-label')?.textContent ?? null).toBe(label);
    expect($('.wr-start').disabled).toBe(refused);
    expect($('.wr-no-proof') !== null).toBe(refused);
  });

  it('with a damaged backup pass file and a plain wallet takes that wallet\'s words and their pass phrase', async () => {
    const p = program({ preflight: () => ({ receive: RECEIVE, change: CHANGE, plan: 'rescan', network: 'main', node_running: true, wallet_exists: true, already_this_wallet: false, proof: 'backup', proof_words: true }) });
    await open(p);
    await typeWords(WORDS);
    expect(texts('.pass-field .pass-label')).toEqual(['지금 지갑의 복구 단어', '그 복구 단어의 암호 (정했을 때만)']);
    $('.wr-proof').value = 'old words of this wallet';
    $('.wr-words-pass').value = '옛 단어 암호';
    button('이 단어로 되살리기').click();
    await flush();
    const started = p.sent.find(([cmd]) => cmd === 'words_restore_start');
    expect(started[1]).toEqual({ words: WORDS, passphrase: null, walletPass: 'old words of this wallet', wordsPass: '옛 단어 암호' });
    const given = p.call.mock.calls.find(([cmd]) => cmd === 'words_restore_start')[1];
    expect(given.wordsPass).toBe('');
  });

  it('refuses to restore the wallet already in use', async () => {
    const p = program({ preflight: () => ({ receive: RECEIVE, change: CHANGE, plan: 'rescan', network: 'main', wallet_exists: true, already_this_wallet: true, proof: 'none' }) });
    await open(p);
    await typeWords();
    expect($('.wr-already').textContent).toBe('지금 지갑이 이미 이 복구 단어의 지갑입니다. 되살릴 필요가 없습니다.');
    expect($('.wr-start').disabled).toBe(true);
  });

  it('goes back to the words with the program sentence when the words are refused', async () => {
    const p = program({ preflight: () => new Error('복구 단어의 마지막 단어가 맞지 않습니다.') });
    await open(p);
    await typeWords('legal winner');
    expect($('.wr-words')).not.toBeNull();
    expect($('.wr-note').textContent).toBe('복구 단어의 마지막 단어가 맞지 않습니다.');
  });

  it('drops the words when the owner goes back to type them again', async () => {
    const p = program();
    const { view } = await open(p);
    await typeWords();
    expect(view.holdsWords).toBe(true);
    button('단어 다시 넣기').click();
    expect(view.holdsWords).toBe(false);
    expect($('.wr-words').value).toBe('');
  });
});

describe('the restore, stage by stage', () => {
  it('starts with the words and the wallet pass phrase, checks, searches when the owner asks, shows the progress and finishes', async () => {
    const p = program();
    const { view, timers } = await open(p);
    await typeWords(WORDS, '가게 비밀');
    $('.wr-proof').value = '지갑암호1234';
    button('이 단어로 되살리기').click();
    expect(view.holdsWords).toBe(false);
    expect($('.wr-proof')).toBeNull();
    await flush();
    const started = p.sent.find(([cmd]) => cmd === 'words_restore_start');
    expect(started[1]).toEqual({ words: WORDS, passphrase: '가게 비밀', walletPass: '지갑암호1234' });
    // The arguments the program got are wiped once it answered.
    const given = p.call.mock.calls.find(([cmd]) => cmd === 'words_restore_start')[1];
    expect(given).toEqual({ words: '', passphrase: null, walletPass: '' });
    expect(p.commands()).toContain('words_restore_check');

    expect($('.wr-stage-title').textContent).toBe('새 지갑이 맞습니다');
    expect(texts('.wr-actions button')).toEqual(['창 닫기', '지금 찾기', '옛 지갑으로 되돌리기', '마치기']);
    expect($('.wr-aside .mono').textContent).toBe('wallet.dat.before-words-20261228-120000');
    button('지금 찾기').click();
    await flush();
    expect($('.wr-stage-title').textContent).toBe('옛 거래를 찾는 중…');
    expect($('.wr-percent').textContent).toBe('50%');
    expect($('.wr-block').textContent).toBe('200');
    expect(button('찾기 멈추기').disabled).toBe(false);
    expect(button('옛 지갑으로 되돌리기').disabled).toBe(true);
    // Read again every two seconds while it searches.
    expect([...timers.timeouts.values()].map((t) => t.ms)).toEqual([2000]);
    await timers.runTimeouts();
    expect($('.wr-stage-title').textContent).toBe('옛 거래를 모두 찾았습니다');
    expect(timers.timeouts.size).toBe(0);

    button('마치기').click();
    await flush();
    expect(p.commands()).toContain('words_restore_close');
    expect($('.wr-stage-title').textContent).toBe('되살리기를 마쳤습니다');
    expect(localStorage.length).toBe(0);
  });

  it('starts the search by itself when a quiet time begins now and is not tight, asking every minute', async () => {
    const p = program({ stage: 'waiting_rescan', quietWindow: { kind: 'window', starts_in_min: 30, window_min: 240, tight: false } });
    const { timers } = await open(p);
    expect([...timers.intervals.values()].map((t) => t.ms)).toEqual([60000]);
    expect($('.wr-quiet').textContent).toContain('뒤부터 한가합니다');
    expect(p.commands()).not.toContain('words_restore_rescan');

    p.call.mockClear();
    const quietNowAnswer = { kind: 'window', starts_in_min: 0, window_min: 60, tight: true };
    p.call.mockImplementation(async (cmd) => (cmd === 'reindex_window' ? quietNowAnswer : cmd === 'words_restore_status' ? { stage: 'waiting_rescan', can: { ...NONE, rescan: true } } : null));
    await timers.runIntervals();
    expect(p.call.mock.calls.map(([cmd]) => cmd)).toEqual(['words_restore_status', 'reindex_window']);

    quietNowAnswer.tight = false;
    p.call.mockClear();
    await timers.runIntervals();
    expect(p.call.mock.calls.map(([cmd]) => cmd)).toContain('words_restore_rescan');
  });

  it('does not search again by itself once the owner stopped a search', async () => {
    const p = program({ stage: 'rescanning', quietWindow: { kind: 'window', starts_in_min: 0, window_min: 240, tight: false } });
    p.state.progress = -10;
    const { timers } = await open(p);
    button('찾기 멈추기').click();
    await flush();
    expect(p.commands()).toContain('words_restore_abort');
    expect($('.wr-stage-title').textContent).toBe('옛 거래 찾기를 멈췄습니다');
    await timers.runIntervals();
    expect(p.commands().filter((c) => c === 'words_restore_rescan')).toEqual([]);
    // The owner's own 「지금 찾기」 still starts it.
    button('지금 찾기').click();
    await flush();
    expect(p.commands()).toContain('words_restore_rescan');
  });

  it('the window watch starts the search only at waiting_rescan with the rescan allowed', async () => {
    const quiet = { kind: 'window', starts_in_min: 0, window_min: 240, tight: false };
    for (const [status, starts] of [
      [{ stage: 'waiting_rescan', can: { ...NONE, rescan: true } }, true],
      [{ stage: 'waiting_rescan', can: NONE }, false],
      [{ stage: 'rescanning', interrupted: true, can: { ...NONE, rescan: true } }, false],
    ]) {
      const call = vi.fn(async (cmd) => (cmd === 'words_restore_status' ? status : cmd === 'reindex_window' ? quiet : { stage: 'rescanning' }));
      expect(await lookForQuiet({ call })).toBe(starts);
    }
  });

  it.each([
    ['set_aside', { ...NONE, start: true, undo: true }, ['다시 하기', '옛 지갑으로 되돌리기'], []],
    ['created', { ...NONE, start: true, check: true, undo: true }, ['새 지갑 확인하기', '다시 하기', '옛 지갑으로 되돌리기'], []],
    ['rescanned', { ...NONE, undo: true, close: true }, ['옛 지갑으로 되돌리기', '마치기'], []],
    ['stopping', { ...NONE, start: true, close: true }, ['다시 하기', '마치기'], []],
    ['reindexing', { ...NONE, close: true }, ['옛 지갑으로 되돌리기', '마치기'], ['옛 지갑으로 되돌리기']],
    // An undo a crash cut short is finished by undoing again.
    ['undoing', { ...NONE, undo: true }, ['옛 지갑으로 되돌리기'], []],
  ])('reopened at %s it offers what the status allows', async (stage, can, shown, disabled) => {
    const call = vi.fn(async () => ({ stage, plan: stage === 'reindexing' ? 'prune' : 'rescan', busy: false, interrupted: stage === 'stopping', aside: 'wallet.dat.before-words-20261228-120000', can }));
    await open({ call });
    expect(texts('.wr-actions button')).toEqual(['창 닫기', ...shown]);
    expect(texts('.wr-actions button:disabled')).toEqual(disabled);
    expect(STAGE_BUTTONS[stage].length).toBe(shown.length);
  });

  it.each([
    ['a search that failed', { last_error: 'Rescan failed: disk read error' }, '옛 거래를 다 찾지 못했습니다', ['Rescan failed: disk read error', '잔액이 아직 다 보이지 않을 수 있어요. 「지금 찾기」로 다시 찾아 주세요.']],
    ['a search the owner stopped before a restart', { aborted: true }, '옛 거래 찾기를 멈췄습니다', ['「지금 찾기」를 누르면 처음부터 다시 찾습니다.']],
    ['a wallet not searched yet', {}, '새 지갑이 맞습니다', ['이제 블록체인에서 이 지갑의 옛 거래를 찾아야 잔액이 보입니다. 찾는 동안(몇 분에서 몇 시간) 입금 확인이 멈추니, 가게가 한가해지면 알아서 찾습니다.']],
  ])('reopened at waiting_rescan after %s, says how the search ended', async (_, ended, title, lines) => {
    const quiet = { kind: 'window', starts_in_min: 0, window_min: 240, tight: false };
    const status = { stage: 'waiting_rescan', plan: 'rescan', busy: false, interrupted: false, aborted: false, last_error: '', ...ended, can: { ...NONE, rescan: true, close: true } };
    const call = vi.fn(async (cmd) => (cmd === 'words_restore_status' ? status : cmd === 'reindex_window' ? quiet : { stage: 'rescanning', to_height: 400 }));
    await open({ call });
    expect($('.wr-stage-title').textContent).toBe(title);
    expect(texts('.wr-body .modal-text').filter((t) => lines.includes(t))).toEqual(lines);
    // Only a search the owner stopped waits for the owner to start it again.
    expect(call.mock.calls.some(([cmd]) => cmd === 'words_restore_rescan')).toBe(ended.aborted !== true);
  });

  it.each([
    [true, '옛 거래 찾기의 끝을 받지 못했습니다'],
    [false, '옛 거래 찾기가 끊겼습니다'],
  ])('a search the program lost on a restart with the node running %s is said as the node may be', async (running, title) => {
    const call = vi.fn(async () => ({ stage: 'rescanning', plan: 'rescan', busy: false, rescanning: true, interrupted: true, node_running: running, can: { ...NONE, rescan: true, undo: true, close: true } }));
    await open({ call });
    expect($('.wr-stage-title').textContent).toBe(title);
  });

  it('shows the prune plan as the program words it', async () => {
    const call = vi.fn(async () => ({ stage: 'reindexing', plan: 'prune', can: { ...NONE, close: true } }));
    await open({ call });
    expect(texts('.wr-body .modal-text')).toContain('가지치기(prune) 노드라 체인을 다시 받으며 옛 거래를 찾습니다. 따로 찾을 필요가 없습니다.');
  });

  it('reopened while a step runs, waits for it and reads the status again', async () => {
    const p = program({ stage: 'set_aside' });
    p.state.busy = true;
    const { timers } = await open(p);
    expect($('.wr-stage-title').textContent).toBe('새 지갑을 만드는 중…');
    expect(texts('.wr-actions button:enabled')).toEqual(['창 닫기']);
    p.state.busy = false;
    p.state.stage = 'created';
    await timers.runTimeouts();
    expect($('.wr-stage-title').textContent).toBe('새 지갑을 만들었습니다');
  });

  it('shows a refused check with the way on', async () => {
    const mismatch = '새로 만든 지갑의 첫 주소가 복구 단어의 첫 주소와 다릅니다. 단어와 비밀 문구를 확인해 「다시 하기」를 누르거나 옛 지갑으로 되돌려 주세요.';
    const p = program({ stage: 'created', check: () => new Error(mismatch) });
    await open(p);
    button('새 지갑 확인하기').click();
    await flush();
    expect($('.wr-note').textContent).toBe(mismatch);
    expect(button('다시 하기').disabled).toBe(false);
    button('다시 하기').click();
    expect($('.wr-words')).not.toBeNull();
  });

  it('goes back to the old wallet after asking, and says where the words wallet was kept', async () => {
    const p = program({ stage: 'created' });
    p.state.aside = 'wallet.dat.before-words-20261228-120000';
    const confirm = vi.fn(async () => true);
    await open(p, { confirm });
    button('옛 지갑으로 되돌리기').click();
    await flush();
    expect(confirm).toHaveBeenCalledOnce();
    expect($('.wr-stage-title').textContent).toBe('옛 지갑으로 되돌렸습니다');
    expect($('.wr-kept .mono').textContent).toBe('wallet.dat.from-words-20261228-120500');
  });

  it('points a restored wallet without a pass phrase to the wallet lock card', async () => {
    const p = program({ stage: 'rescanned', walletEncrypted: false });
    const openLockCard = vi.fn();
    await open(p, { openLockCard });
    expect($('.wr-needs-pass p').textContent).toBe('되살린 지갑에는 아직 암호가 없습니다. 이 컴퓨터를 쓰는 누구나 돈을 보낼 수 있어요. 지갑 화면의 「지갑 잠금」 카드에서 암호를 걸어 주세요.');
    button('지갑 암호 걸기').click();
    expect(openLockCard).toHaveBeenCalledOnce();
    expect($('.words-restore')).toBeNull();

    document.body.innerHTML = '';
    await open(program({ stage: 'rescanned', walletEncrypted: true }));
    expect($('.wr-needs-pass')).toBeNull();
  });

  it('forgets the words when closed while comparing', async () => {
    const p = program();
    const { view } = await open(p);
    await typeWords();
    button('창 닫기').click();
    expect(view.holdsWords).toBe(false);
    expect($('.words-restore')).toBeNull();
  });
});
