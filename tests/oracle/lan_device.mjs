// A shop device on the LAN: what a phone or staff computer of the shop does
// to join the desk's sync and use it, written from the wire formats alone
// (tests/oracle/lan/proto.mjs, our own canonical JSON in lan/json.mjs). The
// C++ tests drive it to compare the desk's documents with an independent
// reading, and to walk the whole road end to end: offer, hello, grant,
// signed latest, push and pull, and every way a hostile device may try.
//
// One JSON command per line on stdin, one JSON answer per line on stdout, in
// order: {"ok": true, ...} or {"ok": false, "error": text}. Numbers keep their
// form both ways (1.0 stays a float, 9007199254740993 stays exact).
//
// Computations (no device needed):
//   {"do": "canonical", "value" | "text"}            → {text} or {error: "canonical"}
//   {"do": "message_hash", "text"}                   → {hash} (hex of the double SHA-256)
//   {"do": "body_hash", "doc"}                       → {hash} (null without canonical form)
//   {"do": "sign_doc", "tag", "doc", "sk"}           → {doc}
//   {"do": "signer_of", "tag", "doc"}                → {pub} (null when it does not verify)
//   {"do": "keys", "sk"?}                            → {sk, pub, deviceId}
//   {"do": "store_key", "words", "passphrase"?}      → {sk, pub} at m/44'/175'/7'/1'/0'
//   {"do": "cert_id", "storeId", "serial"}           → {certId}
//   {"do": "cert_fields", "doc"}                     → {fields} (null when malformed)
//   {"do": "make_cert", "sk", "storeId", "devicePubKey", "role", "scopes"?, "issuedAt", "notAfter", "serial"}
//   {"do": "make_list", "sk", "storeId", "seq", "revoked"?, "issuedAt", "prunedBefore"?} → {doc}
//   {"do": "check_list", "doc", "storeKey", "storeId"} → {info} or {reason}
//   {"do": "accept_list", "held", "offered", "storeKey", "storeId"} → {outcome}
//   {"do": "code", "nonce", "pub"} | {"do": "code", "digest"} → {code}
//   {"do": "read_offer", "text", "as"?}              → {offer} or {error}; with "as" the device keeps it
//   {"do": "make_offer", "storeId", "storeKey", "storeName", "nonce"} → {text}
//   {"do": "seal_envelope", "dataKey", "keyVersion", "cert", "storeSk", "eph"?, "nonce"?} → {envelope, session}
//   {"do": "open_envelope", "envelope", "deviceSk", "storeKey", "cert"?} → {dataKey, session, keyVersion, keyId}
//   {"do": "key_id", "storeId", "keyVersion", "dataKey"} → {keyId}
//   {"do": "derive", "dataKey", "session", "storeId", "certId", "keyVersion"} → {seal, proof}
//   {"do": "push_proof", "key", "keyVersion", "binding", "nonce", "chunkId", "count"} → {proof}
//   {"do": "pull_proof", "key", "keyVersion", "binding", "nonce", "from", "next", "more", "chunkId", "sealed"}
//   {"do": "seal_chunk", "entries", "key", "keyVersion", "header", "nonce"?} → {sealed}
//   {"do": "open_chunk", "sealed", "key", "keyVersion", "header"} → {entries} or {error}
//   {"do": "chunk_id", "deviceId", "entries"}        → {chunkId}
//   {"do": "pull_chunk_id", "deviceId", "from", "next"} → {chunkId}
//   {"do": "grind", "nonce", "codes"}                → {sk, pub, code}: a key whose code is one of these
//   {"do": "request", "dir", "cert", "sk", "keyVersion", "nonce", "ts", "cursor"?, "chunkId"?, "count"?, "sealed"?}
//                                                    → {body} (a complete signed request)
//   {"do": "batch", "ops": [command, ...]}           → {answers} (one answer for oracle::run)
//
// A device (named by "as"; many may live in one process):
//   {"do": "device", "as", "url", "sk"?, "name"?, "local"?}  → {pub, deviceId}
//   {"do": "hello", "as", "name"?, "body"?}          → {status, body, code, expected}
//   {"do": "grant", "as"}                            → {status, body, approved, problems, ...}
//   {"do": "wait_grant", "as", "timeout_ms"?}        the grant asked again until it arrives
//   {"do": "latest", "as", ...attack}                → {status, body, revoked, keyVersion, problems}
//   {"do": "push", "as", "entries", ...attack}       → {status, body, proofOk}
//   {"do": "pull", "as", "cursor", ...attack}        → {status, body, entries, proofOk, problems}
//   {"do": "pull_all", "as", "cursor"?}              → {entries, pages, problems}
//   {"do": "entries", "as", "n", "kind"?, "pad"?, "plainBytes"?}
//                                                    → {entries} of this device's origin ("plainBytes":
//                                                    their compact array text is that long)
//   {"do": "state", "as"}                            → what the device holds
//   {"do": "raw", "url", "path", "text" | "body", "headers"?, "local"?} → {status, body}
//   {"do": "flood", "url", "path", "text" | "body", "n", "parallel"?, "local"?} → {tally}
//   {"do": "repeat", "command", "n"}                → {tally}: the device command n times, each afresh
//   {"do": "quit"}
//
// Attacks on signed requests (any of them, on latest, push and pull):
//   "replay": true         send the device's previous request again, byte for byte
//   "nonce", "ts", "skewMs", "keyVersion"   fields as given (the signature covers them)
//   "useOldKeys": true     the key generation the device held before its newest
//   "cert"                 another certificate in the request
//   "signWith": "other"    a signature by a key that is not the certificate's
//   "set": {k: v}, "drop": [k]   changed after signing, not signed again
//   "sig"                  this signature text instead
//   "headers", "local"     extra HTTP headers; the source address to send from
// and on push only:
//   "corrupt": "ct" | "spare-bits" | "sealed-key" | "wrong-dir" | "wrong-position" | "float"
//   "sealedKeyVersion"     the chunk sealed under this key version
//   "chunkId", "count"     named in the request instead of the right ones
//   "sealAs"               the entries sealed (and hashed) are these, not "entries"

