import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyHeading, openDropDialog } from '../src/main/restore-drop.js';
import { NODE_STOPPED } from '../src/main/restore-drop.js';

const flush = async () => {
  for (let i = 0; i < 12; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const q = (sel) => document.querySelector(sel);
const names = (call) => call.mock.calls.map(([c]) => c);
const calls = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd);
const button = (label) => [...document.querySelectorAll('.modal button')].find((b) => b.textContent === label);

afterEach(() => {
  document.querySelectorAll('.modal').forEach((m) => m.remove());
});

const FULL_OPEN = {
  items: [{ key: 'wallet', what: '지갑', detail: '512 KB', why: '잔액과 자산의 열쇠입니다' }],
  day: '2026-12-19',
  empty: false,
  note: null,
  ticket: 'a'.repeat(32),
  kind: 'full',
  verified_by: 'wallet',
  expires_in: 600,
};
const WALLET_OPEN = {
  fingerprint: '1a2b3c4d',
  size: 4096,
  same_as_current: false,
  items: [{ key: 'wallet', what: '지갑', why: '잔액과 자산의 열쇠입니다' }],
  ticket: 'b'.repeat(32),
  kind: 'wallet',
  verified_by: 'backup',
  expires_in: 600,
};

function program(kind, overrides = {}) {
  const answers = {
    restore_drop_inspect: ({ path }) => ({ kind, name: path.split('/').pop(), path, size: 2048, modified: 1_766_100_000, day: '2025-12-18', scope: kind === 'full' ? 'wallet_and_shop' : 'wallet_only' }),
    restore_drop_open: kind === 'full' ? FULL_OPEN : WALLET_OPEN,
    restore_drop_apply: { ok: true, done: [{ what: '지갑', previous: '/d/.wallet.dat.before' }], failed: [] },
    restore_drop_cancel: { ok: true, had: true },
    wallet_file_status: { proof: 'wallet' },
    node_status: new Error('노드에 닿지 못했습니다'),
    ...overrides,
  };
  return vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    if (typeof a === 'function') return a(args);
    if (a instanceof Error) throw a.message;
    return a;
  });
}

async function openTo(call, path, { secret = '', walletPass = 'wallet pass', mode = 'key' } = {}) {
  const dialog = openDropDialog({ paths: [path], call });
  await flush();
  button('되살리기 준비').click();
  // The step reads which pass phrase the owner check takes first.
  await flush();
  if (mode === 'pass') q('.modal input[value="pass"]').checked = true;
  q('.drop-secret').value = secret;
  if (q('.drop-wallet-pass')) q('.drop-wallet-pass').value = walletPass;
  button('열어 보기').click();
  await flush();
  return dialog;
}

