// A small NIP-01 relay on 127.0.0.1 for the page tests: it answers REQ with
// the stored events that match the filter's kinds, authors, "#d" and limit,
// then EOSE, and keeps every EVENT it is sent (answering OK). It checks
// nothing, so tests can hand it forged events.
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';

function frame(text) {
  const data = Buffer.from(text, 'utf8');
  const head = data.length < 126 ? Buffer.from([0x81, data.length])
    : data.length < 65536 ? Buffer.from([0x81, 126, data.length >> 8, data.length & 0xff])
      : (() => { const b = Buffer.alloc(10); b[0] = 0x81; b[1] = 127; b.writeBigUInt64BE(BigInt(data.length), 2); return b; })();
  return Buffer.concat([head, data]);
}

// Client frames are masked; only text and close frames matter here.
function* readFrames(state, chunk) {
  state.buf = Buffer.concat([state.buf, chunk]);
  for (;;) {
    const b = state.buf;
    if (b.length < 2) return;
    const op = b[0] & 0x0f;
    let len = b[1] & 0x7f;
    let at = 2;
    if (len === 126) { if (b.length < 4) return; len = b.readUInt16BE(2); at = 4; }
    else if (len === 127) { if (b.length < 10) return; len = Number(b.readBigUInt64BE(2)); at = 10; }
    if (b.length < at + 4 + len) return;
    const mask = b.subarray(at, at + 4);
    const data = Buffer.from(b.subarray(at + 4, at + 4 + len));
    for (let i = 0; i < data.length; i++) data[i] ^= mask[i % 4];
    state.buf = b.subarray(at + 4 + len);
    yield { op, text: data.toString('utf8') };
  }
}

const matches = (e, f) => (!f.kinds || f.kinds.includes(e.kind))
  && (!f.authors || f.authors.includes(e.pubkey))
  && Object.entries(f).filter(([k]) => k.startsWith('#')).every(([k, vals]) => e.tags.some((t) => t[0] === k.slice(1) && vals.includes(t[1])));

export async function startRelay(events = []) {
  const requests = [];
  const published = [];
  const sockets = new Set();
  const server = createServer();
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    const state = { buf: Buffer.alloc(0) };
    socket.on('data', (chunk) => {
      for (const f of readFrames(state, chunk)) {
        if (f.op === 8) { socket.end(Buffer.from([0x88, 0])); continue; }
        if (f.op !== 1) continue;
        const msg = JSON.parse(f.text);
        if (msg[0] === 'EVENT' && msg[1] && typeof msg[1].id === 'string') {
          published.push(msg[1]);
          events.push(msg[1]);
          socket.write(frame(JSON.stringify(['OK', msg[1].id, true, ''])));
          continue;
        }
        if (msg[0] !== 'REQ') continue;
        requests.push(msg[2]);
        const hits = events.filter((e) => matches(e, msg[2])).slice(0, msg[2].limit ?? 500);
        for (const e of hits) socket.write(frame(JSON.stringify(['EVENT', msg[1], e])));
        socket.write(frame(JSON.stringify(['EOSE', msg[1]])));
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `ws://127.0.0.1:${server.address().port}`,
    requests,
    published,
    events,
    close: () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(r); }),
  };
}