import http from 'node:http';

import { secp256k1 } from '@noble/curves/secp256k1.js';

import { QUIT, lineConversation } from './direct.mjs';
import * as J from './lan/json.mjs';
import * as P from './lan/proto.mjs';

// The devices live at the top of the module: the oracle host evaluates it
// anew for each question, so that one question never meets another's devices.
export const stateful = true;

const devices = new Map();
const now = () => BigInt(Date.now());
const toBytes = (h) => P.unhex(h);

// ------------------------------------------------------------ HTTP

function post(url, path, bytes, { headers = {}, local } = {}) {
  return new Promise((resolve) => {
    const u = new URL(path, url);
    const req = http.request(
      {
        host: u.hostname,
        port: u.port,
        path: u.pathname,
        method: 'POST',
        agent: false,
        localAddress: local,
        headers: { 'content-type': 'application/json', 'content-length': bytes.length, ...headers },
      },
      (res) => {
        const parts = [];
        let size = 0;
        res.on('data', (d) => {
          size += d.length;
          if (size <= 8 << 20) parts.push(d);
        });
        res.on('end', () => {
          const raw = Buffer.concat(parts);
          let body;
          try {
            body = J.parse(raw);
          } catch {
            body = raw.toString('utf8');
          }
          resolve({ status: res.statusCode, body, raw });
        });
        res.on('error', (e) => resolve({ status: 0, body: `read: ${e.message}` }));
      },
    );
    req.on('error', (e) => resolve({ status: 0, body: `connect: ${e.message}` }));
    req.end(bytes);
  });
}

const reasonOf = (body) => (body instanceof Map && typeof body.get('reason') === 'string' ? body.get('reason') : null);

// A refusal is exactly {"reason": code}; the conflict answer adds "conflicts".
function refusalProblems(status, body) {
  if (status < 400) return [];
  if (!(body instanceof Map)) return ['refusal is not a JSON object'];
  const keys = [...body.keys()];
  const ok =
    (keys.length === 1 && keys[0] === 'reason') ||
    (status === 422 && keys.length === 2 && keys[0] === 'reason' && keys[1] === 'conflicts');
  return ok && typeof body.get('reason') === 'string' ? [] : [`refusal has keys ${JSON.stringify(keys)}`];
}

// ------------------------------------------------------------ the device

function device(cmd) {
  const sk = cmd.get('sk') ? toBytes(cmd.get('sk')) : P.newSecret();
  const pub = P.publicOf(sk);
  const dev = {
    name: cmd.get('as'),
    url: cmd.get('url'),
    local: cmd.get('local') ?? undefined,
    sk,
    pub,
    deviceId: P.deviceIdOf(pub),
    displayName: cmd.get('name') ?? '테스트 기기',
    offer: null,
    cert: null,
    c: null,
    list: null,
    keys: null,
    older: [],
    last: null,
    seq: 0n,
  };
  devices.set(dev.name, dev);
  return { pub, deviceId: dev.deviceId };
}