describe('the dropped-file dialog', () => {
  it('refuses two backup files at once and calls nothing but the cancel on closing', async () => {
    const call = program('full');
    const dialog = openDropDialog({ paths: ['/u/a.ztlock', '/u/b.ztlock'], call });
    await flush();
    expect(q('.modal').textContent).toContain('백업 파일을 놓으셨어요');
    expect(q('.modal').textContent).toContain('백업 파일은 한 번에 하나씩 놓아 주세요.');
    expect(names(call)).toEqual([]);
    button('닫기').click();
    await flush();
    expect(names(call)).toEqual(['restore_drop_cancel']);
    expect(dialog.isOpen).toBe(false);
    expect(q('.modal')).toBe(null);
  });

  it('says it looked at the backup file only when other files came with it', async () => {
    const call = program('full');
    openDropDialog({ paths: ['/u/a.ztlock'], mixed: true, call });
    await flush();
    expect(q('.modal').textContent).toContain('백업 파일과 다른 파일을 같이 놓으셨어요. 백업 파일만 봤어요 — 다른 파일은 따로 다시 놓아 주세요.');
    expect(calls(call, 'restore_drop_inspect')).toEqual([['restore_drop_inspect', { path: '/u/a.ztlock' }]]);
    expect(q('.modal').textContent).toContain('이 백업에서 되살릴까요?');
  });

  it('will not open a wallet file with an empty secret, and clears both secrets after opening it', async () => {
    const call = program('wallet');
    await openTo(call, '/u/지갑.swwallet', { secret: '' });
    expect(calls(call, 'restore_drop_open')).toEqual([]);
    expect(q('.drop-prepare .setting-note').textContent).toBe('값을 넣어 주세요.');
    const secret = q('.drop-secret');
    const walletPass = q('.drop-wallet-pass');
    secret.value = 'K'.repeat(52);
    button('열어 보기').click();
    await flush();
    expect(calls(call, 'restore_drop_open')).toEqual([['restore_drop_open', { path: '/u/지갑.swwallet', mode: 'key', secret: 'K'.repeat(52), walletPass: 'wallet pass' }]]);
    expect([secret.value, walletPass.value]).toEqual(['', '']);
    expect(q('.modal').textContent).toContain('지문(앞 8자리): 1a2b3c4d');
  });

  it('opens a full backup with an empty secret but never without the wallet pass phrase', async () => {
    const call = program('full');
    await openTo(call, '/u/a.ztlock', { secret: '', walletPass: '' });
    expect(calls(call, 'restore_drop_open')).toEqual([]);
    q('.drop-wallet-pass').value = 'wallet pass';
    button('열어 보기').click();
    await flush();
    expect(calls(call, 'restore_drop_open')).toEqual([['restore_drop_open', { path: '/u/a.ztlock', mode: 'key', secret: '', walletPass: 'wallet pass' }]]);
    expect(q('.modal').textContent).toContain('열어 봤어요. 아직 아무것도 바꾸지 않았어요.');
  });

  it('keeps the apply button disabled for the same wallet even with the box ticked', async () => {
    const call = program('wallet', { restore_drop_open: { ...WALLET_OPEN, same_as_current: true } });
    await openTo(call, '/u/지갑.swwallet', { secret: 'pass phrase' });
    expect(q('.modal').textContent).toContain('지금 쓰는 지갑과 같은 파일이에요. 바꿀 필요가 없어요.');
    q('.drop-confirm-box').click();
    expect(button('이 백업에서 되살리기').disabled).toBe(true);
  });

  it('applies a full backup with its ticket and secret once ticked, and lists where the old files went', async () => {
    const call = program('full', {
      restore_drop_apply: { ok: false, done: [{ what: '지갑', previous: '/d/.wallet.dat.before' }], failed: [{ what: '주문', why: '읽지 못했어요' }], previous: '/d/.orders.json.before' },
    });
    await openTo(call, '/u/a.ztlock', { secret: '외우는백업암호입니다', mode: 'pass' });
    expect(calls(call, 'restore_drop_open')[0][1].mode).toBe('pass');
    const apply = button('이 백업에서 되살리기');
    expect(apply.disabled).toBe(true);
    q('.drop-confirm-box').click();
    expect(apply.disabled).toBe(false);
    apply.click();
    await flush();
    expect(calls(call, 'restore_drop_apply')).toEqual([['restore_drop_apply', { ticket: 'a'.repeat(32), secret: '외우는백업암호입니다', confirmed: true }]]);
    const text = q('.modal').textContent;
    expect(text).toContain('일부만 되살렸어요. 아래 실패한 항목과 이전 파일 위치를 확인해 주세요.');
    expect(text).toContain('주문 — 읽지 못했어요');
    // Kept under hidden names, which the dialog says in words.
    expect([...document.querySelectorAll('.modal .rs-kept li')].map((li) => li.textContent)).toEqual([
      '/d 폴더 안에 숨긴 파일로 남겨 두었어요: .wallet.dat.before',
      '/d 폴더 안에 숨긴 파일로 남겨 두었어요: .orders.json.before',
    ]);
    expect(document.querySelector('.modal').textContent).toContain('숨긴 파일은 파일 관리자에서 Ctrl+H 를 누르면 보여요.');
    expect(text).toContain('보관한 이전 파일은 확인하기 전에는 지우지 마세요.');
    expect(text).toContain('앱을 다시 켜고 노드를 시작하면 적용돼요.');
  });

  it('sends an empty secret when applying a wallet file, and re-enables the button after a refusal', async () => {
    const call = program('wallet', { restore_drop_apply: new Error('노드가 켜져 있어요. 끄고 다시 해 주세요.') });
    await openTo(call, '/u/지갑.swwallet', { secret: 'pass phrase', mode: 'pass' });
    q('.drop-confirm-box').click();
    button('이 백업에서 되살리기').click();
    await flush();
    expect(calls(call, 'restore_drop_apply')[0][1]).toEqual({ ticket: 'b'.repeat(32), secret: '', confirmed: true });
    expect(q('.drop-apply-out').textContent).toBe('노드가 켜져 있어요. 끄고 다시 해 주세요.');
    expect(button('이 백업에서 되살리기').disabled).toBe(false);
  });

  it('empties the secrets and cancels natively when closed after opening, and a second drop replaces the dialog', async () => {
    const call = program('full');
    const dialog = openDropDialog({ paths: ['/u/a.ztlock'], call });
    await flush();
    button('되살리기 준비').click();
    await flush();
    const secret = q('.drop-secret');
    secret.value = 'K'.repeat(52);
    q('.drop-wallet-pass').value = 'wallet pass';
    button('열어 보기').click();
    await flush();
    expect(dialog.state).toBe('opened');
    const first = dialog;
    const second = openDropDialog({ paths: ['/u/b.ztlock'], call });
    await flush();
    expect(first.isOpen).toBe(false);
    expect(secret.value).toBe('');
    expect(calls(call, 'restore_drop_cancel').length).toBe(1);
    expect(document.querySelectorAll('.modal').length).toBe(1);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flush();
    expect(second.isOpen).toBe(false);
    expect(calls(call, 'restore_drop_cancel').length).toBe(2);
  });
});

