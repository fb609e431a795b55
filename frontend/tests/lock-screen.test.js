import { beforeEach, describe, expect, it, vi } from 'vitest';
import { mountLockScreen, showNeedsPass, stripNeedsPass } from '../src/main/lock-screen.js';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// The program as the screen meets it: answers by command name (a value, a
// function of the arguments, or { fail: text }), and events pushed by name.
function fakeProgram(answers) {
  const calls = [];
  const handlers = new Map();
  const call = vi.fn(async (cmd, args) => {
    calls.push([cmd, args]);
    let answer = answers[cmd];
    if (typeof answer === 'function') answer = answer(args);
    if (answer && typeof answer === 'object' && 'fail' in answer) throw answer.fail;
    return answer;
  });
  const listen = (name, fn) => handlers.set(name, fn);
  const push = (name, payload) => handlers.get(name)?.(payload);
  return { call, calls, listen, push };
}

const $ = (id) => document.getElementById(id);
const shown = (id) => !$(id).hidden && !$(id).closest('[hidden]');
const locked = (reason, more = {}) => ({ locked: true, reason, since: 1, wallet_encrypted: true, backup_pass: false, ...more });
const snapshot = {
  balance: { known: true, confirmed: '12.5', has_pending: true, pending: '0.3' },
  recent: [
    { dir: 'out', sale: false, amount: '9', unit: 'RVN', conf: 3 },
    { dir: 'in', sale: true, amount: '1.25', unit: 'RVN', conf: 0 },
    { dir: 'in', sale: false, amount: '2', unit: 'RVN', conf: 4 },
    { dir: 'in', sale: false, amount: '<b>3</b>', unit: 'RVN', conf: 1 },
    { dir: 'in', sale: false, amount: '4', unit: 'RVN', conf: 1 },
  ],
  node: { state: 'syncing' },
};

let program;
let answers;
let reload;

function mount(lang = 'ko') {
  reload = vi.fn();
  program = fakeProgram(answers);
  return mountLockScreen({ root: document, call: program.call, listen: program.listen, lang: () => lang, reload });
}

beforeEach(() => {
  // A new body, out of reach of the observers an earlier test's screen left.
  const body = document.createElement('body');
  body.innerHTML =
    '<main id="page"><input type="password" id="other" value="secret"><div class="send-review"><button id="send-cancel"></button></div></main>' +
    '<div class="modal"><div class="modal-panel seed-words"><div class="modal-actions"><button class="ghost-btn"></button></div></div></div>';
  document.documentElement.replaceChild(body, document.body);
  document.documentElement.removeAttribute('data-app-locked');
  answers = { app_lock_state: locked('manual'), mini_state: { snapshot } };
});

