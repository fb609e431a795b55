// The wallet page's screens in jsdom, against a stub of the phone server's
// chain routes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { webcrypto } from 'node:crypto';
import { createWallet, makeQuiz, readPayCode, readPayLink } from '../../src/wallet/app.js';
import { openKeys } from '../../src/wallet/keys.js';
import { signTx, readTx } from '../../src/wallet/tx.js';
import { VAULT_KEY, sealWords } from '../../src/wallet/vault.js';

// Key stretching and local sockets take their time on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const WORDS = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const PASS = 'correct-horse-42';

function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

const json = (status, body) => ({ ok: status < 400, status, json: async () => body });

// A chain with `coins` as {index, amount} paid to the wallet's addresses.
function chain(coinsAt) {
  const keys = openKeys(WORDS);
  const k9 = keys.address(90);
  const prevs = new Map();
  const byAddress = new Map();
  coinsAt.forEach(({ index, amount }, n) => {
    const a = keys.address(index);
    const prev = signTx(
      [{ txid: String(n + 1).padStart(64, '0'), vout: 0, amount: amount + 1e6, script: k9.script, privateKey: k9.privateKey, pubkey: k9.pubkey }],
      [{ address: a.address, amount }],
      1e6,
    );
    const txid = readTx(prev).txid;
    prevs.set(txid, prev);
    byAddress.set(a.address, [...(byAddress.get(a.address) ?? []), { txid, outputIndex: 0, satoshis: amount, script: a.script }]);
  });
  const calls = [];
  const sent = [];
  const fetch = vi.fn(async (url, init = {}) => {
    calls.push(url);
    const u = new URL(url, 'http://127.0.0.1:8790');
    if (u.pathname === '/api/chain/address') {
      return json(200, { utxos: byAddress.get(u.searchParams.get('address')) ?? [], assets: {}, incoming: 0, source: 'node', trusted: true });
    }
    if (u.pathname === '/api/chain/coin') return json(200, { rawTransaction: prevs.get(u.searchParams.get('txid')) });
    if (u.pathname === '/api/chain/send') {
      const { hex } = JSON.parse(init.body);
      sent.push(hex);
      return json(200, { txid: readTx(hex).txid });
    }
    return json(503, { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' });
  });
  return { fetch, calls, sent, keys };
}

let storage;
beforeEach(() => {
  document.body.replaceChildren();
  storage = memoryStorage();
  window.location.hash = '';
});
afterEach(() => vi.useRealTimers());

const text = () => document.body.textContent;
const click = (sel) => document.querySelector(sel).click();
const until = async (fn) => vi.waitFor(() => { if (!fn()) throw new Error('not yet'); }, { timeout: 20000, interval: 20 });

function wallet(fetch, extra = {}) {
  return createWallet({ window, storage, crypto: webcrypto, fetch, devFeeAddress: 'RDevFeeAddressXXXXXXXXXXXXXXXXXXXX', ...extra });
}

describe('wallet page', () => {
  it('creates a wallet: words, quiz, lock, then the balance of a scan', async () => {
    const c = chain([{ index: 0, amount: 5e8 }]);
    const w = wallet(c.fetch);
    await w.start();
    expect(w.screen()).toBe('welcome');
    click('#create');
    const words = [...document.querySelectorAll('.words li')].map((li) => li.textContent);
    expect(words).toHaveLength(12);
    click('#written');
    for (let i = 0; i < 3; i++) {
      const pos = Number(/^(\d+)번째 단어는 무엇입니까\?$/.exec(document.querySelector("h2").textContent)[1]);
      expect(text()).toContain(`${i + 1} / 3`);
      const buttons = [...document.querySelectorAll('.choices button')];
      expect(new Set(buttons.map((b) => b.textContent)).size).toBe(6);
      buttons.find((b) => b.textContent === words[pos - 1]).click();
    }
    expect(w.screen()).toBe('password');
    document.querySelector('#pass1').value = 'abcdefghijkl';
    document.querySelector('#pass2').value = 'abcdefghijkl';
    click('#lock-go');
    expect(text()).toContain('암호는 12~256자, 문자와 숫자 또는 기호를 섞어 주세요.');
    document.querySelector('#pass1').value = PASS;
    document.querySelector('#pass2').value = PASS + '!';
    click('#lock-go');
    expect(text()).toContain('두 칸이 서로 다릅니다.');
    document.querySelector('#pass2').value = PASS;
    click('#lock-go');
    await until(() => w.screen() === 'main');
    expect(JSON.parse(storage.getItem(VAULT_KEY)).iter).toBe(600000);
    expect(storage.getItem(VAULT_KEY)).not.toContain(words[0] + ' ');
  });

  it('returns to the word list on a wrong quiz answer, with the same words', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const w = wallet(chain([]).fetch);
    await w.start();
    click('#create');
    const words = [...document.querySelectorAll('.words li')].map((li) => li.textContent);
    click('#written');
    const pos = Number(/^(\d+)번째/.exec(document.querySelector("h2").textContent)[1]);
    [...document.querySelectorAll('.choices button')].find((b) => b.textContent !== words[pos - 1]).click();
    expect(text()).toContain('틀렸습니다. 적어 둔 종이를 다시 확인해 주세요.');
    vi.advanceTimersByTime(1200);
    expect(w.screen()).toBe('words');
    expect([...document.querySelectorAll('.words li')].map((li) => li.textContent)).toEqual(words);
  });

  it('unlocks with the right pass phrase only and stops an empty scan after 20 addresses', async () => {
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS)));
    const c = chain([]);
    const w = wallet(c.fetch);
    await w.start();
    expect(w.screen()).toBe('unlock');
    document.querySelector('#unlock-pass').value = 'wrong-pass-123';
    click('#unlock-go');
    await until(() => text().includes('암호가 맞지 않거나 금고를 읽지 못했습니다. 기존 기록은 보존됩니다.'));
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.screen() === 'main' && document.querySelector('#balance'));
    expect(c.calls.filter((u) => u.startsWith('/api/chain/address'))).toHaveLength(20);
    expect(document.querySelector('#send').disabled).toBe(true);
  });

  it('makes a vault of 210 000 rounds lock again before the main screen', async () => {
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS, { iter: 210000 })));
    const w = wallet(chain([]).fetch);
    await w.start();
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.screen() === 'password');
    expect(text()).toContain('기존 잠금은 보호가 약합니다.');
    document.querySelector('#pass1').value = 'new-strong-pass-1';
    document.querySelector('#pass2').value = 'new-strong-pass-1';
    click('#lock-go');
    await until(() => w.screen() === 'main');
    expect(JSON.parse(storage.getItem(VAULT_KEY))).toMatchObject({ v: 2, iter: 600000 });
  });

  it('pays a shop link: 99 RVN to the shop and 1 RVN to the developer fee', async () => {
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS)));
    const c = chain([{ index: 0, amount: 150e8 }]);
    const shop = c.keys.address(50).address;
    const dev = c.keys.address(51).address;
    window.location.hash = `#pay?to=${shop}&rvn=100&what=${encodeURIComponent('<img src=x onerror=alert(1)>커피')}`;
    const w = wallet(c.fetch, { devFeeAddress: dev });
    await w.start();
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.screen() === 'send' && w.state.scan);
    expect(document.querySelector('.pay').textContent).toBe('「<img src=x onerror=alert(1)>커피」 · 받는 분 99 RVN · 개발비 1 RVN (1%)');
    expect(document.querySelector('.pay img')).toBeNull();
    expect(document.querySelector('#send-all').hidden).toBe(true);
    click('#to-confirm');
    expect(w.screen()).toBe('confirm');
    click('#send-go');
    await until(() => w.screen() === 'sent');
    const outs = readTx(c.sent[0]).outputs;
    expect(outs.slice(0, 2)).toEqual([
      { amount: 99e8, script: c.keys.address(50).script },
      { amount: 1e8, script: c.keys.address(51).script },
    ]);
  });

  it('refuses amounts with nine decimals and below the dust limit', async () => {
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS)));
    const c = chain([{ index: 0, amount: 5e8 }]);
    const w = wallet(c.fetch);
    await w.start();
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.screen() === 'main' && !document.querySelector('#send').disabled);
    click('#send');
    document.querySelector('#send-to').value = c.keys.address(40).address;
    for (const [amount, ok] of [['0.000005461', false], ['0.00000545', false], ['0.00000546', true]]) {
      document.querySelector('#send-amount').value = amount;
      click('#to-confirm');
      if (ok) expect(w.screen()).toBe('confirm');
      else expect(text()).toContain('금액을 숫자로 적어 주세요. (소수점 아래 8자리까지)');
    }
  });

  it('locks after ten minutes without a touch and forgets the keys', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS)));
    const w = wallet(chain([]).fetch);
    await w.start();
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.isOpen());
    vi.advanceTimersByTime(599_000);
    document.body.dispatchEvent(new window.Event('click', { bubbles: true }));
    vi.advanceTimersByTime(599_000);
    expect(w.isOpen()).toBe(true);
    vi.advanceTimersByTime(1_000);
    expect(w.isOpen()).toBe(false);
    expect(w.keys()).toBeNull();
    expect(w.screen()).toBe('unlock');
  });
});

