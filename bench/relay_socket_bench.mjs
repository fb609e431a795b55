// The client side of relay_socket_bench: every event is signed with
// nostr-tools before any clock starts, then spoken to the relay over plain
// WebSocket connections written here on node:net, so that each connection
// can leave from a loopback address of its own (the relay counts events per
// client address, 200 in ten minutes).
//
// stdin:  {"port": n, "pid": server process id}
// stdout: {"publish": {...}, "fanout": {...}, "req": {...}, "memory": {...}}

import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';
import net from 'node:net';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// nostr-tools as the tests pin it, under tests/oracle.
const oracle = createRequire(path.join(here, '..', 'tests', 'oracle', 'package.json'));
const pure = await import(oracle.resolve('nostr-tools/pure'));
const finalizeEvent = pure.finalizeEvent ?? pure.default.finalizeEvent;

const PER_ADDRESS = 200;
const TOO_MANY = '지금 연결이 너무 많습니다';

// --- a small WebSocket client ---------------------------------------------

function frame(text) {
  const payload = Buffer.from(text, 'utf8');
  const mask = randomBytes(4);
  let head;
  if (payload.length < 126) {
    head = Buffer.from([0x81, 0x80 | payload.length]);
  } else if (payload.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x81;
    head[1] = 0x80 | 126;
    head.writeUInt16BE(payload.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
  return Buffer.concat([head, mask, payload]);
}

function connect(port, localAddress, onText) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port, localAddress });
    socket.setNoDelay(true);
    let buffer = Buffer.alloc(0);
    let open = false;
    let pieces = [];
    const conn = {
      send: (text) => socket.write(frame(text)),
      close: () => socket.destroy(),
      closed: new Promise((done) => socket.on('close', done)),
    };
    socket.on('error', (e) => (open ? null : reject(e)));
    socket.on('connect', () => {
      socket.write(
        `GET /api/relay HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    socket.on('data', (chunk) => {
      buffer = buffer.length ? Buffer.concat([buffer, chunk]) : chunk;
      if (!open) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString();
        if (!head.startsWith('HTTP/1.1 101')) return reject(new Error(head));
        buffer = buffer.subarray(end + 4);
        open = true;
        resolve(conn);
      }
      for (;;) {
        if (buffer.length < 2) return;
        const fin = (buffer[0] & 0x80) !== 0;
        const op = buffer[0] & 0x0f;
        let len = buffer[1] & 0x7f;
        let at = 2;
        if (len === 126) {
          if (buffer.length < 4) return;
          len = buffer.readUInt16BE(2);
          at = 4;
        } else if (len === 127) {
          if (buffer.length < 10) return;
          len = Number(buffer.readBigUInt64BE(2));
          at = 10;
        }
        if (buffer.length < at + len) return;
        const payload = buffer.subarray(at, at + len);
        buffer = buffer.subarray(at + len);
        if (op === 8) {
          socket.destroy();
          return;
        }
        if (op === 1 || op === 0) {
          pieces.push(Buffer.from(payload));
          if (fin) {
            const text = Buffer.concat(pieces).toString('utf8');
            pieces = [];
            onText(text, performance.now());
          }
        }
      }
    });
  });
}

// A connection that was admitted: a refusal (the relay's places are still
// being given back) is retried.
async function admitted(port, localAddress, onText) {
  for (;;) {
    let refused = false;
    const conn = await connect(port, localAddress, (text, at) => {
      if (text.includes(TOO_MANY)) refused = true;
      else onText(text, at);
    });
    // A REQ answered proves the place.
    const proof = `proof${Math.random()}`;
    const answered = await new Promise((resolve) => {
      const old = onText;
      onText = (text, at) => {
        if (text === `["EOSE","${proof}"]`) resolve(true);
        else old(text, at);
      };
      conn.closed.then(() => resolve(false));
      conn.send(JSON.stringify(['REQ', proof, { ids: ['00'] }]));
    });
    if (answered && !refused) {
      conn.send(JSON.stringify(['CLOSE', proof]));
      return conn;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// --- events, all signed before timing ---------------------------------------------

let serial = 0;
function sign(tag, count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const sk = randomBytes(32);
    const n = serial++;
    out.push(finalizeEvent({
      kind: 1,
      created_at: Math.floor(Date.now() / 1000) - 1000 + (n % 900),
      tags: [['t', tag], ['n', String(n)]],
      content: `rvn bench note ${n} ` + 'x'.repeat(200),
    }, sk));
  }
  return out;
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const summary = (samples) => {
  const s = [...samples].sort((a, b) => a - b);
  return { n: s.length, p50_ms: +quantile(s, 0.5).toFixed(3), p99_ms: +quantile(s, 0.99).toFixed(3), max_ms: +s[s.length - 1].toFixed(3) };
};

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [0, 0])[1]);
  return { rss_mib: +(kb('VmRSS') / 1024).toFixed(1), peak_mib: +(kb('VmHWM') / 1024).toFixed(1) };
}

// --- phases ------------------------------------------------------------------------

async function publish(port, connections) {
  const batches = Array.from({ length: connections }, () => sign('load', PER_ADDRESS));
  let accepted = 0;
  let answered = 0;
  const total = connections * PER_ADDRESS;
  let finish;
  const done = new Promise((r) => (finish = r));
  const conns = [];
  for (let i = 0; i < connections; i++) {
    conns.push(await admitted(port, `127.0.0.${10 + i}`, (text) => {
      if (!text.startsWith('["OK"')) return;
      answered++;
      if (text.includes(',true,')) accepted++;
      if (answered === total) finish();
    }));
  }
  const start = performance.now();
  conns.forEach((c, i) => batches[i].forEach((e) => c.send(JSON.stringify(['EVENT', e]))));
  await done;
  const seconds = (performance.now() - start) / 1000;
  conns.forEach((c) => c.close());
  await Promise.all(conns.map((c) => c.closed));
  return { connections, events: total, accepted, seconds: +seconds.toFixed(3), ok_per_second: Math.round(total / seconds) };
}

async function fanout(port, subscribers) {
  const events = sign('fan', PER_ADDRESS);
  const arrivals = new Map();  // id -> count received
  const delays = [];
  const sentAt = new Map();
  let wake = () => {};
  const subs = [];
  let eosed = 0;
  let allEosed;
  const eoseDone = new Promise((r) => (allEosed = r));
  for (let i = 0; i < subscribers; i++) {
    const conn = await admitted(port, '127.0.0.1', (text, at) => {
      if (text === '["EOSE","fan"]') {
        if (++eosed === subscribers) allEosed();
        return;
      }
      if (!text.startsWith('["EVENT","fan"')) return;
      const id = JSON.parse(text)[2].id;
      delays.push(at - sentAt.get(id));
      arrivals.set(id, (arrivals.get(id) || 0) + 1);
      wake();
    });
    subs.push(conn);
  }
  for (const conn of subs) conn.send(JSON.stringify(['REQ', 'fan', { '#t': ['fan'] }]));
  await eoseDone;
  let oks = 0;
  const publisher = await admitted(port, '127.0.0.200', (text) => {
    if (text.startsWith('["OK"')) {
      oks++;
      wake();
    }
  });
  const start = performance.now();
  for (const e of events) {
    const ready = new Promise((r) => (wake = () => { if (arrivals.get(e.id) === subscribers && oks > 0) r(); }));
    oks = 0;
    sentAt.set(e.id, performance.now());
    publisher.send(JSON.stringify(['EVENT', e]));
    await ready;
  }
  const seconds = (performance.now() - start) / 1000;
  for (const c of [...subs, publisher]) c.close();
  await Promise.all([...subs, publisher].map((c) => c.closed));
  return { subscribers, events: events.length, seconds: +seconds.toFixed(3), delay: summary(delays) };
}

async function fill(port, target, have) {
  let left = target - have;
  let address = 30;
  while (left > 0) {
    const n = Math.min(PER_ADDRESS, left);
    const events = sign('fill', n);
    let got = 0;
    let finish;
    const done = new Promise((r) => (finish = r));
    const conn = await admitted(port, `127.0.0.${address++}`, (text) => {
      if (text.startsWith('["OK"') && ++got === n) finish();
    });
    events.forEach((e) => conn.send(JSON.stringify(['EVENT', e])));
    await done;
    conn.close();
    await conn.closed;
    left -= n;
  }
}

async function requests(port, reps, someId, someAuthor) {
  let waiting = null;
  let count = 0;
  const conn = await admitted(port, '127.0.0.250', (text, at) => {
    if (text.startsWith('["EVENT"')) count++;
    else if (waiting && text.startsWith('["EOSE"')) waiting(at);
  });
  const filters = {
    'kinds, default limit (200)': { kinds: [1] },
    'kinds, limit 500': { kinds: [1], limit: 500 },
    'one id': { ids: [someId] },
    'one author': { authors: [someAuthor] },
    'one tag, limit 50': { '#t': ['fill'], limit: 50 },
  };
  const out = {};
  for (const [name, filter] of Object.entries(filters)) {
    const samples = [];
    let events = 0;
    for (let i = 0; i < reps; i++) {
      count = 0;
      const sent = performance.now();
      const at = await new Promise((r) => {
        waiting = r;
        conn.send(JSON.stringify(['REQ', `q${i}`, filter]));
      });
      samples.push(at - sent);
      events = count;
      conn.send(JSON.stringify(['CLOSE', `q${i}`]));
    }
    out[name] = { events, ...summary(samples) };
  }
  conn.close();
  await conn.closed;
  return out;
}

let input = '';
for await (const chunk of process.stdin) input += chunk;
const { port, pid } = JSON.parse(input);

const result = { memory: { idle: memory(pid) } };
result.publish = await publish(port, 16);
result.memory.after_publish = memory(pid);
result.fanout = await fanout(port, 63);
result.memory.after_fanout = memory(pid);
const probe = sign('fill', 1)[0];
await fill(port, 4999, 16 * PER_ADDRESS + PER_ADDRESS);
{
  // The last one is known, so the "one id" and "one author" filters hit.
  let ok;
  const got = new Promise((r) => (ok = r));
  const conn = await admitted(port, '127.0.0.251', (text) => text.startsWith('["OK"') && ok());
  conn.send(JSON.stringify(['EVENT', probe]));
  await got;
  conn.close();
  await conn.closed;
}
result.memory.full_store = memory(pid);
result.req = await requests(port, 50, probe.id, probe.pubkey);
result.memory.end = memory(pid);
process.stdout.write(JSON.stringify(result, null, 1) + '\n', () => process.exit(0));