function dev(cmd) {
  const d = devices.get(cmd.get('as'));
  if (!d) throw new Error(`no device ${cmd.get('as')}`);
  return d;
}

const sendOpts = (d, cmd) => ({ headers: plainHeaders(cmd.get('headers')), local: cmd.get('local') ?? d?.local });

function plainHeaders(m) {
  const h = {};
  if (m instanceof Map) for (const [k, v] of m) h[k] = String(v);
  return h;
}

async function hello(cmd) {
  const d = dev(cmd);
  if (!d.offer) throw new Error('the device has read no offer');
  const name = cmd.get('name') ?? d.displayName;
  const body =
    cmd.get('body') ??
    J.obj(['storeId', d.offer.storeId], ['nonce', d.offer.nonce], ['devicePubKey', d.pub], ['deviceName', name]);
  const r = await post(d.url, '/lan/hello', Buffer.from(J.write(body)), sendOpts(d, cmd));
  const expected = P.confirmCode(d.offer.nonce, d.pub);
  const code = r.body instanceof Map ? r.body.get('code') : undefined;
  if (r.status === 200 && code === expected) d.code = code;
  return {
    status: r.status,
    body: r.body,
    reason: reasonOf(r.body),
    code: code ?? null,
    expected,
    problems: r.status === 200 && code !== expected ? ['the desk answered another code'] : refusalProblems(r.status, r.body),
  };
}

// Checks of what the desk hands over, against the store key of the offer.
function takeList(d, list, problems) {
  if (list === null) return;
  const info = P.checkList(list, d.offer.storeKey, d.offer.storeId);
  if (info.reason) {
    problems.push(`list: ${info.reason}`);
    return;
  }
  const t = now();
  if (info.issuedAt > t + P.SKEW_MS) problems.push('list: not-yet');
  if (t - info.issuedAt > P.LIST_LIFE_MS) problems.push('list: stale-revocation-list');
  const outcome = P.acceptList(d.list, list, d.offer.storeKey, d.offer.storeId);
  if (outcome === 'accepted') d.list = list;
  else if (outcome !== 'kept') problems.push(`list: ${outcome}`);
}

function takeEnvelope(d, env, problems) {
  const opened = P.openEnvelope(env, { deviceSk: d.sk, storeKey: d.offer.storeKey, cert: d.cert });
  if (opened.error) {
    problems.push(opened.error);
    return;
  }
  if (d.keys && opened.keyVersion < d.keys.keyVersion) {
    problems.push('envelope: older key version');
    return;
  }
  if (d.keys && opened.keyVersion === d.keys.keyVersion) {
    if (P.hex(opened.dataKey) !== P.hex(d.keys.dataKey)) problems.push('envelope: another key under the same version');
    return;
  }
  if (d.keys) d.older.unshift(d.keys);
  const derived = P.deriveKeys(opened.dataKey, opened.session, d.c.storeId, d.c.certId, opened.keyVersion);
  d.keys = { keyVersion: opened.keyVersion, keyId: opened.keyId, dataKey: opened.dataKey, session: opened.session, ...derived };
}

async function grant(cmd) {
  const d = dev(cmd);
  const body = J.obj(['storeId', d.offer.storeId], ['nonce', d.offer.nonce], ['devicePubKey', d.pub]);
  const r = await post(d.url, '/lan/grant', Buffer.from(J.write(body)), sendOpts(d, cmd));
  const out = { status: r.status, body: r.body, reason: reasonOf(r.body), approved: false, problems: refusalProblems(r.status, r.body) };
  if (r.status !== 200 || !(r.body instanceof Map)) return out;
  if (r.body.get('pending') === true && r.body.size === 1) return { ...out, pending: true };
  const keys = [...r.body.keys()];
  const want = r.body.has('dataKey') ? ['cert', 'revocationList', 'dataKey'] : ['cert', 'revocationList'];
  if (JSON.stringify(keys) !== JSON.stringify(want)) out.problems.push(`grant keys ${JSON.stringify(keys)}`);
  const cert = r.body.get('cert');
  const c = P.certFields(cert);
  if (!c) {
    out.problems.push('cert: shape');
    return out;
  }
  if (!P.signedBy(P.TAG_CERT, cert, d.offer.storeKey)) out.problems.push('cert: signature');
  if (c.storeId !== d.offer.storeId) out.problems.push('cert: other-store');
  if (c.devicePubKey !== d.pub) out.problems.push('cert: another device');
  if (c.issuedAt > now() + P.SKEW_MS) out.problems.push('cert: not-yet');
  if (now() >= c.notAfter) out.problems.push('cert: expired');
  d.cert = cert;
  d.c = c;
  takeList(d, r.body.get('revocationList'), out.problems);
  if (r.body.has('dataKey')) takeEnvelope(d, r.body.get('dataKey'), out.problems);
  return { ...out, approved: true, cert, certId: c.certId, role: c.role, scopes: c.scopes, serial: c.serial, ...keyView(d) };
}