describe('links and codes', () => {
  it('reads payment codes and links', () => {
    const a = openKeys(WORDS).address(0).address;
    expect(readPayCode(`vezav:${a}?amount=1.5`)).toEqual({ address: a, amount: '1.5' });
    expect(readPayCode(`vezavcoin:${a}`)).toEqual({ address: a, amount: '' });
    expect(readPayCode('bitcoin:xyz')).toBeNull();
    expect(readPayLink(`#pay?to=${a}&rvn=0`)).toBeNull();
    expect(readPayLink(`#pay?to=${a}&rvn=2&what=${'가'.repeat(70)}`)).toMatchObject({ sats: 2e8, what: '가'.repeat(60) });
  });

  it('draws three sorted distinct positions with six distinct choices each', () => {
    for (let n = 0; n < 20; n++) {
      const q = makeQuiz(WORDS, webcrypto);
      expect(q.map((x) => x.pos)).toEqual([...new Set(q.map((x) => x.pos))].sort((a, b) => a - b));
      for (const x of q) {
        expect(new Set(x.choices).size).toBe(6);
        expect(x.choices).toContain(x.answer);
      }
    }
  });
});

describe('scanning', () => {
  async function openWith(c, extra) {
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS)));
    const w = wallet(c.fetch, extra);
    await w.start();
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.screen() === 'main' && document.querySelector('#balance'));
    return w;
  }
  const lookups = (c) => c.calls.filter((u) => u.startsWith('/api/chain/address')).length;

  it('stops after 25 addresses with coins only at index 0', async () => {
    const c = chain([{ index: 0, amount: 2e8 }]);
    await openWith(c);
    expect(lookups(c)).toBe(25);
    expect(document.querySelector('#balance').textContent).toBe('2 RVN');
  });

  it('goes on to address 99 in a deep scan of an empty wallet', async () => {
    const empty = chain([]);
    await openWith(empty);
    expect(lookups(empty)).toBe(20);
    click('#deep');
    await until(() => lookups(empty) === 120 && !document.querySelector('#progress'));
  });

  it('says the coins are safe when the server cannot be reached', async () => {
    const c = chain([]);
    const failing = vi.fn(async (url) => (url.startsWith('/api/chain/address') ? json(502, { error: 'Check the local node or configured public address index, then retry.' }) : c.fetch(url)));
    const failingNet = vi.fn(async () => { throw new TypeError('Failed to fetch'); });
    const notReady = vi.fn(async () => json(503, { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' }));
    for (const [f, sentence] of [
      [notReady, '준비 중'],
      [failingNet, '지금 잔액을 확인하지 못했습니다. 돈은 그대로 있습니다 — 공개 장부에 있고 이 화면이 못 읽을 뿐입니다. 잠시 뒤 「새로고침」을 눌러 주세요.'],
      [failing, '잔액을 확인하지 못했습니다: Check the local node or configured public address index, then retry.'],
    ]) {
      document.body.replaceChildren();
      storage = memoryStorage();
      storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS)));
      const w = wallet(f);
      await w.start();
      document.querySelector('#unlock-pass').value = PASS;
      click('#unlock-go');
      await until(() => document.querySelector('#balance')?.textContent === '—');
      expect(text()).toContain(sentence);
      expect(document.querySelector('#send').disabled).toBe(true);
    }
  });

  it('shows the insecure screen outside a secure context and asks nothing', async () => {
    const c = chain([]);
    const insecureWindow = new Proxy(window, { get: (t, k) => (k === 'isSecureContext' ? false : Reflect.get(t, k)) });
    const w = createWallet({ window: insecureWindow, storage, crypto: webcrypto, fetch: c.fetch });
    await w.start();
    expect(w.screen()).toBe('insecure');
    expect(text()).toContain('이 주소로는 지갑을 쓸 수 없습니다');
    expect(c.calls).toHaveLength(0);
  });
});

