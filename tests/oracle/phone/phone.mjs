// A test phone: the owner's phone app as the pairing wire formats describe it,
// for end-to-end tests of the desk over real relays. It reads the pairing
// link from the QR code the desk draws, says hello, shows the comparison code,
// takes the accept or reject, keeps its send counter and answers every
// request type; as a wallet it reads the shop's chain routes, checks coins,
// signs spends and writes transaction codes.
//
// One JSON command per line on stdin, one JSON answer per line on stdout, in
// order: {"ok": true, ...} or {"ok": false, "error": text}. Commands:
//   {"do": "keys", "sign_sk"?, "dh_sk"?, "name"?}      → {sign_pub, dh_pub, fingerprint}
//   {"do": "read_qr", "svg"}                           the link from the desk's QR picture
//   {"do": "read_link", "text"}                        → {link, fields, desk_fingerprint}
//   {"do": "connect", "as", "url", "ca"?, "poll_ms"?}  a relay connection; it subscribes to the
//                                                      phone's rooms and renews that as they change
//                                                      (poll_ms: ask again that often, for relays
//                                                      that do not pass on live events)
//   {"do": "close", "as"}
//   {"do": "hello", "name"?, "want"?, "ts"?, "extra"?, "sign_as"?, "created_at"?, "via"?}
//                                                      → {event, sas, channel_room, phone_fingerprint}
//   {"do": "send", "t", "body"?, "seq"?, "ts"?, "id"?, "created_at"?, "via"?, "room"?}
//                                                      a channel message, counted unless "seq" is given
//                                                      → {id, seq, event}
//   {"do": "publish", "event", "via"?}                 any event as it is (repeats, forgeries)
//   {"do": "receive", "event"}                         an event as if a relay had delivered it
//   {"do": "wait", "kind"?, "t"?, "re"?, "after"?, "timeout_ms"?}
//                                                      the first desk message at index >= after of the
//                                                      inbox that matches; kind "accept", "reject" or
//                                                      "channel" → {entry, index}
//   {"do": "inbox"}                                    → {entries, problems}
//   {"do": "state"}                                    → counters and rooms
//   {"do": "get", "url", "headers"?}                   → {status, headers, body}
//   {"do": "coin_check", "coins"}                      → {problems: [null | text per coin]}
//   {"do": "spend", "sk", "coins", "to", "amount", "fee"?, "pieces"?}
//                                                      → {hex, txid, code, fragments, whole}
//   {"do": "quit"}
// Each inbox entry: {kind, room, event, message, count (deliveries), problem
// (what the phone refuses about it, or null)}. "problems" lists every desk
// event the phone refused, and every break of the desk's sequence numbers.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import WebSocket from 'ws';

import * as P from './pairing.mjs';
import * as W from './wallet.mjs';

const state = {
  keys: P.keysFrom(),
  name: '테스트 폰',
  link: null,
  hello: null, // {room, key}
  helloId: null,
  channel: null, // {room, key, sas}
  txSeq: 0,
  deskSeq: 0,
  inbox: [],
  byId: new Map(),
  problems: [],
  conns: new Map(),
  oks: new Map(), // event id -> [{as, accepted, message}]
  foreign: 0, // events in the phone's rooms under keys other than the desk's
};

const waiters = [];
const poke = () => {
  for (let i = waiters.length - 1; i >= 0; i--) {
    if (waiters[i].check()) waiters.splice(i, 1);
  }
};

function rooms() {
  const list = [];
  if (state.hello) list.push(state.hello.room);
  if (state.channel) list.push(state.channel.room);
  return list;
}

function subscribe(conn) {
  if (conn.ws.readyState !== WebSocket.OPEN) return;
  const list = rooms();
  if (conn.subscribed) conn.ws.send(JSON.stringify(['CLOSE', 'ph']));
  conn.subscribed = false;
  if (list.length === 0) return;
  conn.ws.send(JSON.stringify(['REQ', 'ph', { kinds: [42], '#e': list }]));
  conn.subscribed = true;
}

const resubscribeAll = () => {
  for (const c of state.conns.values()) subscribe(c);
};