const keyView = (d) => (d.keys ? { keyVersion: d.keys.keyVersion, keyId: d.keys.keyId } : { keyVersion: null, keyId: null });

async function waitGrant(cmd) {
  const until = Date.now() + Number(cmd.get('timeout_ms') ?? 60000n);
  for (;;) {
    const g = await grant(cmd);
    if (g.approved || g.status !== 200 || Date.now() > until) return g;
    await new Promise((r) => setTimeout(r, 150));
  }
}

// Builds and sends one signed request, with whatever the command tampers.
async function signed(d, dir, cmd, fields = {}) {
  if (cmd.get('replay') === true) {
    if (!d.last) throw new Error('nothing to replay');
    const r = await post(d.url, d.last.path, d.last.bytes, sendOpts(d, cmd));
    return { r, sent: d.last.body, fields: d.last.fields };
  }
  const keys = cmd.get('useOldKeys') === true ? d.older[0] : d.keys;
  const cert = cmd.get('cert') ?? d.cert;
  const f = {
    keyVersion: cmd.get('keyVersion') ?? (dir === 'latest' ? (keys?.keyVersion ?? 0n) : keys.keyVersion),
    nonce: cmd.get('nonce') ?? P.randomNonce(),
    ts: cmd.get('ts') ?? now() + (cmd.get('skewMs') ?? 0n),
    ...fields,
  };
  const body = J.obj(['v', 2n], ['cert', cert], ['keyVersion', f.keyVersion], ['ts', f.ts], ['nonce', f.nonce]);
  if (dir === 'pull') body.set('cursor', f.cursor);
  if (dir === 'push') {
    body.set('chunkId', f.chunkId);
    body.set('count', f.count);
    body.set('sealed', f.sealed);
  }
  let sig = cmd.get('sig');
  if (sig === undefined) {
    const signer = cmd.get('signWith') === 'other' ? P.newSecret() : d.sk;
    try {
      sig = P.requestSig(signer, dir, cert, f);
    } catch {
      sig = 'A'.repeat(86) + '==';
    }
  }
  body.set('sig', sig);
  const set = cmd.get('set');
  if (set instanceof Map) for (const [k, v] of set) body.set(k, v);
  for (const k of cmd.get('drop') ?? []) body.delete(k);
  const path = `/lan/${dir}`;
  const bytes = Buffer.from(J.write(body));
  d.last = { path, bytes, body, fields: f };
  const r = await post(d.url, path, bytes, sendOpts(d, cmd));
  return { r, sent: body, fields: f, keys };
}

const binding = (d) => ({ storeId: d.c.storeId, certId: d.c.certId, deviceId: d.c.deviceId });

async function latest(cmd) {
  const d = dev(cmd);
  const { r } = await signed(d, 'latest', cmd);
  const out = { status: r.status, body: r.body, reason: reasonOf(r.body), problems: refusalProblems(r.status, r.body), revoked: false };
  if (r.status !== 200 || !(r.body instanceof Map)) return { ...out, ...keyView(d) };
  const keys = [...r.body.keys()];
  const want = r.body.has('dataKey') ? ['revocationList', 'dataKey'] : ['revocationList'];
  if (JSON.stringify(keys) !== JSON.stringify(want)) out.problems.push(`latest keys ${JSON.stringify(keys)}`);
  const list = r.body.get('revocationList');
  takeList(d, list, out.problems);
  if (list instanceof Map) {
    const info = P.checkList(list, d.offer.storeKey, d.offer.storeId);
    out.revoked = !info.reason && (info.revoked.includes(d.c.certId) || info.prunedBefore >= d.c.notAfter);
  }
  if (r.body.has('dataKey')) {
    if (out.revoked) out.problems.push('a data key for a revoked certificate');
    takeEnvelope(d, r.body.get('dataKey'), out.problems);
  }
  return { ...out, ...keyView(d) };
}

