// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { checkRestore, openKeys, scriptOf, validAddress } from '../../src/wallet/keys.js';
import { checkPrevious, devFee, feeFor, outputsOf, readTx, selectCoins, sendAll, signTx } from '../../src/wallet/tx.js';
import { formatRvn, parseAmount } from '../../src/wallet/units.js';
import { oracle } from '../support/oracle.js';

// Key stretching and local sockets take their time on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const WORDS = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

describe('amounts', () => {
  it.each([
    ['1', 100000000],
    ['0.00000546', 546],
    ['12.5', 1250000000],
    ['0.123456789', null],
    ['1e3', null],
    ['-1', null],
    ['', null],
    ['90071992.54740992', null],
    ['90071992.54740991', 9007199254740991],
  ])('reads %j as %s satoshis', (text, sats) => {
    expect(parseAmount(text)).toBe(sats);
  });

  it('groups digits and drops trailing zeros', () => {
    expect(formatRvn(123456780000)).toBe('1,234.5678');
    expect(formatRvn(100000000)).toBe('1');
    expect(formatRvn(546)).toBe('0.00000546');
  });
});

describe('keys', () => {
  it('derives the receiving addresses the oracle derives', () => {
    const keys = openKeys(WORDS);
    const paths = [0, 1, 7].map((i) => `m/44'/175'/0'/0/${i}`);
    const want = oracle('hdaddress.mjs', { words: WORDS, version: 60, paths });
    expect([0, 1, 7].map((i) => keys.address(i).address)).toEqual(want.addresses);
    expect(bytesToHex(keys.address(0).pubkey)).toBe(want.pubkeys[0]);
    expect(keys.address(0).script).toBe(scriptOf(want.addresses[0]));
  });

  it('tells the user what is wrong with typed recovery words', () => {
    expect(checkRestore('abandon abandon')).toEqual({ error: '12개가 필요합니다. 지금 2개 적혀 있습니다.' });
    expect(checkRestore(WORDS.replace('about', 'aboutx'))).toEqual({ error: '사전에 없는 단어입니다: aboutx' });
    expect(checkRestore(WORDS.replace('about', 'abandon'))).toEqual({
      error: '12단어가 서로 맞지 않습니다. 순서와 철자를 확인해 주세요.',
    });
    expect(checkRestore('  ' + WORDS.toUpperCase().replace(/ /g, '\n '))).toEqual({ words: WORDS });
  });

  it('accepts only mainnet addresses with a good checksum', () => {
    const a = openKeys(WORDS).address(0).address;
    expect(validAddress(a)).toBe(true);
    expect(validAddress(a.slice(0, -1) + (a.endsWith('1') ? '2' : '1'))).toBe(false);
    expect(validAddress('1BoatSLRHtKNngkdXEeobR76b53LETtpyT')).toBe(false);
  });
});

describe('coin choice', () => {
  const coin = (amount, i = 0) => ({ txid: String(i).padStart(64, '0'), vout: 0, amount });

  it('charges 0.01 RVN for every started 1 000 bytes', () => {
    expect(feeFor(1, 2)).toBe(1_000_000);
    expect(feeFor(6, 2)).toBe(1_000_000); // 966 bytes
    expect(feeFor(7, 1)).toBe(2_000_000); // 1080 bytes
  });

  it('keeps change when it is more than dust, else gives the rest to the fee', () => {
    expect(selectCoins([coin(5e8)], 1e8)).toMatchObject({ fee: 1e6, change: 5e8 - 1e8 - 1e6 });
    const tight = selectCoins([coin(1e8 + 1e6 + 500)], 1e8);
    expect(tight).toMatchObject({ fee: 1e6 + 500, change: 0 });
    expect(selectCoins([coin(1e8)], 1e8)).toEqual({ error: '잔액이 모자랍니다. 수수료까지 낼 만큼은 있어야 합니다.' });
  });

  it('adds coins largest first until the amount and fee are covered', () => {
    const pick = selectCoins([coin(1e8, 1), coin(3e8, 2), coin(2e8, 3)], 4e8);
    expect(pick.coins.map((c) => c.amount)).toEqual([3e8, 2e8]);
  });

  it('puts the whole balance less one output fee in the amount', () => {
    expect(sendAll([coin(5e8), coin(1e8)])).toEqual({ amount: 6e8 - 1e6 });
    expect(sendAll([coin(1e6 + 545)])).toEqual({ error: '수수료를 내고 나면 보낼 것이 남지 않습니다.' });
  });

  it('carves the 1 % developer fee out of a shop payment', () => {
    expect(devFee(100e8)).toBe(1e8);
    expect(devFee(54549)).toBe(0);
    expect(devFee(54600)).toBe(546);
    const outs = outputsOf({ to: 'A', amount: 100e8, pay: true, devAddress: 'D', change: 5, changeAddress: 'C' });
    expect(outs).toEqual([{ address: 'A', amount: 99e8 }, { address: 'D', amount: 1e8 }, { address: 'C', amount: 5 }]);
    expect(outputsOf({ to: 'A', amount: 100e8, pay: false, devAddress: 'D', change: 0 })).toEqual([{ address: 'A', amount: 100e8 }]);
  });
});

