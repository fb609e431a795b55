// The phone server's relay routes ("/api/nostr/query", "/api/nostr/publish")
// as a page sees them, answered from a local relay double over a real
// WebSocket: a query is one REQ read up to its EOSE, a publish one EVENT
// answered by the relay's OK.
import http from 'node:http';
import { randomBytes } from 'node:crypto';

// A client frame: text, masked, as clients must send.
function clientFrame(text) {
  const data = Buffer.from(text, 'utf8');
  const mask = randomBytes(4);
  const head = data.length < 126 ? Buffer.from([0x81, 0x80 | data.length])
    : data.length < 65536 ? Buffer.from([0x81, 0x80 | 126, data.length >> 8, data.length & 0xff])
      : (() => { const b = Buffer.alloc(10); b[0] = 0x81; b[1] = 0x80 | 127; b.writeBigUInt64BE(BigInt(data.length), 2); return b; })();
  const body = Buffer.from(data);
  for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
  return Buffer.concat([head, mask, body]);
}

// Server frames are not masked.
function* serverFrames(state, chunk) {
  state.buf = Buffer.concat([state.buf, chunk]);
  for (;;) {
    const b = state.buf;
    if (b.length < 2) return;
    let len = b[1] & 0x7f;
    let at = 2;
    if (len === 126) { if (b.length < 4) return; len = b.readUInt16BE(2); at = 4; }
    else if (len === 127) { if (b.length < 10) return; len = Number(b.readBigUInt64BE(2)); at = 10; }
    if (b.length < at + len) return;
    const op = b[0] & 0x0f;
    const text = b.subarray(at, at + len).toString('utf8');
    state.buf = b.subarray(at + len);
    yield { op, text };
  }
}

// Sends one message and collects answers until `done(msg)` says so.
function talk(relayUrl, message, done) {
  const url = new URL(relayUrl);
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: url.hostname,
      port: url.port,
      path: url.pathname || '/',
      headers: { connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13', 'sec-websocket-key': randomBytes(16).toString('base64') },
    });
    req.on('upgrade', (_res, socket) => {
      const got = [];
      const state = { buf: Buffer.alloc(0) };
      socket.on('data', (chunk) => {
        for (const f of serverFrames(state, chunk)) {
          if (f.op !== 1) continue;
          const msg = JSON.parse(f.text);
          got.push(msg);
          if (done(msg)) {
            socket.destroy();
            resolve(got);
          }
        }
      });
      socket.on('error', reject);
      socket.write(clientFrame(JSON.stringify(message)));
    });
    req.on('error', reject);
    req.end();
  });
}

export function bridgeNostr(page, relayUrl) {
  return Promise.all([
    page.route('**/api/nostr/query', async (route) => {
      const { filter } = route.request().postDataJSON();
      const sub = 'b' + randomBytes(4).toString('hex');
      const got = await talk(relayUrl, ['REQ', sub, filter], (m) => m[0] === 'EOSE' && m[1] === sub);
      const events = got.filter((m) => m[0] === 'EVENT' && m[1] === sub).map((m) => m[2]);
      await route.fulfill({ json: { events } });
    }),
    page.route('**/api/nostr/publish', async (route) => {
      const event = route.request().postDataJSON();
      const got = await talk(relayUrl, ['EVENT', event], (m) => m[0] === 'OK' && m[1] === event.id);
      await route.fulfill({ json: { ok: got.filter((m) => m[2] === true).map(() => relayUrl) } });
    }),
  ]);
}
