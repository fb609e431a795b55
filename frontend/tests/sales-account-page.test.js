// The sales account page. The key and addresses in sales-account-oracle.json
// come from tests/oracle/xpub.mjs (@scure/bip39 seed, private derivation of
// m/44'/175'/N' and m/44'/175'/100'/0/i) for the words "legal winner …".
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HDKey } from '@scure/bip32';
import oracle from './sales-account-oracle.json';

vi.mock('../src/main/dialog.js', () => ({ promptPassword: vi.fn() }));
const { promptPassword } = await import('../src/main/dialog.js');
const { balanceText, deriveAddress, deriveAddresses, formatSats, mountSalesAccount } = await import('../src/main/sales-account-page.js');

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('the page derives the account addresses from the key', () => {
  it('makes the same 100 receive addresses as the oracle, in index order', () => {
    expect(deriveAddresses(oracle.xpub100, 100)).toEqual(oracle.addresses100);
  });

  const seedKey = HDKey.fromMasterSeed(new Uint8Array(64).fill(7));
  const account100 = seedKey.derive("m/44'/175'/100'");
  it.each([
    ['a key that does not begin "xpub"', 'tpub' + oracle.xpub100.slice(4), 100, 0],
    ['a key longer than 120 characters', oracle.xpub100 + 'x'.repeat(10), 100, 0],
    ['the key of account 0', oracle.xpub0, 100, 0],
    ['a private key', account100.privateExtendedKey, 100, 0],
    ['a key of depth 2', seedKey.derive("m/44'/175'").publicExtendedKey, 100, 0],
    ['an account below 0', oracle.xpub100, -1, 0],
    ['an account of 2^31', oracle.xpub100, 2 ** 31, 0],
    ['an index below 0', oracle.xpub100, 100, -1],
    ['an index above 1 000 000', oracle.xpub100, 100, 1_000_001],
    ['a fractional index', oracle.xpub100, 100, 1.5],
  ])('refuses %s', (_, key, account, index) => {
    expect(() => deriveAddress(key, account, index)).toThrow();
  });

  it('accepts the last allowed index and another account of the right key', () => {
    expect(deriveAddress(oracle.xpub100, 100, 1_000_000)).toMatch(/^R/);
    expect(deriveAddress(account100.publicExtendedKey, 100, 0)).toMatch(/^R/);
  });
});

describe('the balance line', () => {
  it.each([
    ['0', '0.00000000'],
    ['1', '0.00000001'],
    ['375000000', '3.75000000'],
    ['2100000000000000000', '21000000000.00000000'],
  ])('writes %s satoshis as %s', (sats, text) => {
    expect(formatSats(sats)).toBe(text);
    expect(balanceText({ confirmedSats: sats, checked: 100 })).toBe(text);
  });

  it.each([
    ['fewer addresses checked', { confirmedSats: '5', checked: 99 }],
    ['a number instead of text', { confirmedSats: 5, checked: 100 }],
    ['a sign', { confirmedSats: '-5', checked: 100 }],
    ['a decimal point', { confirmedSats: '5.0', checked: 100 }],
    ['nothing', null],
  ])('refuses an answer with %s', (_, answer) => {
    expect(balanceText(answer)).toBeNull();
  });
});

