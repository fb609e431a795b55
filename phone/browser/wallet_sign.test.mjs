// The web wallet's vault and signing in a real browser, checked from outside
// the page: a wallet restored from known words is locked with a pass phrase,
// the stored vault is opened here with Node's own PBKDF2 and AES-GCM, and a
// transaction the page signs and broadcasts is taken apart and its
// signatures verified against keys derived by the oracle packages
// (@scure/bip32, @noble/curves, @scure/btc-signer).
import assert from 'node:assert/strict';
import { createDecipheriv, createHash, pbkdf2Sync } from 'node:crypto';
import { after, before, test } from 'node:test';
import { oracle } from '../tests/support/oracle.js';
import { DESK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

// A published BIP-39 test phrase and a pass phrase the wallet takes.
const WORDS = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const PASS = 'correct-horse-42';
const PAY_TO = 'RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const sha256 = (b) => createHash('sha256').update(b).digest();
const dsha = (b) => sha256(sha256(b));
const le32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
const le64 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(n)); return b; };
const withLength = (b) => Buffer.concat([Buffer.from([b.length]), b]);
const p2pkh = (pub) => Buffer.concat([Buffer.from('76a914', 'hex'), createHash('ripemd160').update(sha256(pub)).digest(), Buffer.from('88ac', 'hex')]);

// A previous transaction (one unsigned input from elsewhere) paying
// `amount` to `script` at output 0: its raw hex and its id.
function previous(amount, script, seed) {
  const raw = Buffer.concat([
    le32(2), Buffer.from([1]), Buffer.alloc(32, seed), le32(0), Buffer.from([0]), le32(0xffffffff),
    Buffer.from([1]), le64(amount), withLength(script), le32(0),
  ]);
  return { hex: raw.toString('hex'), txid: Buffer.from(dsha(raw)).reverse().toString('hex') };
}

// A legacy transaction read from its bytes: inputs with their unlocking
// scripts, and the output part as it stands.
function parse(hex) {
  const b = Buffer.from(hex, 'hex');
  let at = 0;
  const take = (n) => b.subarray(at, (at += n));
  const vi = () => b[at++];
  const version = take(4);
  const ins = [];
  for (let i = 0, n = vi(); i < n; i++) ins.push({ outpoint: take(36), script: take(vi()), seq: take(4) });
  const outsStart = at;
  for (let i = 0, n = vi(); i < n; i++) { take(8); take(vi()); }
  const outs = b.subarray(outsStart, at);
  const lock = take(4);
  assert.equal(at, b.length, 'bytes after the lock time');
  return { version, ins, outs, lock };
}

// The SIGHASH_ALL digest of input i, with the coin's own script in its place.
function digest(tx, i, prevScript) {
  const parts = [tx.version, Buffer.from([tx.ins.length])];
  tx.ins.forEach((inp, j) => {
    const s = j === i ? prevScript : Buffer.alloc(0);
    parts.push(inp.outpoint, withLength(s), inp.seq);
  });
  parts.push(tx.outs, tx.lock, le32(1));
  return dsha(Buffer.concat(parts));
}

function compactOfDer(der) {
  assert.equal(der[0], 0x30);
  const r = der.subarray(4, 4 + der[3]);
  const sAt = 4 + der[3];
  const s = der.subarray(sAt + 2, sAt + 2 + der[sAt + 1]);
  const pad = (x) => (x.length > 32 ? x.subarray(x.length - 32) : x).toString('hex').padStart(64, '0');
  return pad(r) + pad(s);
}