describe('lock screen', () => {
  it('covers a locked page with the wallet feed, the form and an inert background', async () => {
    let closedWords = 0;
    let leftReview = 0;
    document.querySelector('.seed-words .ghost-btn').addEventListener('click', () => closedWords++);
    $('send-cancel').addEventListener('click', () => leftReview++);
    mount();
    await settle();
    expect(shown('app-lock')).toBe(true);
    expect($('sw-lock-title').textContent).toBe('지갑이 잠겨 있어요');
    expect($('sw-lock-lede').textContent).toBe('지갑을 잠갔어요. 들어온 돈은 계속 보여요. 보내기·서명·복구 단어는 잠금을 푼 뒤에 쓸 수 있어요.');
    expect(document.documentElement.getAttribute('data-app-locked')).toBe('manual');
    expect($('sw-lock-balance').textContent).toBe('12.5 RVN');
    expect($('sw-lock-incoming').textContent).toBe('들어오는 중 0.3 RVN');
    const rows = [...$('sw-lock-recent').children].map((li) => li.textContent);
    expect(rows).toEqual(['판매 1.25 RVN · 확인 전', '입금 2 RVN · 확인됨', '입금 <b>3</b> RVN · 확인됨']);
    expect($('sw-lock-recent').querySelector('b')).toBeNull();
    expect($('sw-lock-node').textContent).toBe('따라잡는 중');
    expect(shown('sw-lock-form')).toBe(true);
    expect(document.activeElement).toBe($('sw-lock-pass'));
    expect($('page').inert).toBe(true);
    expect($('other').value).toBe('');
    expect(closedWords).toBe(1);
    expect(leftReview).toBe(1);
    // Later top-level elements go inert too, the quit dialog excepted.
    const late = document.createElement('div');
    document.body.append(late);
    const quit = document.createElement('div');
    quit.innerHTML = '<div class="quit-actions"></div>';
    document.body.append(quit);
    await settle();
    expect(late.inert).toBe(true);
    expect(quit.inert).toBeFalsy();
  });

  it('shows the store lock without amounts, its form only behind the admin button', async () => {
    answers.app_lock_state = locked('store');
    const screen = mount('en');
    await settle();
    expect($('sw-lock-title').textContent).toBe('Store read-only mode');
    expect($('sw-lock-balance').textContent).toBe('•••• RVN');
    expect([...$('sw-lock-recent').children][0].textContent).toBe('Sale •••• RVN · unconfirmed');
    expect(shown('sw-lock-form')).toBe(false);
    expect(document.activeElement).toBe($('sw-lock-admin'));
    $('sw-lock-admin').click();
    expect(shown('sw-lock-form')).toBe(true);
    expect(shown('sw-lock-admin')).toBe(false);
    expect(document.activeElement).toBe($('sw-lock-pass'));
    // A refresh while the screen shows keeps the owner's choice.
    await screen.refresh();
    expect(shown('sw-lock-form')).toBe(true);
  });

  it.each([
    ['standby', '지갑이 잠겨 있어요', '대기화면을 켤 때 잠갔어요.'],
    ['holiday', '지갑이 잠겨 있어요', '대기화면을 켤 때 잠갔어요.'],
  ])('shows the reason %s as standby', async (reason, titleText, ledeStart) => {
    answers.app_lock_state = locked(reason);
    mount();
    await settle();
    expect($('sw-lock-title').textContent).toBe(titleText);
    expect($('sw-lock-lede').textContent.startsWith(ledeStart)).toBe(true);
    expect(document.documentElement.getAttribute('data-app-locked')).toBe('standby');
  });

  it('offers an unlock without a password only when no secret exists', async () => {
    answers.app_lock_state = locked('manual', { wallet_encrypted: false, backup_pass: false });
    answers.app_unlock = { locked: false, verified_by: 'none', no_secret: true };
    mount();
    await settle();
    expect(shown('sw-lock-pass')).toBe(false);
    expect(shown('sw-lock-nosecret')).toBe(true);
    expect($('sw-lock-go').textContent).toBe('암호 없이 풀기');
    answers.app_lock_state = { locked: false, reason: null, since: null, wallet_encrypted: false, backup_pass: false };
    $('sw-lock-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect(program.calls).toContainEqual(['app_unlock', { passphrase: null }]);
    // The page loaded locked: unlocking reloads it.
    expect(reload).toHaveBeenCalled();
  });

  it('says a damaged backup pass file is damaged and takes the recovery words and their pass phrase instead', async () => {
    const wrongWords = '복구 단어가 맞지 않습니다. 적어 둔 단어를 순서대로 띄어 써서 넣고, 지갑을 만들 때 복구 단어 암호를 정했다면 그 암호도 넣어 주세요.';
    answers.app_lock_state = locked('manual', { wallet_encrypted: false, backup_pass: false, backup_pass_damaged: true });
    answers.app_unlock = { fail: wrongWords };
    mount();
    await settle();
    expect(shown('sw-lock-nosecret')).toBe(true);
    expect($('sw-lock-nosecret').textContent).toBe(
      '백업 암호 파일이 손상되어 어떤 암호로도 잠금을 풀 수 없어요. 지갑의 복구 단어를 순서대로 띄어 써서 넣으면 풀려요. 지갑을 만들 때 복구 단어 암호를 정했다면 그 암호도 넣어 주세요. 푼 뒤 「백업」에서 백업 암호를 새로 정해 주세요.',
    );
    expect(shown('sw-lock-pass')).toBe(true);
    expect(document.querySelector('label[for="sw-lock-pass"]').textContent).toBe('복구 단어');
    expect(shown('sw-lock-words-pass')).toBe(true);
    expect(document.querySelector('label[for="sw-lock-words-pass"]').textContent).toBe('복구 단어 암호 (정했을 때만)');
    expect($('sw-lock-go').textContent).toBe('복구 단어로 풀기');
    $('sw-lock-pass').value = 'word word';
    $('sw-lock-words-pass').value = '종이에 없는 암호';
    $('sw-lock-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect(program.calls).toContainEqual(['app_unlock', { passphrase: 'word word', wordsPass: '종이에 없는 암호' }]);
    expect($('sw-lock-words-pass').value).toBe('');
    expect($('sw-lock-err').textContent).toBe(wrongWords);
    expect($('sw-lock-go').textContent).toBe('복구 단어로 풀기');
  });

  it('keeps the password field when the node cannot say', async () => {
    answers.app_lock_state = locked('manual', { wallet_encrypted: null, backup_pass: false });
    mount();
    await settle();
    expect(shown('sw-lock-pass')).toBe(true);
    expect(shown('sw-lock-words-pass')).toBe(false);
    expect(shown('sw-lock-nosecret')).toBe(false);
    expect($('sw-lock-go').textContent).toBe('잠금 풀기');
  });

  it.each([
    ['암호가 맞지 않습니다.', '암호가 맞지 않습니다.', false],
    ['여러 번 틀려서 잠시 기다려야 해요. 30초 뒤에 다시 해 주세요.', '여러 번 틀려서 잠시 기다려야 해요. 조금 뒤에 다시 해 주세요.', false],
    ['노드가 응답하지 않아 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.', '노드가 응답하지 않아 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.', true],
    ['지갑 암호를 넣어 주세요.', '암호를 넣어 주세요.', false],
    ['잠금 상태를 저장하지 못했어요.', '잠금을 풀지 못했어요. 다시 해 주세요.', false],
    ['노드에게서 복구 단어를 받지 못해 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.', '노드에게서 복구 단어를 받지 못해 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.', true],
    [
      '백업 암호 파일이 손상되어 어떤 암호로도 잠금을 풀 수 없어요. 지갑의 복구 단어를 순서대로 띄어 써서 넣으면 풀려요. 푼 뒤 「백업」에서 백업 암호를 새로 정해 주세요.',
      '백업 암호 파일이 손상되어 어떤 암호로도 잠금을 풀 수 없어요. 지갑의 복구 단어를 순서대로 띄어 써서 넣으면 풀려요. 지갑을 만들 때 복구 단어 암호를 정했다면 그 암호도 넣어 주세요. 푼 뒤 「백업」에서 백업 암호를 새로 정해 주세요.',
      false,
    ],
  ])('answers the refusal %s with its own line', async (refusal, line, startNode) => {
    answers.app_unlock = { fail: refusal };
    mount();
    await settle();
    $('sw-lock-pass').value = 'typed';
    $('sw-lock-form').dispatchEvent(new Event('submit', { cancelable: true }));
    expect($('sw-lock-go').disabled).toBe(true);
    expect($('sw-lock-go').textContent).toBe('확인 중…');
    expect($('sw-lock-pass').value).toBe('');
    await settle();
    expect($('sw-lock-err').textContent).toBe(line);
    expect(shown('sw-lock-node-start')).toBe(startNode);
    expect($('sw-lock-go').disabled).toBe(false);
    expect($('sw-lock-go').textContent).toBe('잠금 풀기');
    expect(program.calls).toContainEqual(['app_unlock', { passphrase: 'typed' }]);
  });

  it('ignores a second submit while a check runs', async () => {
    let finish;
    answers.app_unlock = () => new Promise((resolve) => (finish = resolve));
    mount();
    await settle();
    $('sw-lock-form').dispatchEvent(new Event('submit', { cancelable: true }));
    $('sw-lock-form').dispatchEvent(new Event('submit', { cancelable: true }));
    expect(program.calls.filter(([cmd]) => cmd === 'app_unlock')).toHaveLength(1);
    finish({ locked: false });
    await settle();
  });

  it('hides without a reload on a page that loaded unlocked', async () => {
    answers.app_lock_state = { locked: false, reason: null, since: null, wallet_encrypted: true, backup_pass: false };
    mount();
    await settle();
    expect(shown('app-lock')).toBe(false);
    answers.app_lock_state = locked('manual');
    program.push('app-lock-changed', { locked: true, reason: 'manual' });
    await settle();
    expect(shown('app-lock')).toBe(true);
    answers.app_lock_state = { locked: false, reason: null, since: null, wallet_encrypted: true, backup_pass: false };
    program.push('app-lock-changed', { locked: false, reason: null });
    await settle();
    expect(shown('app-lock')).toBe(false);
    expect(reload).not.toHaveBeenCalled();
    expect($('page').inert).toBe(false);
    expect(document.documentElement.hasAttribute('data-app-locked')).toBe(false);
  });

  it('redraws the feed from each snapshot event', async () => {
    answers.mini_state = {};
    mount();
    await settle();
    expect($('sw-lock-balance').textContent).toBe('잔액 확인 중');
    expect($('sw-lock-recent').textContent).toBe('최근 들어온 돈이 없어요');
    program.push('app-lock-snapshot', { balance: { known: true, confirmed: null }, recent: [], node: { state: 'down' } });
    expect($('sw-lock-balance').textContent).toBe('•••• RVN');
    expect($('sw-lock-node').textContent).toBe('노드 응답 없음');
  });

  it('keeps Tab inside the screen', async () => {
    mount();
    await settle();
    const stops = [...$('app-lock').querySelectorAll('button, input')].filter((n) => !n.closest('[hidden]') && !n.hidden);
    stops.at(-1).focus();
    $('app-lock').dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    expect(document.activeElement).toBe(stops[0]);
    $('app-lock').dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true }));
    expect(document.activeElement).toBe(stops.at(-1));
  });

  it('starts the node and the standby screen from its buttons, ignoring their failures', async () => {
    answers.app_unlock = { fail: '노드가 응답하지 않아 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.' };
    answers.services_start = { fail: 'x' };
    answers.standby_open = { fail: 'y' };
    mount();
    await settle();
    $('sw-lock-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    $('sw-lock-node-start').click();
    $('sw-lock-standby').click();
    await settle();
    expect(program.calls).toContainEqual(['services_start', { only: 'node' }]);
    expect(program.calls.map(([cmd]) => cmd)).toContain('standby_open');
    expect($('sw-lock-node-start').disabled).toBe(false);
  });
});