describe('the page', () => {
  let calls;
  let pending;
  let page;
  let section;
  let clipboard;

  const button = (text) => [...section.querySelectorAll('button')].find((b) => b.textContent === text);
  const text = () => section.textContent;
  const keyShown = () => text().includes(oracle.xpub100);

  // Answers the next call of `name` (the calls wait until answered).
  function answer(name, value, ok = true) {
    const i = pending.findIndex((p) => p.name === name);
    if (i < 0) throw new Error(`no call of ${name}`);
    const [p] = pending.splice(i, 1);
    if (ok) p.resolve(value);
    else p.reject(value);
  }

  async function reveal(passphrase = 'pass') {
    promptPassword.mockResolvedValueOnce(passphrase);
    button('받기 전용 번호 만들기·보기').click();
    await flush();
  }

  async function revealed() {
    await reveal();
    answer('sales_account_reveal', oracle.xpub100);
    await flush();
    answer('qr_svg', '<svg xmlns="http://www.w3.org/2000/svg"></svg>');
    await flush();
  }

  beforeEach(() => {
    vi.useFakeTimers();
    promptPassword.mockReset();
    document.body.innerHTML = '<section class="page on" id="page-sales"><div data-slot="sales"></div></section><section class="page" id="page-home"></section>';
    section = document.getElementById('page-sales');
    calls = [];
    pending = [];
    const call = vi.fn((name, args) => {
      calls.push({ name, args });
      const d = deferred();
      pending.push({ name, ...d });
      return d.promise;
    });
    clipboard = { writeText: vi.fn(() => Promise.resolve()) };
    page = mountSalesAccount({ root: document, call, win: window, doc: document, clipboard });
  });

  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('says what the account is and warns before anything is shown', () => {
    expect(text()).toContain('판매 대금은 내 생활비와 따로 보관해요. 같은 12단어 지갑의 판매 전용 계정이에요.');
    expect(text()).toContain('12단어·비밀번호·개인키는 누구에게도 보내지 마세요.');
    for (const title of ['1단계 · 받기 전용 번호 보기', '2단계 · 들어온 돈 보기', '3단계 · 내 지갑으로 옮기기 안내']) expect(text()).toContain(title);
    expect(text()).toContain('잔액 확인 전');
    expect(button('들어온 돈 새로고침').disabled).toBe(true);
    expect(button('받기 전용 번호 복사').disabled).toBe(true);
  });

  it('asks for the pass phrase again, reveals, and shows the key, its QR code and the first three addresses', async () => {
    await reveal('my pass');
    expect(promptPassword).toHaveBeenCalledWith({ title: '지갑 비밀번호 재인증', note: '판매 전용 번호를 만든 뒤 지갑을 바로 잠가요.' });
    expect(calls).toEqual([{ name: 'sales_account_reveal', args: { passphrase: 'my pass' } }]);
    answer('sales_account_reveal', oracle.xpub100);
    await flush();
    expect(calls[1]).toEqual({ name: 'qr_svg', args: { text: oracle.xpub100 } });
    answer('qr_svg', '<svg xmlns="http://www.w3.org/2000/svg"></svg>');
    await flush();

    expect(keyShown()).toBe(true);
    const img = section.querySelector('img');
    expect(img.getAttribute('alt')).toBe('받기 전용 번호 QR 코드');
    expect([img.getAttribute('width'), img.getAttribute('height')]).toEqual(['196', '196']);
    expect(text()).toContain('처음 받는 주소 3개 · 게임 설정과 비교하세요');
    const lines = [...section.querySelectorAll('.sales-address')].map((p) => p.textContent);
    expect(lines).toEqual([0, 1, 2].map((i) => `${i}번 · ${oracle.addresses100[i]}`));
    expect(text()).toContain('게임 설정과 믿을 수 있는 대표·관리자에게만 이 번호를 알려 주세요.');
    expect(button('받기 전용 번호 만들기·보기').disabled).toBe(true);
    expect(button('들어온 돈 새로고침').disabled).toBe(false);
  });

  it('does nothing when the pass-phrase prompt is cancelled', async () => {
    await reveal(null);
    expect(calls).toEqual([]);
    expect(button('받기 전용 번호 만들기·보기').disabled).toBe(false);
  });

  it.each([
    ['the reveal fails', (fail) => fail()],
    ['the answer is not a key of the account', (_, ok) => ok(oracle.xpub0)],
  ])('shows the reveal failure text when %s', async (_, settle) => {
    await reveal();
    await settle(
      () => answer('sales_account_reveal', new Error('판매 계정을 열지 못했어요.'), false),
      (v) => answer('sales_account_reveal', v),
    );
    await flush();
    expect(text()).toContain('판매 계정을 열지 못했어요. 암호가 설정된 12단어 지갑과 노드 상태를 확인해 주세요.');
    expect(keyShown()).toBe(false);
    expect(text()).not.toContain(oracle.xpub0);
    expect(button('받기 전용 번호 만들기·보기').disabled).toBe(false);
  });

  it('hides the key after 60 seconds and says so', async () => {
    await revealed();
    vi.advanceTimersByTime(59_999);
    expect(keyShown()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(keyShown()).toBe(false);
    expect(text()).not.toContain(oracle.addresses100[0]);
    expect(text()).toContain('1분이 지나 번호를 숨겼어요. 다시 보려면 인증해 주세요.');
    expect(button('받기 전용 번호 만들기·보기').disabled).toBe(false);
    expect(button('들어온 돈 새로고침').disabled).toBe(true);
  });

  it.each([
    ['the hide button', () => button('번호 숨기기').click(), '번호를 숨겼어요.'],
    ['the window losing focus', () => window.dispatchEvent(new Event('blur')), null],
    [
      'the page going to the background',
      () => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
        delete document.hidden;
      },
      null,
    ],
    ['leaving the page', () => page.leave(), null],
  ])('hides the key on %s', async (_, act, notice) => {
    await revealed();
    act();
    expect(keyShown()).toBe(false);
    if (notice) expect(text()).toContain(notice);
    // The minute's timer is gone with it.
    vi.advanceTimersByTime(60_000);
    expect(text()).not.toContain('1분이 지나 번호를 숨겼어요.');
  });

  it.each([
    ['after the window lost focus', () => window.dispatchEvent(new Event('blur'))],
    ['after the page was left', () => page.leave()],
    [
      'while another page is shown',
      () => {
        section.classList.remove('on');
        document.getElementById('page-home').classList.add('on');
      },
    ],
  ])('drops a reveal answer that arrives %s', async (_, act) => {
    await reveal();
    act();
    answer('sales_account_reveal', oracle.xpub100);
    await flush();
    expect(keyShown()).toBe(false);
    expect(calls.map((c) => c.name)).toEqual(['sales_account_reveal']);
  });

  it('drops the answer of an older reveal once a newer one began', async () => {
    await reveal('first');
    window.dispatchEvent(new Event('blur'));
    await reveal('second');
    const [older, newer] = pending;
    older.resolve(oracle.xpub0);
    await flush();
    expect(text()).not.toContain(oracle.xpub0);
    expect(text()).not.toContain('판매 계정을 열지 못했어요.');
    newer.resolve(oracle.xpub100);
    await flush();
    expect(keyShown()).toBe(true);
  });

  it('copies the key to the clipboard, or says to copy it by hand', async () => {
    await revealed();
    button('받기 전용 번호 복사').click();
    await flush();
    expect(clipboard.writeText).toHaveBeenCalledWith(oracle.xpub100);
    expect(text()).toContain('복사했어요. 게임 설정 칸에 붙여 넣으세요. 복사한 번호는 클립보드에 남을 수 있어요.');
    clipboard.writeText.mockRejectedValueOnce(new Error('denied'));
    button('받기 전용 번호 복사').click();
    await flush();
    expect(text()).toContain('복사하지 못했어요. 번호를 직접 선택해 복사해 주세요.');
  });

  it('checks the 100 receive addresses in index order and shows the confirmed balance', async () => {
    await revealed();
    button('들어온 돈 새로고침').click();
    expect(text()).toContain('주소 100개 확인 중…');
    expect(calls.at(-1)).toEqual({ name: 'sales_account_balance', args: { addresses: oracle.addresses100 } });
    answer('sales_account_balance', { confirmedSats: '375000000', checked: 100 });
    await flush();
    expect(text()).toContain('3.75000000 RVN · 확정 잔액 · 받는 주소 0~99번 (100개)');
  });

  it.each([
    ['a failed check', (a) => a(new Error('금액을 확인하지 못했어요.'), false)],
    ['fewer addresses checked', (a) => a({ confirmedSats: '5', checked: 3 })],
    ['an amount that is not digits', (a) => a({ confirmedSats: '5e3', checked: 100 })],
  ])('never shows a zero for %s', async (_, settle) => {
    await revealed();
    button('들어온 돈 새로고침').click();
    settle((v, ok = true) => answer('sales_account_balance', v, ok));
    await flush();
    expect(text()).toContain('확인 실패 · 잔액 0이 아니에요. 메인넷 동기화와 주소 색인을 확인해 주세요.');
    expect(text()).not.toContain('RVN · 확정 잔액');
  });

  it('drops a balance that arrives after the key was hidden', async () => {
    await revealed();
    button('들어온 돈 새로고침').click();
    button('번호 숨기기').click();
    answer('sales_account_balance', { confirmedSats: '375000000', checked: 100 });
    await flush();
    expect(text()).not.toContain('3.75000000');
    expect(text()).toContain('잔액 확인 전');
  });
});
