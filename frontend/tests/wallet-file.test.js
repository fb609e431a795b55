import { afterEach, describe, expect, it, vi } from 'vitest';
import { coreAllowed, statusRows, walletFileCard } from '../src/main/wallet-file.js';

const flush = async () => {
  for (let i = 0; i < 12; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const q = (sel) => document.querySelector(sel);
const calls = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd);
const byText = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent === label);

afterEach(() => {
  document.body.innerHTML = '';
});

const STATUS = { encrypted: true, node_running: true, key_ready: true, pass_set: false, last_export: null, last_core_export: null, import_ready: false };

function program(overrides = {}) {
  const answers = { wallet_file_status: STATUS, ...overrides };
  return vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    if (typeof a === 'function') return a(args);
    if (a instanceof Error) throw a.message;
    return a;
  });
}

async function mount(call, more = {}) {
  const dialogs = { askConfirm: vi.fn(async () => true), promptPassword: vi.fn(async () => 'wallet pass'), ...more.dialogs };
  const view = walletFileCard({ call, save: async () => '/media/usb/가게', pick: async () => '/media/usb/가게.swwallet', today: () => '2026-12-28', ...more, dialogs });
  document.body.append(view.card);
  await view.load();
  await flush();
  return { view, dialogs };
}

describe('the status', () => {
  it.each([
    ['a silent node', { node_running: false, encrypted: null }, ['노드', '꺼져 있어요 — 내보내려면 노드를 켜 주세요', 'warn'], false],
    ['an unencrypted wallet', { node_running: true, encrypted: false }, ['지갑 암호', '없어요 — Ravencoin Core용 사본은 암호를 건 뒤에 만들 수 있어요', 'warn'], false],
    ['an encrypted wallet', { node_running: true, encrypted: true }, ['지갑 암호', '걸려 있어요', 'ok'], true],
  ])('%s', (_, s, row, core) => {
    expect(statusRows(s)).toContainEqual(row);
    expect(coreAllowed(s)).toBe(core);
  });
});

