import { afterEach, describe, expect, it, vi } from 'vitest';
import { promptText } from '../src/main/dialog.js';
import { MOVE_TEXTS as T, aboutToken, moveOwnerToken } from '../src/main/owner-move.js';

const TO = 'RHk3qLw9PzX8n2TfV6yJcM5bA7dGeU4sKr';
const TXID = 'cd'.repeat(32);
const LOCKED = { encrypted: true, unlocked: false, unlocked_until: 0 };

afterEach(() => {
  document.body.innerHTML = '';
});

// Dialogs that answer from a list, in turn, and remember what they were asked.
function scripted(answers) {
  const asked = [];
  const prompt = (kind) => async (opts) => {
    asked.push({ kind, ...opts });
    return answers.shift();
  };
  return {
    asked,
    dialogs: {
      promptText: prompt('text'),
      promptPassword: prompt('pass'),
      showMessage: async (opts) => void asked.push({ kind: 'message', ...opts }),
    },
  };
}

function program({ lock = LOCKED, move = TXID } = {}) {
  return vi.fn(async (cmd) => {
    if (cmd === 'wallet_lock_state') {
      if (lock instanceof Error) throw lock.message;
      return lock;
    }
    if (cmd === 'move_owner_token') {
      if (move instanceof Error) throw move.message;
      return move;
    }
    throw `unexpected ${cmd}`;
  });
}

const moves = (call) => call.mock.calls.filter(([cmd]) => cmd === 'move_owner_token');

describe('moving an ownership token', () => {
  it('with one token goes straight to the address, then the typed name, the pass phrase and the move with trimmed answers', async () => {
    const { asked, dialogs } = scripted([`  ${TO}\n`, ' SHOP! ', ' pass with spaces ']);
    const call = program();
    const done = await moveOwnerToken({ call, tokens: ['SHOP!'], dialogs });

    expect(asked.map((a) => [a.kind, a.title])).toEqual([
      ['text', T.whereTitle],
      ['text', T.sureTitle],
      ['pass', T.passTitle],
      ['message', T.doneTitle],
    ]);
    expect(asked[0].text).toBe(T.whereText);
    // 숍 ends in a consonant: 「SHOP!」 으로 … 「SHOP!」 을.
    expect(asked[1]).toMatchObject({ text: [T.sureTextConsonant, 'SHOP!'], lines: [[T.sureType, 'SHOP!']] });
    expect(asked[2].note).toBe(T.passNote);
    expect(moves(call)).toEqual([['move_owner_token', { asset: 'SHOP!', confirmName: 'SHOP!', toAddress: TO, passphrase: ' pass with spaces ' }]]);
    const [note, gap, label, txid] = [asked[3].text, ...asked[3].lines];
    expect([note, gap, label, txid.textContent]).toEqual([T.doneText, '', T.doneTxid, TXID]);
    expect(done).toEqual({ txid: TXID });
  });

  it('with several tokens asks which one, listing them, and moves the trimmed choice', async () => {
    const { asked, dialogs } = scripted([' SHOP/BREAD! ', TO, 'SHOP/BREAD!', 'pw']);
    const call = program();
    await moveOwnerToken({ call, tokens: ['SHOP!', 'SHOP/BREAD!'], dialogs });
    expect(asked[0]).toMatchObject({ kind: 'text', title: T.whichTitle, text: [T.whichText, 'SHOP!, SHOP/BREAD!'] });
    // 브레드 ends in a vowel: 「SHOP/BREAD!」 로 … 「SHOP/BREAD!」 를.
    expect(asked[2].text).toEqual([T.sureText, 'SHOP/BREAD!']);
    expect(asked[2].lines).toEqual([[T.sureTypeVowel, 'SHOP/BREAD!']]);
    expect(moves(call)[0][1].asset).toBe('SHOP/BREAD!');
  });

  it.each([
    ['another letter case', 'shop!'],
    ['the name without its mark', 'SHOP'],
  ])('ends with the unknown-name message for %s', async (_, typed) => {
    const { asked, dialogs } = scripted([typed]);
    const call = program();
    expect(await moveOwnerToken({ call, tokens: ['SHOP!', 'CAFE!'], dialogs })).toBeNull();
    expect(asked.at(-1)).toEqual({ kind: 'message', title: T.unknownTitle, text: [T.unknownText, typed] });
    expect(asked).toHaveLength(2);
    expect(call).not.toHaveBeenCalled();
  });

  // answers in turn for two held tokens: choice, address, typed name, pass phrase
  const FULL = ['SHOP!', TO, 'SHOP!', 'pw'];
  it.each([
    ['the choice cancelled', 0, null],
    ['the choice left empty', 0, '   '],
    ['the address cancelled', 1, null],
    ['the address left empty', 1, ''],
    ['the typed name cancelled', 2, null],
    ['the typed name left empty', 2, ' '],
    ['the pass phrase cancelled', 3, null],
    ['the pass phrase left empty', 3, ''],
  ])('ends silently with %s', async (_, at, answer) => {
    const { asked, dialogs } = scripted([...FULL.slice(0, at), answer]);
    const call = program();
    expect(await moveOwnerToken({ call, tokens: ['SHOP!', 'CAFE!'], dialogs })).toBeNull();
    expect(asked).toHaveLength(at + 1);
    expect(asked.some((a) => a.kind === 'message')).toBe(false);
    expect(moves(call)).toEqual([]);
  });

  it('shows the program\'s refusal under its own title', async () => {
    const { asked, dialogs } = scripted([TO, 'SHOP!', 'pw']);
    const call = program({ move: new Error('확인이 맞지 않습니다. 옮기려면 「SHOP!」 을 글자 그대로 적어 주세요.') });
    expect(await moveOwnerToken({ call, tokens: ['SHOP!'], dialogs })).toBeNull();
    expect(asked.at(-1)).toEqual({ kind: 'message', title: T.failTitle, text: '확인이 맞지 않습니다. 옮기려면 「SHOP!」 을 글자 그대로 적어 주세요.' });
    expect(asked.some((a) => a.title === T.doneTitle)).toBe(false);
  });

  it.each([
    ['a wallet without a pass phrase is not asked for one and moves with none', { encrypted: false, unlocked: true, unlocked_until: null }, false],
    ['a wallet whose state cannot be read is still asked', new Error('노드에 닿지 못했습니다'), true],
  ])('%s', async (_, lock, asks) => {
    const { asked, dialogs } = scripted([TO, 'SHOP!', 'pw']);
    const call = program({ lock });
    await moveOwnerToken({ call, tokens: ['SHOP!'], dialogs });
    expect(asked.some((a) => a.kind === 'pass')).toBe(asks);
    expect(moves(call)[0][1].passphrase).toBe(asks ? 'pw' : null);
  });
});