function entries(cmd) {
  const d = dev(cmd);
  const n = Number(cmd.get('n') ?? 1n);
  const pad = Number(cmd.get('pad') ?? 0n);
  const list = [];
  for (let i = 0; i < n; i++) {
    d.seq += 1n;
    list.push(
      J.obj(
        ['id', P.randomNonce()],
        ['kind', cmd.get('kind') ?? 'notice-write'],
        ['origin', cmd.get('origin') ?? d.deviceId],
        ['seq', d.seq],
        ['ts', now()],
        ['data', J.obj(['text', `${d.name} ${d.seq}`], ['pad', 'x'.repeat(pad)])],
      ),
    );
  }
  // Grows the last entry until the compact text of the array has that length.
  const want = cmd.get('plainBytes');
  if (want !== undefined && list.length > 0) {
    const short = Number(want) - Buffer.byteLength(J.write(list));
    if (short < 0) throw new Error('plainBytes below the entries without padding');
    const data = list[list.length - 1].get('data');
    data.set('pad', data.get('pad') + 'x'.repeat(short));
  }
  return { entries: list };
}

function flipSpareBits(b64) {
  // The last character before the padding carries unused bits; setting one
  // keeps the decoded bytes but breaks the one canonical text.
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const pad = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0;
  if (pad === 0) return null;
  const at = b64.length - pad - 1;
  const idx = alphabet.indexOf(b64[at]);
  return b64.slice(0, at) + alphabet[idx ^ 1] + b64.slice(at + 1);
}

async function push(cmd) {
  const d = dev(cmd);
  const list = cmd.get('entries') ?? [];
  const keys = cmd.get('useOldKeys') === true ? d.older[0] : d.keys;
  const corrupt = cmd.get('corrupt');
  if (corrupt === 'spare-bits') {
    // Spare bits exist only where the Base64 text ends in padding: grow the
    // last entry until the sealed bytes (plain text and tag) are not a
    // multiple of three.
    const data = list.at(-1)?.get('data');
    while (data && (Buffer.byteLength(J.write(list)) + 16) % 3 === 0) data.set('pad', (data.get('pad') ?? '') + 'x');
  }
  const sealedAs = cmd.get('sealAs') ?? list;
  const chunkId = cmd.get('chunkId') ?? P.pushChunkId(d.deviceId, sealedAs);
  const kv = cmd.get('sealedKeyVersion') ?? keys.keyVersion;
  const header = {
    ...binding(d),
    dir: corrupt === 'wrong-dir' ? 'pull' : 'push',
    chunkId,
    position: corrupt === 'wrong-position' ? 1n : 0n,
  };
  let sealed = P.sealChunk(sealedAs, keys.seal, kv, header);
  if (corrupt === 'ct') {
    const b = Buffer.from(sealed.get('ct'), 'base64');
    b[0] ^= 1;
    sealed.set('ct', b.toString('base64'));
  } else if (corrupt === 'spare-bits') {
    sealed.set('ct', flipSpareBits(sealed.get('ct')) ?? sealed.get('ct'));
  } else if (corrupt === 'sealed-key') {
    sealed.set('extra', 1n);
  } else if (corrupt === 'float') {
    sealed.set('keyVersion', new J.Float('1.5'));
  }
  const count = cmd.get('count') ?? BigInt(list.length);
  const { r, fields } = await signed(d, 'push', cmd, { chunkId, count, sealed });
  const out = { status: r.status, body: r.body, reason: reasonOf(r.body), problems: refusalProblems(r.status, r.body), proofOk: null };
  if ((r.status === 200 || r.status === 409) && r.body instanceof Map) {
    const want = ['chunkId', 'count', 'duplicate', 'proof'];
    if (JSON.stringify([...r.body.keys()]) !== JSON.stringify(want)) out.problems.push('push answer keys');
    if (r.body.get('duplicate') !== (r.status === 409)) out.problems.push('push answer: duplicate flag');
    const expected = P.pushProof(keys.proof, keys.keyVersion, binding(d), fields.nonce, fields.chunkId, fields.count);
    out.proofOk = r.body.get('proof') === expected && r.body.get('chunkId') === fields.chunkId && r.body.get('count') === fields.count;
    if (!out.proofOk) out.problems.push('push proof');
  }
  return out;
}

