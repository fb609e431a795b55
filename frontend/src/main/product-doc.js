// Locked products ("sw-lock-v1"), loaded on demand: sealing a product's files
// before they are published, the buyer's 「구매한 파일 열기 (암호화된 상품)」
// and the seller's check of an open request for the "manual" delivery.
//
// A locked file is its plain bytes in 65 536-byte pieces, each sealed with
// XChaCha20-Poly1305 under the product's 32-byte content key: a fresh 24-byte
// nonce, then the ciphertext and its 16-byte tag (65 576 bytes a chunk, the
// last one shorter). Each chunk's associated data is "sw-lock-v1", the key id,
// the chunk's index (u32, big-endian) and 1 for the last chunk or 0, so no
// chunk can be moved, dropped or cut off unseen. The key id is the first 16
// bytes of SHA-256("sw-lock-v1 key id" ‖ key), in hex.
//
// The "manual" delivery: the buyer makes an X25519 key pair for the purchase
// (its private half kept by the program under the public key) and sends the
// seller a request naming the product, the key id, the payment and the public
// key. The seller checks the payment on the chain and answers with the content
// key wrapped to that public key: X25519 with a fresh key pair, HKDF-SHA256
// (salt: the two public keys, info "sw-lock-v1 wrap") to a 32-byte key, and
// XChaCha20-Poly1305 over the content key with the key id as associated data.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base64, base64urlnopad, hex } from '@scure/base';
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';

export const SCHEME = 'sw-lock-v1';
export const WRAP = 'x25519-hkdf-sha256-xchacha20poly1305';
export const CHUNK = 65536;
export const SEALED_CHUNK = CHUNK + 40;
// Whole chunks per ranged read: 63 × 65 576 bytes stays under the 4 MiB a read may ask.
export const READ_CHUNKS = 63;
export const REQUEST_PREFIX = 'SWLOCK1-REQ:';
export const GRANT_PREFIX = 'SWLOCK1-KEY:';
const REQUESTS_KEY = 'sw-lock-requests-v1';

const utf8 = (text) => new TextEncoder().encode(text);
const randomBytes = (n) => crypto.getRandomValues(new Uint8Array(n));

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export const sealedSize = (plainSize) => plainSize + 40 * Math.max(1, Math.ceil(plainSize / CHUNK));

export function keyIdOf(key) {
  return hex.encode(sha256(concat(utf8('sw-lock-v1 key id'), key)).subarray(0, 16));
}

function chunkData(keyId, index, last) {
  const tail = new Uint8Array(5);
  new DataView(tail.buffer).setUint32(0, index);
  tail[4] = last ? 1 : 0;
  return concat(utf8(SCHEME), hex.decode(keyId), tail);
}

// The sealed bytes of a whole file (at least one chunk, also for no bytes).
export function sealBytes(plain, key, random = randomBytes) {
  const keyId = keyIdOf(key);
  const count = Math.max(1, Math.ceil(plain.length / CHUNK));
  const out = new Uint8Array(sealedSize(plain.length));
  for (let i = 0; i < count; i += 1) {
    const piece = plain.subarray(i * CHUNK, Math.min(plain.length, (i + 1) * CHUNK));
    const nonce = random(24);
    const sealed = xchacha20poly1305(key, nonce, chunkData(keyId, i, i === count - 1)).encrypt(piece);
    out.set(nonce, i * SEALED_CHUNK);
    out.set(sealed, i * SEALED_CHUNK + 24);
  }
  return out;
}

// Opens one sealed chunk; throws when it is not the chunk `index` of this key.
export function openChunk(sealed, key, index, last) {
  if (sealed.length < 40 || sealed.length > SEALED_CHUNK) throw new Error('chunk');
  return xchacha20poly1305(key, sealed.subarray(0, 24), chunkData(keyIdOf(key), index, last)).decrypt(sealed.subarray(24));
}