describe('owned assets', () => {
  it('lists assets by name as text and opens a web folder in a frame that cannot reach the wallet', async () => {
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS)));
    const c = chain([]);
    const weird = '<img src=x onerror=alert(1)>';
    const fetch = vi.fn(async (url, init) => {
      const u = new URL(url, 'http://127.0.0.1:8790');
      if (u.pathname === '/api/chain/address') {
        return json(200, { utxos: [], assets: u.searchParams.get('address') === c.keys.address(0).address ? { 'SW.S.NOODLE': 1, [weird]: 3, ZERO: 0 } : {}, incoming: 0, trusted: true });
      }
      if (u.pathname === '/api/chain/asset') return json(200, { ipfs_hash: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG' });
      if (u.pathname === '/api/ipfs-kind') return json(200, { kind: 'web' });
      return c.fetch(url, init);
    });
    const w = wallet(fetch);
    await w.start();
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => document.querySelector('.assets'));
    expect(document.querySelector('.assets h2').textContent).toBe('가진 자산 2가지');
    const rows = [...document.querySelectorAll('.asset b')].map((b) => b.textContent);
    expect(rows).toEqual([weird, 'NOODLE 가게 소식']);
    expect(document.querySelector('.assets img[src="x"]')).toBeNull();
    document.querySelectorAll('.asset button')[1].click();
    await until(() => document.querySelector('.sheet iframe'));
    const frame = document.querySelector('.sheet iframe');
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.getAttribute('src')).toBe('/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG/');
  });
});

