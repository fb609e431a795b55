import { afterEach, describe, expect, it, vi } from 'vitest';
import { lockCard, openPassDialog, passCheck, passMode, passResult } from '../src/main/wallet-lock.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const SENTENCE = '암호를 잊으면 되돌릴 수 없다';
const TEN_HANGUL = '가나다라마바사아자차';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the pass-phrase dialog rules', () => {
  it.each([
    ['nothing typed', { fresh: '' }, false, ['암호가 짧습니다. {0}글자 더 필요합니다.', 10]],
    ['nine characters, even when all else is right', { fresh: '123456789', again: '123456789', typed: SENTENCE }, false, ['암호가 짧습니다. {0}글자 더 필요합니다.', 1]],
    ['a short phrase is reported before a mismatch', { fresh: 'abc', again: 'xyz' }, false, ['암호가 짧습니다. {0}글자 더 필요합니다.', 7]],
    ['ten Hangul syllables count as ten', { fresh: TEN_HANGUL, again: TEN_HANGUL, typed: SENTENCE }, true, ['✅ 두 암호가 같습니다.']],
    ['a mismatch is reported before the sentence', { fresh: 'correct horse', again: 'correct horsE', typed: '' }, false, ['🔴 두 번 넣은 암호가 다릅니다.']],
    ['the sentence not typed yet', { fresh: 'correct horse', again: 'correct horse', typed: '암호를 잊으면' }, false, ['아래 문장을 그대로 입력하시면 됩니다.']],
    ['the sentence with spaces around it', { fresh: 'correct horse', again: 'correct horse', typed: `  ${SENTENCE} ` }, true, ['✅ 두 암호가 같습니다.']],
  ])('new mode: %s', (_, fields, ready, hint) => {
    expect(passCheck({ mode: 'new', sentence: SENTENCE, ...fields })).toEqual({ ready, hint });
  });

  it('in change mode waits for the current pass phrase without a hint of its own', () => {
    const fields = { sentence: '암호를 바꾼다', typed: '암호를 바꾼다', fresh: 'correct horse', again: 'correct horse' };
    expect(passCheck({ mode: 'change', current: '', ...fields })).toEqual({ ready: false, hint: ['✅ 두 암호가 같습니다.'] });
    expect(passCheck({ mode: 'change', current: 'old one', ...fields }).ready).toBe(true);
  });

  it.each([
    ['the state cannot be read', { ok: false, error: '노드에 닿지 못했습니다' }, 'new'],
    ['a wallet without a pass phrase', { ok: true, value: { encrypted: false, unlocked: true, unlocked_until: null } }, 'new'],
    ['a locked wallet', { ok: true, value: { encrypted: true, unlocked: false, unlocked_until: 0 } }, 'change'],
    ['an open wallet', { ok: true, value: { encrypted: true, unlocked: true, unlocked_until: 1900000000 } }, 'change'],
  ])('opens in the right mode when %s', (_, state, mode) => {
    expect(passMode(state)).toBe(mode);
  });
});

const words = (result) => [result.head, ...result.paragraphs.map((p) => p.map((piece) => (typeof piece === 'string' ? piece : piece.b)).join(' '))];

describe('what the card says afterwards', () => {
  const NOT_SET = '⚠️ 백업 암호는 따로 정하셔야 합니다 — 「이 컴퓨터」에서.';

  it('after putting on a pass phrase with the backup set: a warning that the server stopped and that the backup opens with it', () => {
    const result = passResult({ mode: 'new', backupSet: true, sure: true });
    expect(result.warn).toBe(true);
    expect(words(result)).toEqual([
      '암호를 걸었습니다. 서버가 꺼졌습니다.',
      '레이븐 서버를 다시 켜야 가게가 다시 돕니다. 암호를 종이에 적어 안전한 곳에 두세요 — 이 컴퓨터가 아닌 곳에.',
      '이 암호 하나로 백업도 열립니다.',
      '새 컴퓨터에서 가게를 되살릴 때 이 암호를 칩니다.',
    ]);
  });

  it.each([
    ['new', '암호를 걸었습니다. 서버가 꺼졌습니다.'],
    ['change', '바꿨습니다'],
  ])('in %s mode without the backup set says to set it apart and nothing about backups opening', (mode, head) => {
    const text = words(passResult({ mode, backupSet: false }));
    expect(text[0]).toBe(head);
    expect(text.at(-1)).toBe(NOT_SET);
    expect(text.join('\n')).not.toMatch(/백업도 열립니다|새 암호|예전 암호/);
  });

  it('after a change with the backup set explains old and new backups', () => {
    const result = passResult({ mode: 'change', backupSet: true });
    expect(result.warn).toBe(false);
    const text = words(result).join('\n');
    expect(text).toContain('「새 암호」');
    expect(text).toContain('「예전 암호」');
    expect(text).toContain('새로 한 부 만들어 두세요.');
    expect(text).not.toContain(NOT_SET);
  });

  it('does not claim the encryption is certain when the node never answered', () => {
    expect(words(passResult({ mode: 'new', backupSet: true, sure: false })).join('\n')).toContain('암호가 걸렸는지 확인해 주세요');
    expect(words(passResult({ mode: 'new', backupSet: true, sure: true })).join('\n')).not.toContain('암호가 걸렸는지 확인해 주세요');
  });
});