function take(event) {
  if (event === null || typeof event !== 'object' || typeof event.id !== 'string') return;
  const known = state.byId.get(event.id);
  if (known) {
    known.count += 1;
    poke();
    return;
  }
  // The phone's own events come back from relays too, and other phones talk
  // in the same hello room: only the desk's key is listened to.
  if (event.pubkey === state.keys.sign_pub) return;
  if (state.link && event.pubkey !== state.link.desk_sign) {
    state.foreign += 1;
    return;
  }
  const room = Array.isArray(event.tags?.[0]) ? event.tags[0][1] : '';
  let entry;
  if (state.hello && room === state.hello.room) {
    const opened = P.open(state.hello, event, state.link?.desk_sign);
    entry = { kind: 'reject', room, event, message: opened.message ?? null, count: 1, problem: opened.problem ?? null };
    if (!entry.problem) entry.problem = P.rejectProblem(entry.message, null);
  } else if (state.channel && room === state.channel.room) {
    const opened = P.open(state.channel, event, state.link?.desk_sign);
    const m = opened.message;
    const isAccept = m && typeof m === 'object' && m.t === 'accept';
    entry = { kind: isAccept ? 'accept' : 'channel', room, event, message: m ?? null, count: 1 };
    entry.problem = opened.problem ?? (isAccept ? P.acceptProblem(m) : P.deskMessageProblem(m));
    if (!entry.problem) {
      // The desk numbers its messages one after the other; a new message
      // never carries a number already used.
      if (m.seq <= state.deskSeq) entry.problem = `desk seq ${m.seq} after ${state.deskSeq}`;
      else state.deskSeq = m.seq;
    }
  } else {
    return;
  }
  if (entry.problem) state.problems.push({ id: event.id, kind: entry.kind, problem: entry.problem });
  state.byId.set(event.id, entry);
  state.inbox.push(entry);
  poke();
}

function connect({ as, url, ca, poll_ms }) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, ca ? { ca } : {});
    const conn = { ws, subscribed: false, url, timer: null };
    let settled = false;
    ws.on('open', () => {
      state.conns.set(as, conn);
      subscribe(conn);
      if (poll_ms) conn.timer = setInterval(() => subscribe(conn), poll_ms);
      settled = true;
      resolve({ ok: true });
    });
    ws.on('message', (data) => {
      let m;
      try {
        m = JSON.parse(data.toString());
      } catch {
        return;
      }
      if (!Array.isArray(m)) return;
      if (m[0] === 'EVENT' && m.length >= 3) take(m[2]);
      if (m[0] === 'OK' && typeof m[1] === 'string') {
        const list = state.oks.get(m[1]) ?? [];
        list.push({ as, accepted: m[2] === true, message: typeof m[3] === 'string' ? m[3] : null });
        state.oks.set(m[1], list);
        poke();
      }
    });
    ws.on('close', () => {
      if (conn.timer) clearInterval(conn.timer);
      state.conns.delete(as);
    });
    ws.on('error', (e) => {
      if (!settled) {
        settled = true;
        resolve({ ok: false, error: e.message });
      }
    });
  });
}

// Sends to the named connections (all when none are named) and waits up to
// 5 s for each relay's "OK".
async function publish(event, via) {
  const names = via ?? [...state.conns.keys()];
  for (const n of names) {
    const c = state.conns.get(n);
    if (!c) throw new Error(`no connection ${n}`);
    c.ws.send(JSON.stringify(['EVENT', event]));
  }
  const done = () => (state.oks.get(event.id) ?? []).length >= names.length;
  await until(done, 5000);
  return state.oks.get(event.id) ?? [];
}

function until(check, timeoutMs) {
  return new Promise((resolve) => {
    if (check()) {
      resolve(true);
      return;
    }
    const timer = setTimeout(() => {
      const i = waiters.indexOf(w);
      if (i >= 0) waiters.splice(i, 1);
      resolve(false);
    }, timeoutMs);
    const w = {
      check: () => {
        if (!check()) return false;
        clearTimeout(timer);
        resolve(true);
        return true;
      },
    };
    waiters.push(w);
  });
}

function readQr(svg) {
  const script = fileURLToPath(new URL('../qr.mjs', import.meta.url));
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [script], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('close', (code) => {
      if (code !== 0) return reject(new Error(`qr.mjs: ${err}`));
      const read = JSON.parse(out).read[0];
      if (!read) return reject(new Error('no QR code found in the picture'));
      resolve(new TextDecoder('utf-8', { fatal: true }).decode(hexToBytes(read.bytes)));
    });
    child.stdin.end(JSON.stringify({ svg: [svg] }));
  });
}

function useLink(text) {
  const fields = P.parseLink(text);
  state.link = fields;
  state.hello = P.helloRoom(fields.code);
  state.channel = null;
  state.helloId = null;
  resubscribeAll();
  return { link: text, fields, desk_fingerprint: P.fingerprint(fields.desk_sign, fields.desk_dh), hello_room: state.hello.room };
}

function roomFor(name) {
  if (name === undefined || name === 'channel') {
    if (!state.channel) throw new Error('not paired: no channel yet');
    return state.channel;
  }
  if (name === 'hello') {
    if (!state.hello) throw new Error('no link read');
    return state.hello;
  }
  throw new Error(`unknown room ${name}`);
}

function matches(entry, q) {
  if (q.kind && entry.kind !== q.kind) return false;
  if (q.t && entry.message?.t !== q.t) return false;
  // A channel answer names the request in its body, a reject in itself.
  if (q.re && entry.message?.body?.re !== q.re && entry.message?.re !== q.re) return false;
  return true;
}