describe('locking', () => {
  async function unlocked(c) {
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS)));
    const w = wallet(c.fetch);
    await w.start();
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.screen() === 'main' && document.querySelector('#balance'));
    return w;
  }

  it('locks at an integrity failure and writes no vault until the page is reloaded', async () => {
    const w = await unlocked(chain([{ index: 0, amount: 5e8 }]));
    window.dispatchEvent(new window.Event('wallet-integrity-failed'));
    expect(w.isOpen()).toBe(false);
    expect(w.keys()).toBeNull();
    // An old vault must be locked again after opening; that write is refused.
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS, { iter: 210000 })));
    const before = storage.getItem(VAULT_KEY);
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.screen() === 'password');
    document.querySelector('#pass1').value = 'another-pass-77';
    document.querySelector('#pass2').value = 'another-pass-77';
    click('#lock-go');
    await until(() => text().includes('지갑 무결성 확인이 필요합니다.'));
    expect(storage.getItem(VAULT_KEY)).toBe(before);
  });

  it('returns to the send screen after a lock that interrupted a send', async () => {
    const w = await unlocked(chain([{ index: 0, amount: 5e8 }]));
    click('#send');
    expect(w.screen()).toBe('send');
    w.lock();
    expect(w.screen()).toBe('unlock');
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.screen() === 'send');
  });
});

