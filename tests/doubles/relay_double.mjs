// A scriptable Nostr relay over wss:// for the C++ tests, written apart from
// the program's own relay code: `ws` serves the WebSocket, nostr-tools checks
// what clients publish.
//
// stdin (one JSON object, then closed):
//   {"cert": PEM, "key": PEM,          the server certificate the test CA signed
//    "log": path,                       every message received, one JSON line each
//    "serve": [entry, ...]}             what requests are answered from
// entry: {"event": E,                   any JSON value, sent as it is
//         "forge": "sig" | "id",        optional: send E with one signature digit
//                                       changed, or with other content under E's id
//         "times": n}                   optional: send it n times (default 1)
//   "live": true                        optional: also pass each good published event on
//                                       to every open subscription it matches, as relays do
// stdout: {"port": N} once listening on 127.0.0.1.
//
// ["REQ", sub, filter...]: the entries matching a filter (ids, authors, kinds,
// "#x" tags, since, until), in script order and then the events published
// here, up to the filter's limit counted by entries, then ["EOSE", sub].
// ["EVENT", E]: checked with nostr-tools' verifyEvent; a good event is kept
// and answered ["OK", id, true, ""], a bad one ["OK", id, false, "invalid: bad signature"].
// The log line of a published event also says whether its content, for the
// kinds whose content is a JSON object (0, 40, 41), is JSON.stringify of that
// object: {"type": "EVENT", "event": E, "verified": b, "stringified": b|null}.

import { appendFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../oracle/package.json', import.meta.url));
const { WebSocketServer } = require('ws');
const { verifyEvent } = require('nostr-tools/pure');

const JSON_CONTENT_KINDS = new Set([0, 40, 41]);

function forged(event, how) {
  const copy = structuredClone(event);
  if (how === 'sig' && typeof copy.sig === 'string' && copy.sig.length > 0) {
    const last = copy.sig.at(-1);
    copy.sig = copy.sig.slice(0, -1) + (last === '0' ? '1' : '0');
  } else if (how === 'id') {
    copy.content = `${copy.content ?? ''} (changed)`;
  }
  return copy;
}

function matches(event, filter) {
  if (typeof event !== 'object' || event === null) return true;
  if (Array.isArray(filter.ids) && !filter.ids.includes(event.id)) return false;
  if (Array.isArray(filter.authors) && !filter.authors.includes(event.pubkey)) return false;
  if (Array.isArray(filter.kinds) && !filter.kinds.includes(event.kind)) return false;
  if (typeof filter.since === 'number' && !(event.created_at >= filter.since)) return false;
  if (typeof filter.until === 'number' && !(event.created_at <= filter.until)) return false;
  for (const [key, values] of Object.entries(filter)) {
    if (!key.startsWith('#') || !Array.isArray(values)) continue;
    const letter = key.slice(1);
    const tags = Array.isArray(event.tags) ? event.tags : [];
    if (!tags.some((t) => Array.isArray(t) && t[0] === letter && values.includes(t[1]))) return false;
  }
  return true;
}

let text = '';
for await (const chunk of process.stdin) text += chunk;
const input = JSON.parse(text);
const serve = Array.isArray(input.serve) ? input.serve : [];
const published = [];
const log = (line) => appendFileSync(input.log, `${JSON.stringify(line)}\n`);

const server = createServer({ cert: input.cert, key: input.key });
const wss = new WebSocketServer({ server });
const subscriptions = new Map(); // socket -> Map(sub -> filters)
wss.on('connection', (socket) => {
  subscriptions.set(socket, new Map());
  socket.on('close', () => subscriptions.delete(socket));
  socket.on('message', (data) => {
    let message;
    try {
      message = JSON.parse(data.toString());
    } catch {
      log({ type: 'JUNK', text: data.toString() });
      return;
    }
    if (!Array.isArray(message)) return;
    if (message[0] === 'REQ') {
      const [, sub, ...filters] = message;
      log({ type: 'REQ', sub, filters });
      subscriptions.get(socket)?.set(sub, filters);
      const entries = [...serve, ...published.map((event) => ({ event }))];
      const sent = new Set();
      for (const filter of filters) {
        let count = 0;
        const limit = typeof filter.limit === 'number' ? filter.limit : Infinity;
        for (const entry of entries) {
          if (count >= limit) break;
          if (sent.has(entry) || !matches(entry.event, filter)) continue;
          sent.add(entry);
          count += 1;
          const event = entry.forge ? forged(entry.event, entry.forge) : entry.event;
          for (let i = 0; i < (entry.times ?? 1); i += 1) socket.send(JSON.stringify(['EVENT', sub, event]));
        }
      }
      socket.send(JSON.stringify(['EOSE', sub]));
    } else if (message[0] === 'EVENT') {
      const event = message[1];
      let verified = false;
      try {
        verified = verifyEvent(structuredClone(event));
      } catch {
        verified = false;
      }
      let stringified = null;
      if (JSON_CONTENT_KINDS.has(event?.kind)) {
        try {
          stringified = JSON.stringify(JSON.parse(event.content)) === event.content;
        } catch {
          stringified = false;
        }
      }
      log({ type: 'EVENT', event, verified, stringified });
      if (verified) published.push(event);
      socket.send(JSON.stringify(['OK', event?.id ?? '', verified, verified ? '' : 'invalid: bad signature']));
      if (verified && input.live) {
        for (const [peer, subs] of subscriptions) {
          for (const [sub, filters] of subs) {
            if (filters.some((f) => matches(event, f))) peer.send(JSON.stringify(['EVENT', sub, event]));
          }
        }
      }
    } else if (message[0] === 'CLOSE') {
      log({ type: 'CLOSE', sub: message[1] });
      subscriptions.get(socket)?.delete(message[1]);
    }
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});