async function pull(cmd) {
  const d = dev(cmd);
  const cursor = cmd.get('cursor') ?? 0n;
  const { r, fields, keys } = await signed(d, 'pull', cmd, { cursor });
  const out = { status: r.status, body: r.body, reason: reasonOf(r.body), problems: refusalProblems(r.status, r.body), proofOk: null, entries: [] };
  if (r.status !== 200 || !(r.body instanceof Map)) return out;
  const b = r.body;
  const want = ['from', 'next', 'more', 'chunkId', 'sealed', 'proof'];
  if (JSON.stringify([...b.keys()]) !== JSON.stringify(want)) out.problems.push('pull answer keys');
  const from = b.get('from');
  const next = b.get('next');
  const more = b.get('more');
  if (from !== cursor) out.problems.push('pull: from is not the cursor');
  if (typeof next !== 'bigint' || next < from) out.problems.push('pull: next');
  if (b.get('chunkId') !== P.pullChunkId(d.deviceId, from, next)) out.problems.push('pull: chunk id');
  const expected = P.pullProof(keys.proof, keys.keyVersion, binding(d), fields.nonce, from, next, more, b.get('chunkId'), b.get('sealed'));
  out.proofOk = b.get('proof') === expected;
  if (!out.proofOk) out.problems.push('pull proof');
  const sealed = b.get('sealed');
  if (sealed !== null) {
    const header = { ...binding(d), dir: 'pull', chunkId: b.get('chunkId'), position: from };
    const opened = P.openChunk(sealed, keys.seal, keys.keyVersion, header);
    if (opened.error) out.problems.push(`pull chunk: ${opened.error}`);
    else {
      out.entries = opened.entries;
      if (opened.entries.length === 0) out.problems.push('pull: a sealed empty page');
    }
  }
  for (const e of out.entries) {
    if (e.get('origin') === d.deviceId) out.problems.push('pull: own entry came back');
    const scopes = P.PULL_SCOPES[e.get('kind')];
    if (!scopes || !scopes.some((s) => d.c.scopes.includes(s))) out.problems.push(`pull: kind ${e.get('kind')} not for this certificate`);
  }
  return { ...out, from, next, more };
}

async function pullAll(cmd) {
  let cursor = cmd.get('cursor') ?? 0n;
  const all = [];
  const pages = [];
  const problems = [];
  for (let round = 0; round < 10000; round++) {
    const c = new Map(cmd);
    c.set('cursor', cursor);
    const p = await pull(c);
    if (p.status !== 200) return { status: p.status, reason: p.reason, entries: all, pages, problems: [...problems, ...p.problems] };
    problems.push(...p.problems);
    all.push(...p.entries);
    pages.push(BigInt(p.entries.length));
    cursor = p.next;
    if (!p.more) break;
  }
  return { status: 200n, entries: all, pages, next: cursor, problems };
}

async function raw(cmd) {
  const bytes = Buffer.from(cmd.has('text') ? cmd.get('text') : J.write(cmd.get('body')));
  const r = await post(cmd.get('url'), cmd.get('path'), bytes, sendOpts(null, cmd));
  return { status: r.status, body: r.body, reason: reasonOf(r.body), problems: refusalProblems(r.status, r.body) };
}

// Many requests at once; answers how many got each status and reason.
async function flood(cmd) {
  const bytes = Buffer.from(cmd.has('text') ? cmd.get('text') : J.write(cmd.get('body')));
  const n = Number(cmd.get('n') ?? 1n);
  const parallel = Number(cmd.get('parallel') ?? 8n);
  const tally = new Map();
  let sent = 0;
  const worker = async () => {
    while (sent < n) {
      sent++;
      const r = await post(cmd.get('url'), cmd.get('path'), bytes, sendOpts(null, cmd));
      const key = `${r.status} ${reasonOf(r.body) ?? ''}`.trim();
      tally.set(key, (tally.get(key) ?? 0n) + 1n);
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, n) }, worker));
  return { tally };
}

// One device command again and again, each built afresh (new nonce, new
// signature); answers how many got each status and reason.
async function repeat(cmd) {
  const inner = cmd.get('command');
  const n = Number(cmd.get('n') ?? 1n);
  const tally = new Map();
  for (let i = 0; i < n; i++) {
    const a = await run(inner);
    const key = a.ok ? `${a.status} ${a.reason ?? ''}`.trim() : `error ${a.error}`;
    tally.set(key, (tally.get(key) ?? 0n) + 1n);
  }
  return { tally };
}

function state(cmd) {
  const d = dev(cmd);
  return {
    pub: d.pub,
    deviceId: d.deviceId,
    certId: d.c?.certId ?? null,
    role: d.c?.role ?? null,
    list: d.list,
    ...keyView(d),
    older: d.older.map((k) => k.keyVersion),
  };
}

// ------------------------------------------------------------ computations