// The plain bytes of a locked file read in whole chunks through `read(offset,
// length)` (bytes and eof), checked against the manifest's size and SHA-256.
export async function openLockedFile({ read, plainSize, plainSha256, key, progress = () => {} }) {
  const count = Math.max(1, Math.ceil(plainSize / CHUNK));
  const total = sealedSize(plainSize);
  const out = new Uint8Array(plainSize);
  let index = 0;
  while (index < count) {
    const offset = index * SEALED_CHUNK;
    const length = Math.min(READ_CHUNKS * SEALED_CHUNK, total - offset);
    const { bytes } = await read(offset, length);
    if (bytes.length !== length) throw new Error('잠긴 파일이 잘렸어요. 다시 받아 주세요.');
    for (let at = 0; at < bytes.length; at += SEALED_CHUNK) {
      const sealed = bytes.subarray(at, Math.min(bytes.length, at + SEALED_CHUNK));
      let plain;
      try {
        plain = openChunk(sealed, key, index, index === count - 1);
      } catch {
        throw new Error('열쇠가 이 파일과 맞지 않거나 파일이 손상됐어요.');
      }
      out.set(plain, index * CHUNK);
      index += 1;
    }
    progress(index, count);
  }
  if (hex.encode(sha256(out)) !== plainSha256) throw new Error('연 파일이 상품 설명과 달라요. 판매자에게 알려 주세요.');
  return out;
}

// lock_cid_range as a reader of bytes.
export function rangeReader(call, cid) {
  return async (offset, length) => {
    const answer = await call('lock_cid_range', { cid, offset, length });
    return { bytes: base64.decode(answer.data), eof: answer.eof === true };
  };
}

// ---- sealing before a product is published ----

// Chunks sealed between two returns to the page's event loop: 16 × 64 KiB,
// so a big file never holds the window for long.
export const SEAL_BATCH = 16;
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

// sealBytes() a batch of chunks at a time, with the digests of both forms
// taken on the way; `progress(done, count)` after each batch.
export async function sealFile(plain, key, { random = randomBytes, progress = () => {} } = {}) {
  const keyId = keyIdOf(key);
  const count = Math.max(1, Math.ceil(plain.length / CHUNK));
  const out = new Uint8Array(sealedSize(plain.length));
  const plainHash = sha256.create();
  const sealedHash = sha256.create();
  for (let i = 0; i < count; i += 1) {
    const piece = plain.subarray(i * CHUNK, Math.min(plain.length, (i + 1) * CHUNK));
    const nonce = random(24);
    const sealed = xchacha20poly1305(key, nonce, chunkData(keyId, i, i === count - 1)).encrypt(piece);
    out.set(nonce, i * SEALED_CHUNK);
    out.set(sealed, i * SEALED_CHUNK + 24);
    plainHash.update(piece);
    sealedHash.update(out.subarray(i * SEALED_CHUNK, i * SEALED_CHUNK + 24 + sealed.length));
    if ((i + 1) % SEAL_BATCH === 0 || i === count - 1) {
      progress(i + 1, count);
      await nextTurn();
    }
  }
  return { bytes: out, sha256: hex.encode(sealedHash.digest()), plainSha256: hex.encode(plainHash.digest()) };
}

// Seals the files of a product with a new content key and keeps the key in
// the program (lock_secret_put) before anything leaves: a product published
// without its key could never be opened. Answers the manifest's `lock` and
// the sealed files; each file's `cid` is the caller's to fill in once added.
// `progress(path, done, count)` follows each file's chunks.
export async function lockProductFiles({ call, asset, files, deliver = ['manual'], random = randomBytes, progress = () => {} }) {
  const key = random(32);
  const keyId = keyIdOf(key);
  try {
    await call('lock_secret_put', { id: keyId, secret: base64.encode(key), asset });
    const sealed = [];
    for (const f of files) {
      const done = await sealFile(f.bytes, key, { random, progress: (n, count) => progress(f.path, n, count) });
      sealed.push({ path: f.path, bytes: done.bytes, size: done.bytes.length, sha256: done.sha256, plainSize: f.bytes.length, plainSha256: done.plainSha256 });
    }
    return {
      lock: { scheme: SCHEME, chunk: CHUNK, keyId, wrap: WRAP, deliver, files: sealed.map((f) => ({ path: f.path, cid: '', plainSize: f.plainSize, plainSha256: f.plainSha256 })) },
      sealed,
    };
  } finally {
    key.fill(0);
  }
}