function program(answers) {
  return vi.fn(async (cmd, args) => {
    const answer = answers[cmd];
    const value = typeof answer === 'function' ? answer(args) : answer;
    if (value instanceof Error) throw value.message;
    return value;
  });
}


describe('the pass-phrase dialog', () => {
  it('changes the pass phrase, sets the backup pass phrase to it and empties its fields', async () => {
    const call = program({ encryption_state: { encrypted: true, unlocked: false, unlocked_until: 0 }, change_passphrase: null, backup_pass_set: { set: true } });
    const done = openPassDialog({ call });
    await flush();
    const form = document.querySelector('.pass-form');
    expect(form.querySelector('.modal-title').textContent).toBe('암호 바꾸기');
    const [current, fresh, again] = form.querySelectorAll('input[type="password"]');
    const typed = form.querySelector('input[type="text"]');
    const button = form.querySelector('button[type="submit"]');
    expect(button.textContent).toBe('암호 바꾸기');
    current.value = 'old horse';
    fresh.value = 'new horse battery';
    again.value = 'new horse battery';
    typed.value = '암호를 바꾼다';
    form.dispatchEvent(new Event('input', { bubbles: true }));
    expect(button.disabled).toBe(false);
    const inputs = [current, fresh, again, typed];
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await expect(done).resolves.toEqual({ mode: 'change', backupSet: true, sure: true });
    expect(call.mock.calls).toEqual([
      ['encryption_state'],
      ['change_passphrase', { old: 'old horse', new: 'new horse battery', confirm: 'new horse battery' }],
      ['backup_pass_set', { pass: 'new horse battery', walletPass: 'new horse battery' }],
    ]);
    expect(inputs.map((i) => i.value)).toEqual(['', '', '', '']);
    expect(document.querySelector('.modal')).toBeNull();
  });

  it('puts on a first pass phrase when the state cannot be read, and reports a backup that was not set', async () => {
    const call = program({ encryption_state: new Error('노드에 닿지 못했습니다'), encrypt_wallet: { encrypted: true, node_stopped: true, sure: false }, backup_pass_set: new Error('노드에 닿지 못했습니다') });
    const done = openPassDialog({ call });
    await flush();
    const form = document.querySelector('.pass-form');
    expect(form.querySelector('.modal-title').textContent).toBe('지갑에 암호 걸기');
    expect(form.querySelector('input[autocomplete="current-password"]')).toBeNull();
    const [fresh, again] = form.querySelectorAll('input[type="password"]');
    fresh.value = again.value = TEN_HANGUL;
    form.querySelector('input[type="text"]').value = SENTENCE;
    form.dispatchEvent(new Event('input', { bubbles: true }));
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await expect(done).resolves.toEqual({ mode: 'new', backupSet: false, sure: false });
    expect(call.mock.calls[1]).toEqual(['encrypt_wallet', { passphrase: TEN_HANGUL, confirm: TEN_HANGUL }]);
  });

  it('shows a refusal in place, sets no backup pass phrase and lets the owner try again', async () => {
    const call = program({ encryption_state: { encrypted: true, unlocked: false, unlocked_until: 0 }, change_passphrase: new Error('지금 쓰는 암호가 맞지 않습니다.') });
    openPassDialog({ call });
    await flush();
    const form = document.querySelector('.pass-form');
    const [current, fresh, again] = form.querySelectorAll('input[type="password"]');
    current.value = 'wrong';
    fresh.value = again.value = 'new horse battery';
    form.querySelector('input[type="text"]').value = '암호를 바꾼다';
    form.dispatchEvent(new Event('input', { bubbles: true }));
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(form.querySelector('.pass-note .notice.warn').textContent).toBe('지금 쓰는 암호가 맞지 않습니다.');
    expect(form.querySelector('button[type="submit"]').disabled).toBe(false);
    expect(call.mock.calls.map(([cmd]) => cmd)).toEqual(['encryption_state', 'change_passphrase']);
  });

  it('never sends while the button rules say no', async () => {
    const call = program({ encryption_state: { encrypted: false, unlocked: true, unlocked_until: null } });
    openPassDialog({ call });
    await flush();
    const form = document.querySelector('.pass-form');
    const [fresh, again] = form.querySelectorAll('input[type="password"]');
    fresh.value = again.value = 'correct horse';
    form.dispatchEvent(new Event('input', { bubbles: true }));
    expect(form.querySelector('.pass-hint').textContent).toBe('아래 문장을 그대로 입력하시면 됩니다.');
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(call.mock.calls).toEqual([['encryption_state']]);
  });
});

describe('lock now', () => {
  it('ignores a refusal, empties every password field on the page and reads the state again', async () => {
    const call = program({ encryption_state: { encrypted: false, unlocked: true, unlocked_until: null }, lock_wallet: new Error('walletlock: running with an unencrypted wallet') });
    const { card, load } = lockCard({ call, root: document });
    const elsewhere = document.createElement('input');
    elsewhere.type = 'password';
    elsewhere.value = 'typed somewhere else';
    document.body.append(card, elsewhere);
    await load();
    card.querySelector('.ghost-btn').click();
    await flush();
    expect(elsewhere.value).toBe('');
    expect(call.mock.calls.map(([cmd]) => cmd)).toEqual(['encryption_state', 'lock_wallet', 'encryption_state']);
    expect(card.querySelector('.badge').textContent).toBe('암호가 걸려 있지 않아요');
  });
});