const header = (h) => ({
  storeId: h.get('storeId'),
  certId: h.get('certId'),
  deviceId: h.get('deviceId'),
  dir: h.get('dir'),
  chunkId: h.get('chunkId'),
  position: h.get('position'),
});
const bind = (b) => ({ storeId: b.get('storeId'), certId: b.get('certId'), deviceId: b.get('deviceId') });
const canonicalOr = (f) => {
  try {
    return f();
  } catch (e) {
    if (e instanceof J.JsonError) return { error: e.message };
    throw e;
  }
};

const pure = {
  canonical: (c) => canonicalOr(() => ({ text: J.canonical(c.has('text') ? J.parse(c.get('text')) : c.get('value')) })),
  message_hash: (c) => ({ hash: P.hex(P.messageHash(Buffer.from(c.get('text'), 'utf8'))) }),
  body_hash: (c) => ({ hash: P.bodyHash(c.get('doc')) }),
  sign_doc: (c) => ({ doc: P.signDoc(c.get('tag'), c.get('doc'), toBytes(c.get('sk'))) }),
  signer_of: (c) => ({ pub: P.signerOf(c.get('tag'), c.get('doc')) }),
  keys: (c) => {
    const sk = c.get('sk') ? toBytes(c.get('sk')) : P.newSecret();
    return { sk: P.hex(sk), pub: P.publicOf(sk), deviceId: P.deviceIdOf(P.publicOf(sk)) };
  },
  store_key: (c) => {
    const sk = P.storeKeyFromWords(c.get('words'), c.get('passphrase') ?? '');
    return { sk: P.hex(sk), pub: P.publicOf(sk) };
  },
  cert_id: (c) => ({ certId: P.certId(c.get('storeId'), c.get('serial')) }),
  device_id: (c) => ({ deviceId: P.deviceIdOf(c.get('pub')) }),
  cert_fields: (c) => ({ fields: P.certFields(c.get('doc')) }),
  make_cert: (c) => ({
    doc: P.makeCert(toBytes(c.get('sk')), {
      storeId: c.get('storeId'),
      devicePubKey: c.get('devicePubKey'),
      role: c.get('role'),
      scopes: c.get('scopes'),
      issuedAt: c.get('issuedAt'),
      notAfter: c.get('notAfter'),
      serial: c.get('serial'),
    }),
  }),
  make_list: (c) => ({
    doc: P.makeList(toBytes(c.get('sk')), {
      storeId: c.get('storeId'),
      seq: c.get('seq'),
      revoked: c.get('revoked') ?? [],
      issuedAt: c.get('issuedAt'),
      prunedBefore: c.get('prunedBefore') ?? 0n,
    }),
  }),
  check_list: (c) => {
    const r = P.checkList(c.get('doc'), c.get('storeKey'), c.get('storeId'));
    return r.reason ? { reason: r.reason } : { info: r };
  },
  accept_list: (c) => ({ outcome: P.acceptList(c.get('held'), c.get('offered'), c.get('storeKey'), c.get('storeId')) }),
  code: (c) => ({ code: c.has('digest') ? P.codeOfDigest(toBytes(c.get('digest'))) : P.confirmCode(c.get('nonce'), c.get('pub')) }),
  read_offer: (c) => {
    const o = P.readOffer(c.get('text'));
    if (o.error) return { error: o.error };
    if (c.has('as')) dev(c).offer = o;
    return { offer: o };
  },
  make_offer: (c) => ({
    text: P.makeOffer({ storeId: c.get('storeId'), storeKey: c.get('storeKey'), storeName: c.get('storeName'), nonce: c.get('nonce') }),
  }),
  seal_envelope: (c) => {
    const r = P.sealEnvelope({
      dataKey: toBytes(c.get('dataKey')),
      keyVersion: c.get('keyVersion'),
      cert: c.get('cert'),
      storeSk: toBytes(c.get('storeSk')),
      eph: c.get('eph') ? toBytes(c.get('eph')) : undefined,
      nonce: c.get('nonce') ? toBytes(c.get('nonce')) : undefined,
    });
    return { envelope: r.envelope, session: P.hex(r.session) };
  },
  open_envelope: (c) => {
    const r = P.openEnvelope(c.get('envelope'), { deviceSk: toBytes(c.get('deviceSk')), storeKey: c.get('storeKey'), cert: c.get('cert') });
    if (r.error) return { error: r.error };
    return { dataKey: P.hex(r.dataKey), session: P.hex(r.session), keyVersion: r.keyVersion, keyId: r.keyId };
  },
  key_id: (c) => ({ keyId: P.keyIdOf(c.get('storeId'), c.get('keyVersion'), toBytes(c.get('dataKey'))) }),
  derive: (c) => {
    const k = P.deriveKeys(toBytes(c.get('dataKey')), toBytes(c.get('session')), c.get('storeId'), c.get('certId'), c.get('keyVersion'));
    return { seal: P.hex(k.seal), proof: P.hex(k.proof) };
  },
  push_proof: (c) =>
    canonicalOr(() => ({
      proof: P.pushProof(toBytes(c.get('key')), c.get('keyVersion'), bind(c.get('binding')), c.get('nonce'), c.get('chunkId'), c.get('count')),
    })),
  pull_proof: (c) =>
    canonicalOr(() => ({
      proof: P.pullProof(
        toBytes(c.get('key')),
        c.get('keyVersion'),
        bind(c.get('binding')),
        c.get('nonce'),
        c.get('from'),
        c.get('next'),
        c.get('more'),
        c.get('chunkId'),
        c.get('sealed'),
      ),
    })),
  seal_chunk: (c) => ({
    sealed: P.sealChunk(c.get('entries'), toBytes(c.get('key')), c.get('keyVersion'), header(c.get('header')), c.get('nonce') ? toBytes(c.get('nonce')) : undefined),
  }),
  open_chunk: (c) => P.openChunk(c.get('sealed'), toBytes(c.get('key')), c.get('keyVersion'), header(c.get('header'))),
  chunk_id: (c) => ({ chunkId: P.pushChunkId(c.get('deviceId'), c.get('entries')) }),
  pull_chunk_id: (c) => ({ chunkId: P.pullChunkId(c.get('deviceId'), c.get('from'), c.get('next')) }),
  // A device key whose confirmation code for this nonce is one of the codes:
  // consecutive secrets, so that each try costs one point addition.
  grind: (c) => {
    const codes = new Set(c.get('codes'));
    const G = secp256k1.Point.BASE;
    const n = secp256k1.Point.Fn.ORDER;
    let sk = BigInt('0x' + P.hex(P.newSecret())) % (n - (1n << 40n)) + 1n;
    let pt = G.multiply(sk);
    for (;;) {
      const pub = P.hex(pt.toBytes(true));
      const code = P.confirmCode(c.get('nonce'), pub);
      if (codes.has(code)) return { sk: sk.toString(16).padStart(64, '0'), pub, code };
      pt = pt.add(G);
      sk += 1n;
    }
  },
  request: (c) => {
    const dir = c.get('dir');
    const f = {
      keyVersion: c.get('keyVersion'),
      nonce: c.get('nonce'),
      ts: c.get('ts'),
      cursor: c.get('cursor'),
      chunkId: c.get('chunkId'),
      count: c.get('count'),
      sealed: c.get('sealed'),
    };
    const body = J.obj(['v', 2n], ['cert', c.get('cert')], ['keyVersion', f.keyVersion], ['ts', f.ts], ['nonce', f.nonce]);
    if (dir === 'pull') body.set('cursor', f.cursor);
    if (dir === 'push') {
      body.set('chunkId', f.chunkId);
      body.set('count', f.count);
      body.set('sealed', f.sealed);
    }
    body.set('sig', P.requestSig(toBytes(c.get('sk')), dir, c.get('cert'), f));
    return { body, sigBody: P.requestSigBody(dir, c.get('cert'), f) };
  },
};

const live = {
  device,
  hello,
  grant,
  wait_grant: waitGrant,
  latest,
  push,
  pull,
  pull_all: pullAll,
  entries,
  state,
  raw,
  flood,
  repeat,
};

async function run(cmd) {
  const what = cmd instanceof Map ? cmd.get('do') : undefined;
  try {
    if (what === 'batch') {
      const answers = [];
      for (const op of cmd.get('ops') ?? []) answers.push(await run(op));
      return { ok: true, answers };
    }
    const f = pure[what] ?? live[what];
    if (!f) return { ok: false, error: `unknown command ${what}` };
    return { ok: true, ...(await f(cmd)) };
  } catch (e) {
    return { ok: false, error: String(e?.message ?? e) };
  }
}

// The answer line of one command line; null for a blank line, QUIT for quit.
async function answerLine(line) {
  if (!line.trim()) return null;
  let cmd;
  try {
    cmd = J.parse(line);
  } catch (e) {
    return J.write(J.from({ ok: false, error: `not JSON: ${e.message}` })) + '\n';
  }
  if (cmd instanceof Map && cmd.get('do') === 'quit') return QUIT;
  return J.write(J.from(await run(cmd))) + '\n';
}

export const respond = lineConversation(import.meta, answerLine);