test('a restored wallet\'s vault opens outside the page and the page signs what the oracle verifies', async () => {
  // The keys of the first two receiving addresses, derived by the oracle.
  const keys = oracle('hdaddress.mjs', { words: WORDS, version: 60, paths: ["m/44'/175'/0'/0/0", "m/44'/175'/0'/0/1"] });
  const [pub0, pub1] = keys.pubkeys.map((p) => Buffer.from(p, 'hex'));
  const coins = [
    { address: keys.addresses[0], script: p2pkh(pub0), amount: 300_000_000, ...previous(300_000_000, p2pkh(pub0), 0xc1) },
    { address: keys.addresses[1], script: p2pkh(pub1), amount: 200_000_000, ...previous(200_000_000, p2pkh(pub1), 0xc2) },
  ];

  const page = await h.page();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
  });
  // The chain as the page reads it: the two coins, their previous
  // transactions, and a broadcast that keeps what it is handed.
  const looked = new Set();
  await page.route('**/api/chain/address?*', (route) => {
    const address = new URL(route.request().url()).searchParams.get('address');
    looked.add(address);
    const coin = coins.find((c) => c.address === address);
    const utxos = coin ? [{ txid: coin.txid, outputIndex: 0, satoshis: coin.amount, script: coin.script.toString('hex') }] : [];
    return route.fulfill({ json: { utxos, source: 'desk', trusted: true } });
  });
  await page.route('**/api/chain/coin?*', (route) => {
    const q = new URL(route.request().url()).searchParams;
    const coin = coins.find((c) => c.txid === q.get('txid') && q.get('vout') === '0');
    return coin ? route.fulfill({ json: { rawTransaction: coin.hex } }) : route.fulfill({ status: 404, json: { error: 'no such coin' } });
  });
  const sent = [];
  await page.route('**/api/chain/send', (route) => {
    sent.push(route.request().postDataJSON());
    return route.fulfill({ json: { txid: 'ab'.repeat(32) } });
  });

  try {
    await page.goto(`${DESK}/wallet`);
    await page.waitForSelector('body[data-screen="welcome"]', { timeout: STEP_MS });
    await page.click('#restore');
    await page.fill('#restore-words', WORDS);
    await page.click('#restore-go');
    await page.waitForSelector('body[data-screen="password"]', { timeout: STEP_MS });
    await page.fill('#pass1', PASS);
    await page.fill('#pass2', PASS);
    await page.click('#lock-go');
    await page.waitForSelector('body[data-screen="main"] #balance:text-is("5 RVN")', { timeout: 120000 });
    assert.ok(looked.has(keys.addresses[0]) && looked.has(keys.addresses[1]), 'the page did not look up its own addresses');

    // The vault, opened here from the stored record alone.
    const rec = await page.evaluate(() => JSON.parse(localStorage.getItem('zulto.vezav.wallet.v1')));
    assert.equal(rec.iter, 600000);
    const raw = JSON.stringify(rec);
    for (const w of new Set(WORDS.split(' '))) assert.ok(!raw.includes(w), `the vault shows "${w}"`);
    const key = pbkdf2Sync(PASS, Buffer.from(rec.salt, 'base64'), 600000, 32, 'sha256');
    const ct = Buffer.from(rec.ct, 'base64');
    const decipher = createDecipheriv('aes-256-gcm', key, Buffer.from(rec.iv, 'base64'));
    decipher.setAuthTag(ct.subarray(ct.length - 16));
    const words = Buffer.concat([decipher.update(ct.subarray(0, ct.length - 16)), decipher.final()]).toString('utf8');
    assert.equal(words, WORDS);
    // The wrong pass phrase does not open it.
    const wrong = createDecipheriv('aes-256-gcm', pbkdf2Sync(PASS + 'x', Buffer.from(rec.salt, 'base64'), 600000, 32, 'sha256'), Buffer.from(rec.iv, 'base64'));
    wrong.setAuthTag(ct.subarray(ct.length - 16));
    wrong.update(ct.subarray(0, ct.length - 16));
    assert.throws(() => wrong.final());

    // Four RVN out: both coins, change back to the larger coin's address.
    await page.click('#send');
    await page.fill('#send-to', PAY_TO);
    await page.fill('#send-amount', '4');
    await page.click('#to-confirm');
    await page.waitForSelector('body[data-screen="confirm"] #send-go', { timeout: STEP_MS });
    await page.screenshot({ path: artifactPath('wallet-confirm') });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, 'wallet-confirm scrolls sideways');
    await page.click('#send-go');
    await page.waitForSelector('body[data-screen="sent"]', { timeout: STEP_MS });
    await page.screenshot({ path: artifactPath('wallet-sent') });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, 'wallet-sent scrolls sideways');
    assert.equal(sent.length, 1);
    const hex = sent[0].hex;
    assert.match(hex, /^[0-9a-f]+$/);

    // Inputs and outputs as an independent decoder reads them.
    const read = oracle('rawtx.mjs', { raw_transactions: [hex] }).decoded[0];
    assert.deepEqual(new Set(read.inputs.map((i) => `${i.txid}:${i.vout}`)), new Set(coins.map((c) => `${c.txid}:0`)));
    assert.deepEqual(read.outputs, [
      { sats: 400_000_000, type: 'pkh', addresses: [PAY_TO] },
      { sats: 99_000_000, type: 'pkh', addresses: [keys.addresses[0]] },
    ]);

    // Each input signed over its own coin with that coin's key.
    const tx = parse(hex);
    const verify = tx.ins.map((inp, i) => {
      const coin = coins.find((c) => Buffer.from(inp.outpoint.subarray(0, 32)).reverse().toString('hex') === c.txid);
      const sigLen = inp.script[0];
      const sig = inp.script.subarray(1, 1 + sigLen);
      assert.equal(sig[sig.length - 1], 1, 'not SIGHASH_ALL');
      const pub = inp.script.subarray(2 + sigLen);
      assert.equal(inp.script[1 + sigLen], pub.length);
      assert.equal(pub.toString('hex'), coin === coins[0] ? keys.pubkeys[0] : keys.pubkeys[1]);
      return { pub: pub.toString('hex'), msg: digest(tx, i, coin.script).toString('hex'), sig: compactOfDer(sig.subarray(0, -1)) };
    });
    assert.deepEqual(oracle('ecdsa.mjs', { verify }).verify, [true, true]);
    // A signature over other bytes does not verify: the check is a real one.
    assert.deepEqual(oracle('ecdsa.mjs', { verify: [{ ...verify[0], msg: verify[1].msg }] }).verify, [false]);

    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});