describe('the apply heading', () => {
  it.each([
    [{ ok: true, done: [] }, '되살렸어요.'],
    [{ ok: false, done: [{ what: '지갑' }] }, '일부만 되살렸어요. 아래 실패한 항목과 이전 파일 위치를 확인해 주세요.'],
    [{ ok: false, done: [] }, '되살리지 못했어요. 지금 것은 그대로예요.'],
  ])('%j', (answer, heading) => {
    expect(applyHeading(answer)).toBe(heading);
  });
});

describe('the owner check of a dropped file', () => {
  // The fields the open step shows, and the line that says which pass phrase.
  const seen = () => ({
    label: q('.drop-prepare .pass-label')?.textContent ?? null,
    note: q('.drop-proof').textContent,
    open: button('열어 보기').disabled,
  });

  it.each([
    ['an encrypted wallet', 'wallet', { label: '지갑 암호 (본인 확인)', note: '지갑에 건 암호를 넣어 주세요. 이 컴퓨터의 주인인지 확인해요.', open: false }],
    ['a backup pass phrase and no wallet one', 'backup', { label: '백업 암호 (본인 확인)', note: '지갑에 암호가 없거나 노드가 꺼져 있어서, 이 컴퓨터에서 정한 백업 암호로 확인해요.', open: false }],
    ['a fresh install', 'none', { label: null, note: '이 컴퓨터의 지갑에는 암호가 없어서 본인 확인 없이 열어요.', open: false }],
    [
      'a node that is off and no backup pass phrase',
      'unavailable',
      { label: null, note: '노드가 꺼져 있고 백업 암호도 정해져 있지 않아 본인 확인을 할 수 없어요. 왼쪽 아래 연결 점을 눌러 노드를 켠 뒤 「다시 확인」을 눌러 주세요(되살리기 직전에 끄시면 돼요).', open: true },
    ],
  ])('asks what %s needs', async (_, proof, want) => {
    const call = program('full', { wallet_file_status: { proof, pass_set: proof === 'backup' } });
    openDropDialog({ paths: ['/u/a.ztlock'], call });
    await flush();
    button('되살리기 준비').click();
    await flush();
    expect(seen()).toEqual(want);
  });

  it('with a plain wallet and a damaged backup pass file takes the recovery words and their pass phrase', async () => {
    const call = program('full', { wallet_file_status: { proof: 'backup', encrypted: false, pass_set: false, pass_damaged: true } });
    openDropDialog({ paths: ['/u/a.ztlock'], call });
    await flush();
    button('되살리기 준비').click();
    await flush();
    expect([...document.querySelectorAll('.drop-prepare .pass-label')].map((n) => n.textContent)).toEqual(['복구 단어 (본인 확인)', '복구 단어 암호 (정했을 때만)']);
    q('.drop-wallet-pass').value = 'word word word';
    q('.drop-words-pass').value = '종이에 없는 암호';
    button('열어 보기').click();
    await flush();
    expect(calls(call, 'restore_drop_open')).toEqual([['restore_drop_open', { path: '/u/a.ztlock', mode: 'key', secret: '', walletPass: 'word word word', wordsPass: '종이에 없는 암호' }]]);
    expect(q('.drop-words-pass')?.value ?? '').toBe('');
  });

  it('opens a fresh install\'s backup without a pass phrase', async () => {
    const call = program('full', { wallet_file_status: { proof: 'none' } });
    await openTo(call, '/u/a.ztlock', { secret: '', walletPass: '' });
    expect(calls(call, 'restore_drop_open')).toEqual([['restore_drop_open', { path: '/u/a.ztlock', mode: 'key', secret: '', walletPass: '' }]]);
    expect(q('.modal').textContent).toContain('열어 봤어요. 아직 아무것도 바꾸지 않았어요.');
  });

  it('on a computer with no wallet yet opens the backup with its own pass phrase, and only with one', async () => {
    const call = program('full', { wallet_file_status: { proof: 'unavailable', fresh: true } });
    openDropDialog({ paths: ['/u/a.ztlock'], call });
    await flush();
    button('되살리기 준비').click();
    await flush();
    expect(seen()).toEqual({ label: null, note: '이 컴퓨터에는 아직 지갑이 없어서, 백업을 여는 종이의 52글자 열쇠나 백업 암호가 본인 확인이 돼요.', open: false });
    expect(q('.modal').textContent).not.toContain('비워 두어도 열려요');
    expect(button('노드 켜기')).toBeUndefined();
    button('열어 보기').click();
    await flush();
    expect(q('.drop-prepare .setting-note.error').textContent).toBe('값을 넣어 주세요.');
    expect(calls(call, 'restore_drop_open')).toEqual([]);
    q('.modal input[value="pass"]').checked = true;
    q('.drop-secret').value = '그 백업의 암호';
    button('열어 보기').click();
    await flush();
    expect(calls(call, 'restore_drop_open')).toEqual([['restore_drop_open', { path: '/u/a.ztlock', mode: 'pass', secret: '그 백업의 암호', walletPass: '' }]]);
    expect(q('.modal').textContent).toContain('열어 봤어요. 아직 아무것도 바꾸지 않았어요.');
  });

  it('reads the check again once the node runs', async () => {
    let proof = 'unavailable';
    const call = program('full', { wallet_file_status: () => ({ proof }) });
    openDropDialog({ paths: ['/u/a.ztlock'], call });
    await flush();
    button('되살리기 준비').click();
    await flush();
    expect(button('열어 보기').disabled).toBe(true);
    proof = 'wallet';
    button('다시 확인').click();
    await flush();
    expect(q('.drop-prepare .pass-label').textContent).toBe('지갑 암호 (본인 확인)');
    expect(button('열어 보기').disabled).toBe(false);
  });
});