describe('fragments', () => {
  it('follows a new fragment on an open wallet', async () => {
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, PASS)));
    const c = chain([{ index: 0, amount: 150e8 }]);
    const seen = [];
    const community = { opened() {}, locked() {}, entry: () => null, rooms: () => seen.push('rooms'), sell: (to) => seen.push(['sell', to]) };
    const w = wallet(c.fetch, { community });
    await w.start();
    document.querySelector('#unlock-pass').value = PASS;
    click('#unlock-go');
    await until(() => w.screen() === 'main');
    const shop = c.keys.address(50).address;
    window.location.hash = `#pay?to=${shop}&rvn=2`;
    await until(() => w.screen() === 'send');
    expect(document.querySelector('#send-to').value).toBe(shop);
    window.location.hash = '#rooms';
    await until(() => seen.includes('rooms'));
    window.location.hash = `#talk?to=${'ab'.repeat(32)}`;
    await until(() => seen.some((x) => Array.isArray(x) && x[1] === 'ab'.repeat(32)));
  });
});

describe('older unlocked vaults', () => {
  it('never opens a vault by itself: a fixed built-in pass phrase is not tried', async () => {
    // Whatever fixed text such a vault used, this page asks the user.
    const rec = { ...(await sealWords(WORDS, '\u0000sablewick-open', { iter: 210000 })), open: true };
    storage.setItem(VAULT_KEY, JSON.stringify(rec));
    const c = chain([]);
    const w = wallet(c.fetch);
    await w.start();
    expect(w.screen()).toBe('unlock');
    expect(w.isOpen()).toBe(false);
    expect(c.calls).toHaveLength(0);
  });
});

describe('passkey lock', () => {
  // A platform authenticator that answers a fixed PRF output.
  function fakePasskeys(prf) {
    const created = [];
    const credentials = {
      create: vi.fn(async (opts) => {
        created.push(opts.publicKey);
        return { rawId: new Uint8Array([1, 2, 3]).buffer, getClientExtensionResults: () => ({ prf: { enabled: true } }) };
      }),
      get: vi.fn(async () => ({ getClientExtensionResults: () => ({ prf: { results: { first: prf.buffer } } }) })),
    };
    const win = new Proxy(window, {
      get(t, k) {
        if (k === 'PublicKeyCredential') return { isUserVerifyingPlatformAuthenticatorAvailable: async () => true };
        if (k === 'navigator') return new Proxy(t.navigator, { get: (n, key) => (key === 'credentials' ? credentials : Reflect.get(n, key)) });
        return Reflect.get(t, k);
      },
    });
    return { win, credentials, created };
  }

  it('locks with a passkey and opens with it again', async () => {
    const { win, created } = fakePasskeys(new Uint8Array(32).fill(7));
    const c = chain([]);
    let w = createWallet({ window: win, storage, crypto: webcrypto, fetch: c.fetch });
    await w.start();
    click('#restore');
    document.querySelector('#restore-words').value = WORDS;
    click('#restore-go');
    await until(() => !document.querySelector('#lock-bio').hidden);
    click('#lock-bio');
    await until(() => w.screen() === 'main');
    expect(created[0].authenticatorSelection).toEqual({ authenticatorAttachment: 'platform', residentKey: 'required', userVerification: 'required' });
    expect(created[0].pubKeyCredParams.map((p) => p.alg)).toEqual([-7, -257]);
    const rec = JSON.parse(storage.getItem(VAULT_KEY));
    expect(rec).toMatchObject({ v: 2, iter: 600000, bio: 'AQID' });
    w.lock();
    document.body.replaceChildren();
    w = createWallet({ window: win, storage, crypto: webcrypto, fetch: c.fetch });
    await w.start();
    await until(() => w.screen() === 'main');
  });

  it('says it could not confirm when the passkey answers another secret', async () => {
    const first = fakePasskeys(new Uint8Array(32).fill(7));
    storage.setItem(VAULT_KEY, JSON.stringify(await sealWords(WORDS, btoa(String.fromCharCode(...new Uint8Array(32).fill(7))), { bio: 'AQID' })));
    const other = fakePasskeys(new Uint8Array(32).fill(8));
    const w = createWallet({ window: other.win, storage, crypto: webcrypto, fetch: chain([]).fetch });
    await w.start();
    await until(() => text().includes('확인하지 못했습니다. 다시 누르거나 12단어로 되살리세요.'));
    expect(w.isOpen()).toBe(false);
    expect(first.credentials.get).not.toHaveBeenCalled();
  });
});