const commands = {
  keys(c) {
    state.keys = P.keysFrom(c.sign_sk, c.dh_sk);
    if (c.name !== undefined) state.name = c.name;
    return {
      sign_pub: state.keys.sign_pub,
      dh_pub: state.keys.dh_pub,
      fingerprint: P.fingerprint(state.keys.sign_pub, state.keys.dh_pub),
    };
  },
  async read_qr(c) {
    return useLink(await readQr(c.svg));
  },
  read_link(c) {
    return useLink(c.text);
  },
  connect: (c) => connect(c),
  close(c) {
    const conn = state.conns.get(c.as);
    if (conn) conn.ws.close();
    return {};
  },
  async hello(c) {
    if (!state.link) throw new Error('no link read');
    const signer = c.sign_as ? hexToBytes(c.sign_as) : state.keys.sign_sk;
    const hello = {
      v: 1,
      t: 'hello',
      phone_sign: state.keys.sign_pub,
      phone_dh: state.keys.dh_pub,
      name: c.name ?? state.name,
      want: c.want ?? ['view', 'request', 'money'],
      ts: c.ts ?? Date.now(),
      ...(c.extra ?? {}),
    };
    const event = P.seal(state.hello, signer, hello, Date.now(), { createdAt: c.created_at });
    state.helloId = event.id;
    state.channel = P.channel(state.link, state.keys);
    state.txSeq = 0;
    state.deskSeq = 0;
    resubscribeAll();
    const oks = await publish(event, c.via);
    return {
      event,
      oks,
      sas: state.channel.sas,
      channel_room: state.channel.room,
      phone_fingerprint: P.fingerprint(state.keys.sign_pub, state.keys.dh_pub),
    };
  },
  async send(c) {
    const room = roomFor(c.room);
    const seq = c.seq ?? state.txSeq + 1;
    if (c.seq === undefined) state.txSeq = seq;
    const message = P.channelMessage(c.t, c.body ?? {}, { id: c.id, seq, ts: c.ts ?? Date.now() });
    const event = P.seal(room, state.keys.sign_sk, message, Date.now(), { createdAt: c.created_at });
    const oks = await publish(event, c.via);
    return { id: message.id, seq, event, oks };
  },
  async publish(c) {
    return { oks: await publish(c.event, c.via) };
  },
  // An event handed over as if a relay had delivered it.
  receive(c) {
    take(c.event);
    return { inbox_size: state.inbox.length };
  },
  async wait(c) {
    const after = c.after ?? 0;
    const find = () => state.inbox.findIndex((e, i) => i >= after && matches(e, c));
    const found = await until(() => find() >= 0, c.timeout_ms ?? 30000);
    if (!found) throw new Error(`nothing matching ${JSON.stringify({ kind: c.kind, t: c.t, re: c.re })} arrived`);
    const index = find();
    return { entry: state.inbox[index], index, inbox_size: state.inbox.length };
  },
  inbox() {
    return { entries: state.inbox, problems: state.problems };
  },
  state() {
    return {
      tx_seq: state.txSeq,
      desk_seq: state.deskSeq,
      hello_room: state.hello?.room ?? null,
      channel_room: state.channel?.room ?? null,
      hello_id: state.helloId,
      connections: [...state.conns.keys()],
      inbox_size: state.inbox.length,
      foreign: state.foreign,
    };
  },
  async get(c) {
    const r = await fetch(c.url, { headers: c.headers ?? {} });
    const text = await r.text();
    let body = text;
    try {
      body = JSON.parse(text);
    } catch {
      // not JSON: kept as text
    }
    return { status: r.status, headers: Object.fromEntries(r.headers.entries()), body };
  },
  coin_check(c) {
    return { problems: (c.coins ?? []).map(W.coinProblem) };
  },
  spend(c) {
    const { hex, txid } = W.spend(c);
    const code = W.transactionCode(hex);
    return { hex, txid, code, fragments: W.splitCode(code, c.pieces ?? 3), whole: W.wholeFragment(code) };
  },
  address(c) {
    return { address: W.addressOf(c.sk) };
  },
  quit() {
    for (const c of state.conns.values()) c.ws.terminate();
    setImmediate(() => process.exit(0));
    return {};
  },
};

const lines = createInterface({ input: process.stdin });
const queue = [];
let busy = false;

async function drain() {
  if (busy) return;
  busy = true;
  while (queue.length > 0) {
    const line = queue.shift();
    let answer;
    try {
      const c = JSON.parse(line);
      const run = commands[c.do];
      if (!run) throw new Error(`unknown command ${c.do}`);
      answer = { ok: true, ...(await run(c)) };
    } catch (e) {
      answer = { ok: false, error: e.message };
    }
    process.stdout.write(`${JSON.stringify(answer)}\n`);
  }
  busy = false;
}

lines.on('line', (line) => {
  if (line.trim() === '') return;
  queue.push(line);
  drain();
});
lines.on('close', () => {
  for (const c of state.conns.values()) c.ws.terminate();
  process.exit(0);
});

export { bytesToHex };