describe('the text prompt', () => {
  const submit = (value) => {
    const form = document.querySelector('.modal:not([hidden]) form');
    form.querySelector('input').value = value;
    form.dispatchEvent(new Event('submit', { cancelable: true }));
  };

  it('answers the typed text untouched and draws the marked words bold with the values filled in', async () => {
    const answer = promptText({ title: T.sureTitle, text: [T.sureText, 'SHOP!'], lines: [[T.sureType, 'SHOP!']] });
    const texts = [...document.querySelectorAll('.modal .modal-text')];
    expect(texts.map((p) => p.textContent)).toEqual([
      '옮기면 「SHOP!」 로 새 자산을 만들 권리가 그 지갑으로 넘어갑니다. 되돌릴 수 없습니다.',
      '계속하려면 아래에 「SHOP!」 을 글자 그대로 적어 주세요.',
    ]);
    expect(texts[0].querySelector('b').textContent).toBe('그 지갑으로 넘어갑니다.');
    expect(document.activeElement).toBe(document.querySelector('.modal input'));
    submit(' SHOP! ');
    await expect(answer).resolves.toBe(' SHOP! ');
    expect(document.querySelector('.modal')).toBeNull();
  });

  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['the cancel button', () => document.querySelector('.modal .ghost-btn').click()],
  ])('answers null on %s', async (_, cancel) => {
    const answer = promptText({ title: T.whereTitle, text: T.whereText });
    document.querySelector('.modal input').value = TO;
    cancel();
    await expect(answer).resolves.toBeNull();
    expect(document.querySelector('.modal')).toBeNull();
  });
});

describe('the token in the move texts', () => {
  it.each([
    ['SHOP!', '옮기면 「SHOP!」 으로 새 자산을 만들 권리가 그 지갑으로 넘어갑니다. 되돌릴 수 없습니다.', '계속하려면 아래에 「SHOP!」 을 글자 그대로 적어 주세요.', '이 컴퓨터에 「SHOP!」 은 없습니다.'],
    ['CAFE!', '옮기면 「CAFE!」 로 새 자산을 만들 권리가 그 지갑으로 넘어갑니다. 되돌릴 수 없습니다.', '계속하려면 아래에 「CAFE!」 를 글자 그대로 적어 주세요.', '이 컴퓨터에 「CAFE!」 는 없습니다.'],
    ['MALL!', '옮기면 「MALL!」 로 새 자산을 만들 권리가 그 지갑으로 넘어갑니다. 되돌릴 수 없습니다.', '계속하려면 아래에 「MALL!」 을 글자 그대로 적어 주세요.', '이 컴퓨터에 「MALL!」 은 없습니다.'],
  ])('%s takes the particles its last sound asks for', (token, sure, type, unknown) => {
    const fill = ([text, value]) => text.replace('{0}', value).replaceAll('**', '');
    expect([fill(aboutToken('sureText', token)), fill(aboutToken('sureType', token)), fill(aboutToken('unknownText', token))]).toEqual([sure, type, unknown]);
  });
});
