// A phone wallet linked to the desk, written from the wallet link's wire
// formats alone: it reads the link offer the desk shows (every reader rule,
// the first address derived from the offer's xpub with @scure/bip32), shows
// the same six-digit code, accepts, asks the desk to pay, revokes, and fetches
// and checks what the desk sends back (seal author, rumor id, signature
// against the offer's desktop key, kinds and body members). It also sends
// what a hostile party would: copies of a real wrap with a broken signature,
// replays, wraps for another key. It talks to Nostr relays over plain ws
// (wss with the test CA).
//
// One JSON command per line on stdin, one answer per line on stdout, in order:
// {"ok": true, ...} or {"ok": false, "error": text}. Run once with a whole
// command on stdin (oracle::run) it answers that one command.
//
// Computations:
//   {"do": "canonical", "text"}              → {text} (null without canonical form)
//   {"do": "digest", "kind", "text"}         → {digest} hex (null without canonical form)
//   {"do": "sign", "kind", "text", "sk"}     → {part} the signed part
//   {"do": "verify", "kind", "part", "key"}  → {valid}
//   {"do": "link_id", "desktopKey", "phoneKey", "nonce"} → {linkId}
//   {"do": "code", "offer", "phoneKey"}      → {code}
//   {"do": "address", "xpub", "index"}       → {address} (null when the xpub is refused)
//   {"do": "account", "words", "passphrase"?, "path"?} → {xpub, firstAddress, addresses}: the key at
//                                               path (m/44'/175'/0') and its receiving addresses 0 to 3
//   {"do": "offer_text", "offer"}            → {text}
//   {"do": "read_offer", "text", "now"?, "keep"?} → {offer, canonical, linkId, code} or {error};
//                                               with "keep" the phone takes the offer as the one it links to
//   {"do": "batch", "ops": [command, ...]}   → {answers}
// The phone:
//   {"do": "keys", "sk"?}                    → {sk, pub}: the phone's key (a new one at start)
//   {"do": "pub", "sk"}                      → {pub} of any secret
//   {"do": "relays", "urls", "ca"?}          where it publishes and fetches (ca: a PEM file for wss)
//   {"do": "accept", "addresses"?, "body"?, "signWith"?, "from"?, "publish"?}
//                                            → {linkId, code, wrap, body, published}
//   {"do": "request", "to", "sats", "id"?, "created"?, "expires"?, "body"?, "signWith"?, "from"?,
//    "publish"?}                             → {id, wrap, body, published}
//   {"do": "revoke", "at"?, "linkId"?, "publish"?} → {wrap, body, published}
//   {"do": "message", "kind", "body", ...}   any signed message
// accept, request, revoke and message also take: "signWith" (the body signed by
// this secret instead of the phone's), "from" (the seal by this secret),
// "wrapTo" (another recipient than the desk), "forge" (the options of
// wallet_link/wrap.mjs forge: rumorTo, sealFor, wrapFor, ...), "publish": false
// (built, not sent).
//   {"do": "publish", "event"}               → {published, answers}: any event as it is
//   {"do": "bad_sig_copy", "event"}          → {event} the same id, a signature that fails
//   {"do": "fetch"}                          → {messages, problems, seen}: every desk message
//                                            fetched so far (each once, by wrap id)
//   {"do": "wait", "kind", "id"?, "refused"?, "txid"?, "after"?, "timeout_ms"?}
//                                            fetches until a desk message of that kind (and
//                                            request id) arrives → {message, index}
//   {"do": "quit"}
// Each message: {wrapId, kind, body, sig, problems}; problems lists every rule
// the desk broke in that message (empty when it is sound).

import fs from 'node:fs';
import { randomBytes } from 'node:crypto';

import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { HDKey } from '@scure/bip32';
import { mnemonicToSeedSync } from '@scure/bip39';
import WebSocket from 'ws';

import { lineConversation } from './direct.mjs';
import * as J from './wallet_link/json.mjs';
import * as L from './wallet_link/link.mjs';
import * as W from './wallet_link/wrap.mjs';