describe('the wallet-file card', () => {
  it('offers the four steps', async () => {
    await mount(program());
    expect(q('[data-card="wallet-file"] .card-title').textContent).toBe('지갑 파일');
    for (const label of ['잠근 지갑 파일로 내보내기', 'Ravencoin Core용 사본', '백업 열쇠 종이 인쇄', '지갑 파일 가져오기']) expect(byText(label)).toBeTruthy();
    expect(byText('Ravencoin Core용 사본').disabled).toBe(false);
  });

  it('keeps the plain copy closed for an unencrypted wallet', async () => {
    const call = program({ wallet_file_status: { ...STATUS, encrypted: false } });
    await mount(call);
    expect(byText('Ravencoin Core용 사본').disabled).toBe(true);
  });

  it('exports with the picked path and the wallet pass phrase, and shows the fingerprint', async () => {
    const call = program({ wallet_export: { path: '/media/usb/가게.swwallet', size: 2048, fingerprint: '0123456789abcdef', opens_with: ['key'] } });
    await mount(call);
    byText('잠근 지갑 파일로 내보내기').click();
    await flush();
    expect(calls(call, 'wallet_export')).toEqual([['wallet_export', { path: '/media/usb/가게', walletPass: 'wallet pass' }]]);
    expect(q('.wf-done').textContent).toContain('0123456789abcdef');
    expect(q('.wf-done').textContent).toContain('종이의 52글자 열쇠로 열려요.');
  });

  it('shows the program\'s refusal and asks nothing when the owner cancels', async () => {
    const refusal = '지갑 복사본이 비어 있어 내보내지 않았어요. 노드를 확인한 뒤 다시 해 주세요.';
    const call = program({ wallet_export: new Error(refusal) });
    const { dialogs } = await mount(call);
    byText('잠근 지갑 파일로 내보내기').click();
    await flush();
    expect(q('.wf-result .warn').textContent).toBe(refusal);
    dialogs.promptPassword.mockResolvedValueOnce(null);
    byText('잠근 지갑 파일로 내보내기').click();
    await flush();
    expect(calls(call, 'wallet_export')).toHaveLength(1);
  });

  it('prints the key sheet with today\'s date and says what the program said', async () => {
    const say = '브라우저에서 열었습니다. Ctrl+P 를 누르면 인쇄됩니다. 이 파일은 2분 뒤 지워집니다.';
    const call = program({ key_sheet_print: { path: '/home/a/백업열쇠.html', say, removes_in: 120 } });
    await mount(call);
    byText('백업 열쇠 종이 인쇄').click();
    await flush();
    expect(calls(call, 'key_sheet_print')).toEqual([['key_sheet_print', { nowYmd: '2026-12-28', walletPass: 'wallet pass' }]]);
    expect(q('.wf-result').textContent).toContain(say);
  });

  it('imports a picked file: opens it, empties the fields, and swaps it in only when ticked', async () => {
    let sent = null;
    const call = program({
      // The page may empty its own copy once the call went out.
      wallet_import_prepare: (args) => {
        sent = { ...args };
        return { ok: true, id: 'abc', size: 1000, fingerprint: 'fedcba9876543210', current_exists: true, same_as_current: false };
      },
      wallet_import_apply: { ok: true, done: [{ what: '지갑', previous: '/n/wallet.dat.before' }], failed: [] },
    });
    await mount(call);
    byText('지갑 파일 가져오기').click();
    await flush();
    const [secret, walletPass] = document.querySelectorAll('.wf-import input[type="password"]');
    secret.value = 'abcd-efgh';
    walletPass.value = 'wallet pass';
    byText('열어 보기').click();
    await flush();
    expect(sent).toEqual({ path: '/media/usb/가게.swwallet', mode: 'key', secret: 'abcd-efgh', walletPass: 'wallet pass' });
    expect(secret.value).toBe('');
    expect(walletPass.value).toBe('');
    expect(q('.wf-prepared').textContent).toContain('fedcba9876543210');
    const apply = byText('이 지갑 파일로 바꾸기');
    expect(apply.disabled).toBe(true);
    q('.wf-prepared input[type="checkbox"]').click();
    apply.click();
    await flush();
    expect(calls(call, 'wallet_import_apply')).toEqual([['wallet_import_apply', { id: 'abc', confirmed: true }]]);
    expect(q('.wf-kept').textContent).toBe('/n 폴더 안에 남겨 두었어요: wallet.dat.before');
  });

  // The running node refuses the swap: the card says why, stops the node in
  // place, and the same file goes in on the next press.
  it('says why a swap was refused, stops the node from the card and swaps on the next press', async () => {
    const refused = { ok: false, done: [], failed: [{ what: '지갑', why: '노드가 응답하고 있습니다. 노드를 완전히 종료한 뒤 다시 시도해 주세요.', previous: null, changed: false }], status: 'failed', note: '아무것도 바꾸지 않았습니다.' };
    const swapped = { ok: true, done: [{ what: '지갑', previous: '/n/wallet.dat.before' }], failed: [], status: 'complete' };
    let nodeOn = true;
    const call = program({
      wallet_import_prepare: { ok: true, id: 'abc', size: 1000, fingerprint: 'fedcba9876543210', current_exists: true, same_as_current: false },
      wallet_import_apply: () => (nodeOn ? refused : swapped),
      node_status: () => {
        if (!nodeOn) throw '노드에 닿지 못했습니다';
        return { blocks: 1 };
      },
      node_stop: () => {
        nodeOn = false;
        return { stopped: true, was_running: true };
      },
    });
    await mount(call);
    byText('지갑 파일 가져오기').click();
    await flush();
    document.querySelector('.wf-import input[type="password"]').value = 'abcd-efgh';
    byText('열어 보기').click();
    await flush();
    q('.wf-prepared input[type="checkbox"]').click();
    const apply = byText('이 지갑 파일로 바꾸기');
    apply.click();
    await flush();
    expect(q('.wf-refused').textContent).toBe('바꾸지 못했어요. 지금 지갑은 그대로예요.노드가 응답하고 있습니다. 노드를 완전히 종료한 뒤 다시 시도해 주세요.');
    expect(apply.disabled).toBe(false);
    byText('노드 끄기').click();
    await flush();
    expect(calls(call, 'node_stop')).toHaveLength(1);
    expect(q('.wf-stopped').textContent).toBe('노드를 껐어요. 이제 「이 지갑 파일로 바꾸기」를 다시 눌러 주세요.');
    apply.click();
    await flush();
    expect(q('.wf-swapped').textContent).toContain('✔ 지갑을 바꿨어요.');
    expect(byText('노드 끄기')).toBeUndefined();
  });

  it.each([
    ['a refusal of the command', new Error('지갑 파일 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.'), '지갑 파일 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.'],
    ['a swap that changed nothing', { ok: false, done: [], failed: [{ what: '지갑', why: '지갑 파일을 바꾸지 못했습니다.' }], status: 'failed' }, '바꾸지 못했어요. 지금 지갑은 그대로예요.지갑 파일을 바꾸지 못했습니다.'],
  ])('offers no stop for %s while the node is off', async (_, answer, said) => {
    const call = program({
      wallet_import_prepare: { ok: true, id: 'abc', size: 1000, fingerprint: 'f', current_exists: true, same_as_current: false },
      wallet_import_apply: answer,
      node_status: new Error('노드에 닿지 못했습니다'),
    });
    await mount(call);
    byText('지갑 파일 가져오기').click();
    await flush();
    document.querySelector('.wf-import input[type="password"]').value = 'k';
    byText('열어 보기').click();
    await flush();
    q('.wf-prepared input[type="checkbox"]').click();
    byText('이 지갑 파일로 바꾸기').click();
    await flush();
    expect(q('.wf-refused').textContent).toBe(said);
    expect(byText('노드 끄기')).toBeUndefined();
    expect(byText('이 지갑 파일로 바꾸기').disabled).toBe(false);
  });

  it('with a plain wallet and a damaged backup pass file asks the recovery words and their pass phrase', async () => {
    const damaged = { ...STATUS, encrypted: false, pass_set: false, pass_damaged: true };
    let sent = null;
    const call = program({
      wallet_file_status: damaged,
      key_sheet_print: { path: '/home/a/백업열쇠.html', say: '열었습니다.', removes_in: 120 },
      wallet_import_prepare: (args) => {
        sent = { ...args };
        return { ok: true, id: 'abc', size: 1000, fingerprint: 'fedcba9876543210', current_exists: true, same_as_current: false };
      },
    });
    const answers = ['word word word', '종이에 없는 암호'];
    const { dialogs } = await mount(call, { dialogs: { promptPassword: vi.fn(async () => answers.shift()) } });
    byText('백업 열쇠 종이 인쇄').click();
    await flush();
    expect(calls(call, 'key_sheet_print')).toEqual([['key_sheet_print', { nowYmd: '2026-12-28', walletPass: 'word word word', wordsPass: '종이에 없는 암호' }]]);
    expect(dialogs.promptPassword.mock.calls[1][0].title).toBe('복구 단어 암호 (정했을 때만)');

    byText('지갑 파일 가져오기').click();
    await flush();
    const [secret, words, wordsPass] = document.querySelectorAll('.wf-import input[type="password"]');
    expect(words.getAttribute('aria-label')).toBe('복구 단어 (본인 확인)');
    secret.value = 'abcd-efgh';
    words.value = 'word word word';
    wordsPass.value = '종이에 없는 암호';
    byText('열어 보기').click();
    await flush();
    expect(sent).toEqual({ path: '/media/usb/가게.swwallet', mode: 'key', secret: 'abcd-efgh', walletPass: 'word word word', wordsPass: '종이에 없는 암호' });
    expect(wordsPass.value).toBe('');
  });

  it('cancels an opened import when the owner stops', async () => {
    const call = program({ wallet_import_cancel: { ok: true } });
    await mount(call);
    byText('지갑 파일 가져오기').click();
    await flush();
    byText('그만두기').click();
    await flush();
    expect(calls(call, 'wallet_import_cancel')).toHaveLength(1);
    expect(q('.wf-import')).toBeNull();
  });
});