// ---- the manual delivery's request and grant ----

const encodeText = (prefix, value) => prefix + base64urlnopad.encode(utf8(JSON.stringify(value)));

function decodeText(prefix, text) {
  const body = String(text ?? '').trim();
  if (!body.startsWith(prefix) || body.length > 4096) return null;
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(base64urlnopad.decode(body.slice(prefix.length))));
  } catch {
    return null;
  }
}

const HEX32 = /^[0-9a-f]{32}$/;
const HEX64 = /^[0-9a-f]{64}$/;

export const requestText = ({ asset, keyId, txid, pub }) => encodeText(REQUEST_PREFIX, { v: 1, asset, keyId, txid, pub });

export function readRequest(text) {
  const r = decodeText(REQUEST_PREFIX, text);
  const ok = r && r.v === 1 && typeof r.asset === 'string' && r.asset.length <= 64 && HEX32.test(r.keyId) && HEX64.test(r.txid) && HEX64.test(r.pub);
  return ok ? { asset: r.asset, keyId: r.keyId, txid: r.txid, pub: r.pub } : null;
}

export function readGrant(text) {
  const g = decodeText(GRANT_PREFIX, text);
  const ok = g && g.v === 1 && HEX32.test(g.keyId) && HEX64.test(g.pub) && HEX64.test(g.eph) && typeof g.nonce === 'string' && typeof g.box === 'string';
  return ok ? { keyId: g.keyId, pub: g.pub, eph: g.eph, nonce: g.nonce, box: g.box } : null;
}

function wrapKeyOf(shared, ephPub, buyerPub) {
  return hkdf(sha256, shared, concat(ephPub, buyerPub), utf8('sw-lock-v1 wrap'), 32);
}

// The seller's answer: the content key wrapped to the buyer's public key.
export function grantText({ key, buyerPub, random = randomBytes }) {
  const keyId = keyIdOf(key);
  const eph = random(32);
  const ephPub = x25519.getPublicKey(eph);
  const pub = hex.decode(buyerPub);
  const wrapKey = wrapKeyOf(x25519.getSharedSecret(eph, pub), ephPub, pub);
  const nonce = random(24);
  const box = xchacha20poly1305(wrapKey, nonce, hex.decode(keyId)).encrypt(key);
  eph.fill(0);
  wrapKey.fill(0);
  return encodeText(GRANT_PREFIX, { v: 1, keyId, pub: buyerPub, eph: hex.encode(ephPub), nonce: base64.encode(nonce), box: base64.encode(box) });
}

// The content key out of a grant with the buyer's private key; throws when
// it is not for this key or was changed on the way.
export function openGrant(grant, secret) {
  const ephPub = hex.decode(grant.eph);
  const wrapKey = wrapKeyOf(x25519.getSharedSecret(secret, ephPub), ephPub, hex.decode(grant.pub));
  try {
    const key = xchacha20poly1305(wrapKey, base64.decode(grant.nonce), hex.decode(grant.keyId)).decrypt(base64.decode(grant.box));
    if (key.length !== 32 || keyIdOf(key) !== grant.keyId) throw new Error('key');
    return key;
  } finally {
    wrapKey.fill(0);
  }
}

