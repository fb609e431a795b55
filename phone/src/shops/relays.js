// Reading public Nostr relays straight from the page: one WebSocket per
// relay, only events whose id and signature check out, newest first.

import { verifyEvent } from '../wallet/nostr.js';

// The relays are the ones the page's own policy lets it reach, so the list
// is written once, at build time, into the page.
export function relaysOfPage(doc = document) {
  const meta = doc.querySelector('meta[http-equiv="Content-Security-Policy"]');
  const connect = /(?:^|;)\s*connect-src([^;]*)/.exec(meta?.getAttribute('content') ?? '');
  return connect ? connect[1].trim().split(/\s+/).filter((s) => /^wss?:\/\//.test(s)) : [];
}

function subId() {
  return 'q' + Math.random().toString(36).slice(2, 9);
}

export function queryRelays(relays, filter, { timeoutMs = 6000, WebSocketImpl = globalThis.WebSocket, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  return new Promise((resolve) => {
    const found = new Map();
    const id = subId();
    let open = relays.length;
    const sockets = [];
    const finish = () => {
      clearTimer(timer);
      for (const ws of sockets) { try { ws.close(); } catch { /* gone */ } }
      resolve([...found.values()].sort((a, b) => b.created_at - a.created_at));
    };
    const done = (ws) => {
      if (ws.finished) return;
      ws.finished = true;
      try { ws.close(); } catch { /* gone */ }
      if (--open <= 0) finish();
    };
    const timer = setTimer(finish, timeoutMs);
    if (!relays.length || !WebSocketImpl) return finish();
    for (const url of relays) {
      let ws;
      try {
        ws = new WebSocketImpl(url);
      } catch {
        if (--open <= 0) finish();
        continue;
      }
      sockets.push(ws);
      ws.onopen = () => ws.send(JSON.stringify(['REQ', id, filter]));
      ws.onmessage = (m) => {
        let msg;
        try { msg = JSON.parse(m.data); } catch { return; }
        if (!Array.isArray(msg) || msg[1] !== id) return;
        if (msg[0] === 'EVENT' && verifyEvent(msg[2])) found.set(msg[2].id, msg[2]);
        else if (msg[0] === 'EOSE') done(ws);
      };
      ws.onerror = () => done(ws);
      ws.onclose = () => done(ws);
    }
  });
}

const HEX64 = /^[0-9a-fA-F]{64}$/;

// The shop's newest announcement that says where it takes orders now:
// {url, at, profile}, with url empty when it is offline; or null.
export async function liveShopAddress(asset, key, opts = {}) {
  if (typeof key !== 'string' || !HEX64.test(key)) return null;
  const author = key.toLowerCase();
  const events = await queryRelays(opts.relays ?? [], { kinds: [30078], authors: [author], '#d': [asset], limit: 5 }, { timeoutMs: 5000, ...opts });
  for (const e of events) {
    if (e.pubkey.toLowerCase() !== author || e.kind !== 30078) continue;
    const d = e.tags.find((t) => t[0] === 'd');
    if (!d || d[1] !== asset) continue;
    let content;
    try { content = JSON.parse(e.content); } catch { continue; }
    if (!content || typeof content !== 'object' || Array.isArray(content)) continue;
    const url = typeof content.url === 'string' ? content.url : '';
    if (content.online === false || url === '') return { url: '', at: e.created_at, profile: content };
    if (url.startsWith('https://')) return { url, at: e.created_at, profile: content };
  }
  return null;
}