describe('a dropped file while the node cannot check the owner', () => {
  it('starts the node from the dialog and reads the check again once it answers', async () => {
    let proof = 'unavailable';
    const call = program('full', { wallet_file_status: () => ({ proof }) });
    const outcomes = [{ started: false, up: false, text: '노드를 켜지 못했어요. 잠시 뒤 다시 눌러 주세요.' }, { started: true, up: true, text: '노드가 켜졌어요.' }];
    const starter = { start: vi.fn(async () => outcomes.shift()), subscribe: () => () => {} };
    openDropDialog({ paths: ['/u/a.ztlock'], call, starter });
    await flush();
    button('되살리기 준비').click();
    await flush();
    expect(q('.drop-proof').textContent).toBe('노드가 꺼져 있고 백업 암호도 정해져 있지 않아 본인 확인을 할 수 없어요. 아래 「노드 켜기」를 누르면 노드를 켠 뒤 다시 확인해요(되살리기 직전에 끄시면 돼요).');
    expect(button('열어 보기').disabled).toBe(true);
    button('노드 켜기').click();
    await flush();
    expect(q('.drop-prepare .setting-note.error').textContent).toBe('노드를 켜지 못했어요. 잠시 뒤 다시 눌러 주세요.');
    proof = 'none';
    button('노드 켜기').click();
    await flush();
    expect(starter.start).toHaveBeenCalledTimes(2);
    expect(q('.drop-proof').textContent).toBe('이 컴퓨터의 지갑에는 암호가 없어서 본인 확인 없이 열어요.');
    expect(button('노드 켜기')).toBeUndefined();
    expect(button('열어 보기').disabled).toBe(false);
  });
});

describe('the apply step with the node still on', () => {
  const STILL_ON = '레이븐 노드가 아직 켜져 있어요. 노드를 완전히 끈 뒤 다시 눌러 주세요. 아직 아무것도 바꾸지 않았어요.';

  it('offers the node\'s stop, and the restore goes through after it', async () => {
    let on = true;
    const call = program('full', {
      node_status: () => {
        if (!on) throw new Error('off').message;
        return { synced: true };
      },
      node_stop: () => {
        on = false;
        return { stopped: true, was_running: true };
      },
      restore_drop_apply: () => {
        if (on) throw STILL_ON;
        return { ok: true, done: [{ what: '지갑', previous: '/d/.wallet.dat.before' }], failed: [] };
      },
    });
    await openTo(call, '/u/a.ztlock', { walletPass: 'wallet pass' });
    q('.drop-confirm-box').click();
    button('이 백업에서 되살리기').click();
    await flush();
    expect(q('.drop-apply-out').textContent).toContain(STILL_ON);
    button('노드 끄기').click();
    await flush();
    expect(calls(call, 'node_stop')).toHaveLength(1);
    expect(q('.drop-apply-out').textContent).toBe(NODE_STOPPED);
    expect(button('이 백업에서 되살리기').disabled).toBe(false);
    button('이 백업에서 되살리기').click();
    await flush();
    expect(q('.drop-outcome').textContent).toContain('되살렸어요.');
  });

  it('offers no stop when the node is already off', async () => {
    const call = program('full', { node_status: new Error('off'), restore_drop_apply: new Error('되살리지 못했어요.') });
    await openTo(call, '/u/a.ztlock', { walletPass: 'wallet pass' });
    q('.drop-confirm-box').click();
    button('이 백업에서 되살리기').click();
    await flush();
    expect(button('노드 끄기')).toBeUndefined();
  });
});