// The purchase's request key: made once per product and kept by the program
// under its public key; the page remembers only which public key it was.
async function requestKey({ call, storage, asset }) {
  let known = {};
  try {
    known = JSON.parse(storage?.getItem(REQUESTS_KEY) ?? '{}') ?? {};
  } catch {
    known = {};
  }
  if (HEX64.test(known[asset] ?? '')) return known[asset];
  const secret = x25519.utils.randomSecretKey();
  const pub = hex.encode(x25519.getPublicKey(secret));
  try {
    await call('lock_secret_put', { id: pub, secret: base64.encode(secret), asset });
  } finally {
    secret.fill(0);
  }
  known[asset] = pub;
  try {
    storage?.setItem(REQUESTS_KEY, JSON.stringify(known));
  } catch {
    // The key stays in the program; a later request makes another.
  }
  return pub;
}

function copyButton(copy, text) {
  const button = h('button', { type: 'button', class: 'ghost-btn small', text: '복사' });
  button.addEventListener('click', async () => {
    try {
      await copy(text());
      setCopy(button, '복사했어요');
    } catch {
      setCopy(button, '복사하지 못했어요');
    }
  });
  return button;
}

const fail = (box, err) => replace(box, h('p', { class: 'notice warn', text: shownError(err) }));

// ---- the buyer's card ----

// 「구매한 파일 열기 (암호화된 상품)」: for each purchase record of a locked
// product, the key the program holds opens its files; without one the card
// makes the request for the seller and takes the seller's answer.
export function openerCard({ call, records, readManifest, storage = globalThis.localStorage, copy = (text) => navigator.clipboard.writeText(text), objectUrls = { create: (blob) => URL.createObjectURL(blob), revoke: (url) => URL.revokeObjectURL(url) } }) {
  const list = h('div', { class: 'lock-open-list' });
  const urls = [];

  async function openFiles(box, lock, key) {
    const links = h('ul', { class: 'lock-open-files' });
    const line = h('p', { class: 'muted small', attrs: { 'aria-live': 'polite' } });
    replace(box, line, links);
    for (const file of lock.files) {
      setCopy(line, '{0} 여는 중…', file.path);
      const plain = await openLockedFile({
        read: rangeReader(call, file.cid),
        plainSize: file.plainSize,
        plainSha256: file.plainSha256,
        key,
        progress: (done, count) => setCopy(line, '{0} 여는 중… {1}/{2}', file.path, done, count),
      });
      const url = objectUrls.create(new Blob([plain]));
      urls.push(url);
      const name = file.path.split('/').pop();
      links.append(h('li', {}, h('a', { class: 'primary-btn small', attrs: { href: url, download: name }, text: '저장하기' }), ' ', raw('span', file.path, 'mono')));
    }
    setCopy(line, '열었어요. 「저장하기」로 이 컴퓨터에 저장하세요.');
  }

  async function askSeller(box, record, lock) {
    const pub = await requestKey({ call, storage, asset: record.asset });
    const request = requestText({ asset: record.asset, keyId: lock.keyId, txid: record.txid, pub });
    const answer = h('textarea', { class: 'text-input lock-grant-input', attrs: { rows: 3, spellcheck: 'false', 'aria-label': '판매자가 보낸 열쇠 글' } });
    const take = h('button', { type: 'button', class: 'primary-btn small', text: '열쇠 넣기' });
    const note = h('div', { attrs: { 'aria-live': 'polite' } });
    take.addEventListener('click', async () => {
      take.disabled = true;
      try {
        const grant = readGrant(answer.value);
        if (!grant || grant.keyId !== lock.keyId || grant.pub !== pub) throw new Error('이 상품의 열쇠 글이 아니에요. 판매자가 보낸 글을 그대로 붙여 넣어 주세요.');
        const mine = await call('lock_secret_get', { id: pub });
        const secret = base64.decode(mine.secret);
        let key;
        try {
          key = openGrant(grant, secret);
        } catch {
          throw new Error('열쇠 글이 바뀌었거나 다른 요청의 것이에요. 판매자에게 다시 받아 주세요.');
        } finally {
          secret.fill(0);
        }
        await call('lock_secret_put', { id: lock.keyId, secret: base64.encode(key), asset: record.asset });
        answer.value = '';
        await openFiles(box, lock, key);
        key.fill(0);
      } catch (err) {
        fail(note, err);
      } finally {
        take.disabled = false;
      }
    });
    replace(
      box,
      h('p', { text: '이 컴퓨터에 이 상품의 열쇠가 아직 없어요. 아래 요청 글을 판매자에게 보내고, 판매자가 보내 준 열쇠 글을 붙여 넣으세요.' }),
      h('div', { class: 'lock-request' }, raw('code', request, 'mono lock-request-text'), copyButton(copy, () => request)),
      answer,
      h('div', { class: 'setting-actions' }, take),
      note,
    );
  }

  async function openRecord(box, record) {
    replace(box, h('p', { class: 'muted small', text: '상품 설명을 읽는 중…' }));
    try {
      const manifest = await readManifest(record.manifestCid);
      if (!manifest) throw new Error('상품 설명을 읽지 못했어요. IPFS 파일창고가 켜져 있는지 확인하고 다시 열어 주세요.');
      const lock = manifest.lock;
      if (!lock || lock.scheme !== SCHEME || !HEX32.test(lock.keyId ?? '')) {
        replace(box, h('p', { class: 'muted', text: '이 상품은 잠겨 있지 않아요. 장터의 상품 화면에서 바로 받을 수 있어요.' }));
        return;
      }
      const held = await settle(call('lock_secret_get', { id: lock.keyId }));
      if (!held.ok) {
        await askSeller(box, record, lock);
        return;
      }
      const key = base64.decode(held.value.secret);
      try {
        await openFiles(box, lock, key);
      } finally {
        key.fill(0);
      }
    } catch (err) {
      fail(box, err);
    }
  }

  function draw() {
    const mine = (records() ?? []).filter((r) => typeof r?.manifestCid === 'string' && HEX64.test(String(r.txid ?? '')));
    if (!mine.length) {
      replace(list, h('p', { class: 'muted', text: '결제한 상품이 없어요.' }));
      return;
    }
    replace(
      list,
      mine.map((record) => {
        const box = h('div', { class: 'lock-open-box' });
        const button = h('button', { type: 'button', class: 'ghost-btn small', text: '열기' });
        button.addEventListener('click', () => openRecord(box, record));
        return h('div', { class: 'lock-open-row' }, h('p', {}, h('b', { text: record.title ?? record.asset }), ' · ', raw('span', record.asset, 'mono'), ' ', button), box);
      }),
    );
  }

  draw();
  const card = h('article', { class: 'card lock-open-card', dataset: { card: 'lock-open' } }, h('h2', { class: 'card-title', text: '구매한 파일 열기 (암호화된 상품)' }), list);
  return { card, draw, release: () => urls.splice(0).forEach((u) => objectUrls.revoke(u)) };
}