// The phone's state lives at the top of the module: the oracle host evaluates
// it anew for each question, so each question meets a phone of its own.
export const stateful = true;

const state = {
  sk: bytesToHex(randomBytes(32)),
  relays: [],
  ca: undefined,
  offer: null,
  linkId: null,
  addresses: [],
  messages: [],
  wrapIds: new Set(),
  problems: [],
};
state.pub = L.xonly(state.sk);

const DECIMAL = /^(0|[1-9][0-9]*)$/;
const TXID = /^[0-9a-f]{64}$/;
const REFUSALS = new Set(['future', 'expired', 'daily-limit', 'refused']);

function fail(text) {
  throw new Error(text);
}

function safeInt(v, min = 0n) {
  return typeof v === 'bigint' && v >= min && v < 1n << 53n;
}

// What a desk body must look like, by kind; the problems found.
function bodyProblems(kind, body) {
  const out = [];
  if (!(body instanceof Map)) return ['body is not an object'];
  const names = [...body.keys()].join(',');
  const g = (k) => body.get(k);
  if (g('v') !== 1n) out.push('v');
  if (state.linkId !== null && g('linkId') !== state.linkId) out.push('linkId');
  if (kind === 'seen') {
    if (names !== 'v,linkId,id,at,dailySats,spentToday') out.push(`members ${names}`);
    if (typeof g('id') !== 'string' || !TXID.test(g('id'))) out.push('id');
    if (!safeInt(g('at'), 1n)) out.push('at');
    for (const k of ['dailySats', 'spentToday']) if (typeof g(k) !== 'string' || !DECIMAL.test(g(k))) out.push(k);
  } else if (kind === 'result') {
    if (typeof g('id') !== 'string' || !TXID.test(g('id'))) out.push('id');
    if (names === 'v,linkId,id,refused') {
      if (!REFUSALS.has(g('refused'))) out.push('refused');
    } else if (names === 'v,linkId,id,txid') {
      if (typeof g('txid') !== 'string' || !TXID.test(g('txid'))) out.push('txid');
    } else out.push(`members ${names}`);
  } else if (kind === 'revoke') {
    if (names !== 'v,linkId,at') out.push(`members ${names}`);
    if (!safeInt(g('at'), 1n)) out.push('at');
  } else out.push(`kind ${kind}`);
  return out;
}

// ---- relays ----------------------------------------------------------------

function connect(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, state.ca ? { ca: state.ca } : {});
    const timer = setTimeout(() => {
      ws.terminate();
      reject(new Error(`no connection to ${url}`));
    }, 10000);
    ws.on('open', () => {
      clearTimeout(timer);
      resolve(ws);
    });
    ws.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
}

function exchange(url, frame, done, limit = 10000) {
  return connect(url).then(
    (ws) =>
      new Promise((resolve) => {
        const got = [];
        const finish = (value) => {
          clearTimeout(timer);
          ws.terminate();
          resolve(value);
        };
        const timer = setTimeout(() => finish({ timedOut: true, got }), limit);
        ws.on('message', (data) => {
          let m;
          try {
            m = JSON.parse(String(data));
          } catch {
            return;
          }
          got.push(m);
          const r = done(m, got);
          if (r !== undefined) finish(r);
        });
        ws.on('close', () => finish({ closed: true, got }));
        ws.send(JSON.stringify(frame));
      }),
  );
}

async function publish(event) {
  if (state.relays.length === 0) fail('no relays');
  const answers = await Promise.all(
    state.relays.map((url) =>
      exchange(url, ['EVENT', event], (m) => (m[0] === 'OK' && m[1] === event.id ? { ok: m[2] === true, reason: m[3] ?? '' } : undefined)).catch(
        (e) => ({ ok: false, reason: String(e.message || e) }),
      ),
    ),
  );
  return { published: answers.some((a) => a.ok === true), answers };
}