describe('the wallet pass phrase first', () => {
  const refusal =
    'NEEDS_WALLET_PASS:지갑 암호가 아직 없어요. 암호가 없으면 잠가도 누구나 바로 풀 수 있어서 잠금이 의미가 없어요.';

  it('shows its dialog only for the marked refusal, once, and leads to the wallet page', () => {
    const openWallet = vi.fn();
    expect(showNeedsPass('노드가 응답하지 않아', { lang: () => 'ko', openWallet })).toBe(false);
    expect($('wf-need-pass')).toBeNull();
    expect(showNeedsPass(refusal, { lang: () => 'ko', openWallet })).toBe(true);
    expect(showNeedsPass(refusal, { lang: () => 'ko', openWallet })).toBe(true);
    expect(document.querySelectorAll('#wf-need-pass')).toHaveLength(1);
    const dialog = $('wf-need-pass');
    expect(dialog.getAttribute('role')).toBe('alertdialog');
    expect(dialog.querySelector('h2').textContent).toBe('먼저 지갑 암호를 걸어 주세요');
    expect(dialog.querySelector('p').textContent).toBe(
      '지갑 암호가 아직 없어요. 암호가 없으면 잠가도 누구나 바로 풀 수 있고, 파일로 꺼낸 지갑은 그 파일을 주운 사람이 돈을 쓸 수 있어요. 지갑 화면에서 10글자 이상 암호를 정한 뒤 다시 해 주세요.',
    );
    const [go, close] = dialog.querySelectorAll('button');
    expect(document.activeElement).toBe(go);
    expect(close.textContent).toBe('닫기');
    go.click();
    expect(openWallet).toHaveBeenCalled();
    expect($('wf-need-pass')).toBeNull();
  });

  it('speaks Korean where the page language has no table', () => {
    showNeedsPass(refusal, { lang: () => 'de' });
    expect($('wf-need-pass').querySelector('h2').textContent).toBe('먼저 지갑 암호를 걸어 주세요');
  });

  it('comes from a refusal event, from the display card and from a refused store mode', async () => {
    answers.app_lock_state = { locked: false, reason: null, since: null, wallet_encrypted: false, backup_pass: false };
    answers.app_lock_now = { fail: refusal };
    const screen = mount();
    await settle();
    program.push('app-lock-refused', refusal);
    expect($('wf-need-pass')).not.toBeNull();
    $('wf-need-pass').remove();
    window.dispatchEvent(new CustomEvent('app-lock-needs-wallet-pass', { detail: refusal }));
    expect($('wf-need-pass')).not.toBeNull();
    $('wf-need-pass').remove();
    await expect(screen.storeMode()).rejects.toBe(refusal);
    expect($('wf-need-pass')).not.toBeNull();
    expect(program.calls).toContainEqual(['app_lock_now', { reason: 'store' }]);
    expect(stripNeedsPass(refusal)).toBe(refusal.slice('NEEDS_WALLET_PASS:'.length));
    expect(stripNeedsPass('다른 글')).toBe('다른 글');
  });
});