// An independent reading of a signed transaction: its parts and the legacy
// SIGHASH_ALL preimage of each input, written here from the format itself.
function parse(hex) {
  const b = hexToBytes(hex);
  let at = 0;
  const take = (n) => b.subarray(at, (at += n));
  const vi = () => b[at++]; // small transactions only
  const version = take(4);
  const ins = [];
  for (let i = 0, n = vi(); i < n; i++) {
    const outpoint = take(36);
    const script = take(vi());
    const seq = take(4);
    ins.push({ outpoint, script, seq });
  }
  const outsStart = at;
  for (let i = 0, n = vi(); i < n; i++) { take(8); take(vi()); }
  const outs = b.subarray(outsStart, at);
  const lock = take(4);
  return { version, ins, outs, lock };
}

function preimage(tx, i, prevScript) {
  const parts = [tx.version, Uint8Array.of(tx.ins.length)];
  tx.ins.forEach((inp, j) => {
    const s = j === i ? prevScript : new Uint8Array(0);
    parts.push(inp.outpoint, Uint8Array.of(s.length), s, inp.seq);
  });
  parts.push(tx.outs, tx.lock, Uint8Array.of(1, 0, 0, 0));
  return sha256(sha256(Buffer.concat(parts)));
}

function compactOfDer(der) {
  const r = der.subarray(4, 4 + der[3]);
  const sAt = 4 + der[3];
  const s = der.subarray(sAt + 2, sAt + 2 + der[sAt + 1]);
  const pad = (x) => bytesToHex(x.length > 32 ? x.subarray(x.length - 32) : x).padStart(64, '0');
  return pad(r) + pad(s);
}

describe('signing', () => {
  it('signs every input so that the oracle verifies it with the derived key', () => {
    const keys = openKeys(WORDS);
    const [k0, k1] = [keys.address(0), keys.address(1)];
    const inputs = [
      { txid: 'aa'.repeat(32), vout: 1, amount: 3e8, script: k0.script, privateKey: k0.privateKey, pubkey: k0.pubkey },
      { txid: 'bb'.repeat(32), vout: 0, amount: 2e8, script: k1.script, privateKey: k1.privateKey, pubkey: k1.pubkey },
    ];
    const to = keys.address(5).address;
    const outputs = [{ address: to, amount: 4e8 }, { address: k0.address, amount: 1e8 - 1e6 }];
    const hex = signTx(inputs, outputs, 1e6);
    const tx = parse(hex);
    expect(bytesToHex(tx.version)).toBe('02000000');
    const verify = tx.ins.map((inp, i) => {
      const sigLen = inp.script[0];
      const sig = inp.script.subarray(1, 1 + sigLen);
      expect(sig[sig.length - 1]).toBe(1);
      const pub = inp.script.subarray(2 + sigLen);
      expect(bytesToHex(pub)).toBe(bytesToHex(inputs[i].pubkey));
      return { pub: bytesToHex(pub), msg: bytesToHex(preimage(tx, i, hexToBytes(inputs[i].script))), sig: compactOfDer(sig.subarray(0, -1)) };
    });
    expect(oracle('ecdsa.mjs', { verify }).verify).toEqual([true, true]);
    // The outputs read back as built, and the id matches the oracle's.
    const read = readTx(hex);
    expect(read.outputs).toEqual([{ amount: 4e8, script: scriptOf(to) }, { amount: 1e8 - 1e6, script: k0.script }]);
    expect(read.txid).toBe(oracle('txid.mjs', { raw_transactions: [hex] }).txids[0]);
  });

  it('refuses to sign when inputs less outputs differ from the approved fee', () => {
    const k = openKeys(WORDS).address(0);
    const inputs = [{ txid: 'aa'.repeat(32), vout: 0, amount: 3e8, script: k.script, privateKey: k.privateKey, pubkey: k.pubkey }];
    expect(() => signTx(inputs, [{ address: k.address, amount: 2e8 }], 1e6)).toThrow();
    expect(() => signTx(inputs, [{ address: k.address, amount: 1e8 }], 2e8)).toThrow(); // above 1 RVN
  });

  it('stops before signing when a previous transaction disagrees with the coin', () => {
    const keys = openKeys(WORDS);
    const k = keys.address(0);
    // A previous transaction paying 2 RVN to the wallet at output 0.
    const prev = signTx(
      [{ txid: 'cc'.repeat(32), vout: 0, amount: 3e8, script: k.script, privateKey: k.privateKey, pubkey: k.pubkey }],
      [{ address: k.address, amount: 2e8 }],
      1e8,
    );
    const id = readTx(prev).txid;
    const coin = { txid: id, vout: 0, amount: 2e8, script: k.script };
    const raw = new Map([[`${id}:0`, prev]]);
    expect(checkPrevious([coin], raw)).toBeNull();
    expect(checkPrevious([{ ...coin, amount: 2e8 + 1 }], raw)).toBe('원거래와 입력 금액·주소가 달라 서명을 거부했습니다.');
    expect(checkPrevious([{ ...coin, script: keys.address(1).script }], raw)).toBe('원거래와 입력 금액·주소가 달라 서명을 거부했습니다.');
    expect(checkPrevious([{ ...coin, vout: 1 }], new Map([[`${id}:1`, prev]]))).toBe('원거래와 입력 금액·주소가 달라 서명을 거부했습니다.');
    expect(checkPrevious([coin, coin], raw)).toBe('원거래와 입력 금액·주소가 달라 서명을 거부했습니다.');
    expect(checkPrevious([coin], new Map())).toBe('입력 원거래를 확인할 수 없습니다. 노드 색인을 확인해 주세요.');
  });
});