async function query(filter) {
  const sub = 'p' + bytesToHex(randomBytes(4));
  const all = await Promise.all(
    state.relays.map((url) =>
      exchange(url, ['REQ', sub, filter], (m, got) =>
        m[0] === 'EOSE' && m[1] === sub ? got.filter((x) => x[0] === 'EVENT' && x[1] === sub).map((x) => x[2]) : undefined,
      ).catch(() => []),
    ),
  );
  return all.map((a) => (Array.isArray(a) ? a : []));
}

// ---- messages ----------------------------------------------------------------

function deskKey() {
  if (!state.offer) fail('no offer read');
  return state.offer.get('desktopKey');
}

async function sendMessage(kind, body, c) {
  const sk = c.signWith ?? state.sk;
  const part = L.signBody(kind, body, sk);
  const content = W.envelope(kind, part);
  const from = c.from ?? state.sk;
  const to = c.wrapTo ?? deskKey();
  const built = c.forge ? W.forge(from, to, content, c.forge) : W.pack(from, to, content);
  const sent = c.publish === false ? { published: false, answers: [] } : await publish(built.wrap);
  return { wrap: built.wrap, body: J.get(part, 'body'), part, ...sent };
}

async function fetchMessages() {
  const lists = await query({ kinds: [1059], '#p': [state.pub] });
  for (const list of lists) {
    for (const wrap of list) {
      if (!wrap || typeof wrap.id !== 'string' || state.wrapIds.has(wrap.id)) continue;
      const opened = state.offer ? W.open(wrap, state.sk, deskKey()) : null;
      // A wrap that fails to open is not ours; a forged copy may still share
      // an id with a real one, so only opened ones are remembered.
      if (opened === null) continue;
      state.wrapIds.add(wrap.id);
      const problems = [...opened.problems, ...bodyProblems(opened.kind, opened.body)];
      state.messages.push({ wrapId: wrap.id, kind: opened.kind, body: opened.body, sig: J.get(opened.part, 'sig'), problems });
      for (const p of problems) state.problems.push(`${opened.kind} ${wrap.id.slice(0, 8)}: ${p}`);
    }
  }
  return lists;
}

function matches(m, c) {
  if (c.kind !== undefined && m.kind !== c.kind) return false;
  if (c.id !== undefined && J.get(m.body, 'id') !== c.id) return false;
  if (c.refused !== undefined && J.get(m.body, 'refused') !== c.refused) return false;
  if (c.txid === true && typeof J.get(m.body, 'txid') !== 'string') return false;
  return true;
}

// ---- commands ----------------------------------------------------------------

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function readOfferCommand(c) {
  const now = c.now ?? Date.now();
  const r = L.readOffer(c.text, now);
  if (r.error) return { ok: false, error: r.error };
  const desktopKey = r.offer.get('desktopKey');
  const linkId = L.linkId(desktopKey, state.pub, r.offer.get('nonce'));
  const code = L.confirmCode(r.offer, state.pub);
  if (c.keep) {
    state.offer = r.offer;
    state.linkId = linkId;
  }
  return { ok: true, offer: r.offer, canonical: r.canonical, linkId, code };
}