// ---- the seller's card ----

// What the seller reads of a payment: the outputs, the record and the payer.
export function paymentView(info) {
  const confirmations = Number(info?.confirmations ?? 0);
  return {
    confirmed: confirmations >= 1,
    confirmations,
    outputs: (info?.outputs ?? []).filter((o) => o.address).map((o) => ({ address: o.address, amount: atomsText(o.atoms), asset: o.asset ?? null })),
    memo: info?.memo_hex ?? null,
    from: info?.from ?? [],
  };
}

// Whole atoms as an RVN figure without trailing zeros ("125000000" -> "1.25").
export function atomsText(atoms) {
  const digits = String(atoms ?? '0').replace(/^0+(?=\d)/, '');
  if (!/^\d+$/.test(digits)) return '?';
  const padded = digits.padStart(9, '0');
  const whole = padded.slice(0, -8).replace(/^0+(?=\d)/, '');
  const fraction = padded.slice(-8).replace(/0+$/, '');
  return fraction ? `${whole}.${fraction}` : whole;
}

// 「열기 요청 확인」: the seller pastes a buyer's request, sees its payment as
// the chain has it (lock_tx_info) and, once it is confirmed, answers with the
// product's key wrapped for that buyer.
export function requestCheckCard({ call, copy = (text) => navigator.clipboard.writeText(text) }) {
  const input = h('textarea', { class: 'text-input lock-request-input', attrs: { rows: 3, spellcheck: 'false', 'aria-label': '구매자가 보낸 요청 글' } });
  const check = h('button', { type: 'button', class: 'primary-btn small', text: '결제 확인' });
  const result = h('div', { class: 'lock-check-result', attrs: { 'aria-live': 'polite' } });

  check.addEventListener('click', async () => {
    check.disabled = true;
    try {
      const request = readRequest(input.value);
      if (!request) throw new Error('열기 요청 글이 아니에요. 구매자가 보낸 글을 그대로 붙여 넣어 주세요.');
      replace(result, h('p', { class: 'muted small', text: '거래를 확인하는 중…' }));
      const view = paymentView(await call('lock_tx_info', { txid: request.txid }));
      const give = h('button', { type: 'button', class: 'primary-btn small', text: '열쇠 글 만들기', attrs: { disabled: !view.confirmed } });
      const grantBox = h('div', { attrs: { 'aria-live': 'polite' } });
      give.addEventListener('click', async () => {
        give.disabled = true;
        try {
          const held = await call('lock_secret_get', { id: request.keyId });
          const key = base64.decode(held.secret);
          const grant = grantText({ key, buyerPub: request.pub });
          key.fill(0);
          replace(grantBox, h('p', { text: '아래 글을 구매자에게 보내 주세요. 이 구매자만 열 수 있어요.' }), h('div', { class: 'lock-request' }, raw('code', grant, 'mono lock-request-text'), copyButton(copy, () => grant)));
        } catch (err) {
          fail(grantBox, err);
        } finally {
          give.disabled = false;
        }
      });
      replace(
        result,
        h('p', {}, h('b', { text: request.asset }), ' · ', h('span', { copy: view.confirmed ? ['확인 {0}번', view.confirmations] : ['아직 블록에 들지 않았어요. 확인된 뒤 열쇠를 보내세요.'] })),
        h('ul', { class: 'lock-outputs' }, view.outputs.map((o) => h('li', {}, raw('span', o.address, 'mono'), ' ← ', raw('b', o.asset ? `${o.amount} ${o.asset}` : `${o.amount} RVN`)))),
        view.from.length ? h('p', { class: 'muted small' }, h('span', { text: '보낸 주소' }), ' ', raw('span', view.from.join(', '), 'mono')) : null,
        view.memo ? h('p', { class: 'muted small' }, h('span', { text: '거래 메모' }), ' ', raw('span', view.memo, 'mono')) : null,
        h('p', { class: 'muted small', text: '받는 주소와 금액이 상품의 가격과 맞는지 보고 보내세요.' }),
        h('div', { class: 'setting-actions' }, give),
        grantBox,
      );
    } catch (err) {
      fail(result, err);
    } finally {
      check.disabled = false;
    }
  });

  const card = h(
    'article',
    { class: 'card lock-check-card', dataset: { card: 'lock-check' } },
    h('h2', { class: 'card-title', text: '열기 요청 확인 (직접 전달)' }),
    h('p', { class: 'muted small', text: '잠긴 상품을 산 사람이 보낸 요청 글을 붙여 넣으면 결제를 확인하고 열쇠를 건넬 수 있어요.' }),
    input,
    h('div', { class: 'setting-actions' }, check),
    result,
  );
  return { card };
}

// The two cards the market page mounts below the purchase records.
export function mountProductDoc({ slot, call, records, readManifest, storage, copy, objectUrls }) {
  const opener = openerCard({ call, records, readManifest, storage, copy, objectUrls });
  const checker = requestCheckCard({ call, copy });
  replace(slot, opener.card, checker.card);
  return { draw: opener.draw, release: opener.release };
}