async function run(c) {
  switch (c.do) {
    case 'canonical':
      return { ok: true, text: J.canonical(J.read(c.text)) };
    case 'digest': {
      const d = L.digest(c.kind, J.read(c.text));
      return { ok: true, digest: d === null ? null : bytesToHex(d) };
    }
    case 'sign':
      return { ok: true, part: L.signBody(c.kind, J.read(c.text), c.sk) };
    case 'verify':
      return { ok: true, valid: L.verifyBody(c.kind, J.read(JSON.stringify(c.part)), c.key) };
    case 'link_id':
      return { ok: true, linkId: L.linkId(c.desktopKey, c.phoneKey, c.nonce) };
    case 'code':
      return { ok: true, code: L.confirmCode(J.read(JSON.stringify(c.offer)), c.phoneKey) };
    case 'address':
      return { ok: true, address: L.receiveAddress(c.xpub, c.index ?? 0) };
    case 'account': {
      const account = HDKey.fromMasterSeed(mnemonicToSeedSync(c.words, c.passphrase ?? '')).derive(c.path ?? "m/44'/175'/0'");
      const receiving = account.deriveChild(0);
      return {
        ok: true,
        xpub: account.publicExtendedKey,
        firstAddress: L.addressOfKey(receiving.deriveChild(0).publicKey),
        addresses: [0, 1, 2, 3].map((i) => L.addressOfKey(receiving.deriveChild(i).publicKey)),
      };
    }
    case 'offer_text':
      return { ok: true, text: L.offerText(J.read(JSON.stringify(c.offer))) };
    case 'read_offer':
      return readOfferCommand(c);
    case 'batch': {
      const answers = [];
      for (const op of c.ops) answers.push(await answer(op));
      return { ok: true, answers };
    }
    case 'pub':
      return { ok: true, pub: L.xonly(c.sk) };
    case 'keys':
      if (c.sk !== undefined) state.sk = c.sk;
      state.pub = L.xonly(state.sk);
      return { ok: true, sk: state.sk, pub: state.pub };
    case 'relays':
      state.relays = c.urls;
      state.ca = c.ca ? fs.readFileSync(c.ca) : undefined;
      return { ok: true };
    case 'accept': {
      if (!state.offer) fail('no offer read');
      state.addresses = c.addresses ?? state.addresses;
      const body = c.body ?? {
        v: 1,
        linkId: state.linkId,
        phoneKey: L.xonly(c.signWith ?? state.sk),
        phoneAddresses: state.addresses,
      };
      const sent = await sendMessage('accept', body, c);
      return { ok: true, linkId: state.linkId, code: L.confirmCode(state.offer, state.pub), ...sent };
    }
    case 'request': {
      const now = Date.now();
      const id = c.id ?? bytesToHex(randomBytes(32));
      const created = c.created ?? now;
      const body = c.body ?? {
        v: 1,
        chain: 'rvn-main',
        account: 0,
        linkId: state.linkId,
        id,
        to: c.to,
        sats: String(c.sats),
        created,
        expires: c.expires ?? created + 600000,
      };
      return { ok: true, id, ...(await sendMessage('request', body, c)) };
    }
    case 'revoke': {
      const body = { v: 1, linkId: c.linkId ?? state.linkId, at: c.at ?? Date.now() };
      return { ok: true, ...(await sendMessage('revoke', body, c)) };
    }
    case 'message':
      return { ok: true, ...(await sendMessage(c.kind, J.read(JSON.stringify(c.body)), c)) };
    case 'publish':
      return { ok: true, ...(await publish(c.event)) };
    case 'bad_sig_copy':
      return { ok: true, event: W.badSigCopy(c.event) };
    case 'fetch':
      await fetchMessages();
      return { ok: true, messages: state.messages, problems: state.problems };
    case 'wait': {
      const until = Date.now() + (c.timeout_ms ?? 60000);
      for (;;) {
        await fetchMessages();
        for (let i = c.after ?? 0; i < state.messages.length; i++) {
          if (matches(state.messages[i], c)) return { ok: true, message: state.messages[i], index: i };
        }
        if (Date.now() > until) return { ok: false, error: 'no such message', messages: state.messages };
        await sleep(150);
      }
    }
    case 'quit':
      process.exit(0);
    default:
      fail(`unknown command ${c.do}`);
  }
}

async function answer(c) {
  try {
    return await run(c);
  } catch (e) {
    return { ok: false, error: String(e && e.message ? e.message : e) };
  }
}

// The answer line of one command line; null for a blank line.
async function answerLine(line) {
  if (line.trim() === '') return null;
  let c;
  try {
    c = JSON.parse(line);
  } catch (e) {
    return J.compact({ ok: false, error: `not JSON: ${e.message}` }) + '\n';
  }
  return J.compact(await answer(c)) + '\n';
}

export const respond = lineConversation(import.meta, answerLine);
