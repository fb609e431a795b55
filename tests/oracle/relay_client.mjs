// A Nostr client conversation with a relay, spoken by nostr-tools' Relay over
// a real WebSocket. Every connection also records each frame it receives,
// raw and in order, so a test sees the wire as well as what nostr-tools made
// of it.
//
// stdin: {"url": "ws://127.0.0.1:<port>/api/relay", "steps": [step, ...]}
// Each step names its connection in "as" and answers one entry of "results":
//   {"do": "connect", "as": "a"}                 → {"ok": true} | {"ok": false, "error"}
//   {"do": "connect_many", "prefix": "c", "count": n}  n connections "c0".."c<n-1>" at once
//   {"do": "publish", "as": "a", "event": {...}}  or  "sign": {"sk", "kind", "tags", "content", "created_at"}
//                                                → {"ok": bool, "reason": text, "event": the event sent}
//   {"do": "send", "as": "a", "text": "..."}     one raw text frame
//   {"do": "subscribe", "as": "a", "id": "s", "filters": [...]}
//                                                waits for EOSE → {"events": [...]}
//   {"do": "unsubscribe", "as": "a", "id": "s"}  CLOSE
//   {"do": "frames", "as": "a", "count": n}      waits until "a" has received n frames in all
//   {"do": "live", "as": "a", "id": "s", "count": n}  waits until subscription "s" got n live events
//   {"do": "closed", "as": "a"}                  waits for the server to end "a" → {"code": n}
//   {"do": "close", "as": "a"}                   ends "a" from this side
//   {"do": "admitted", "as": "a"}                connects until a REQ is answered (a place may
//                                                take a moment to come free) → {"tries": n}
// stdout: {"results": [...], "frames": {"a": ["raw frame", ...]}, "notices": {"a": [...]},
//          "live": {"a": {"s": [event, ...]}}}   (live: events a subscription got after its EOSE)
//
// Node before 22 has WebSocket only behind a flag: run as a command, the script
// then runs itself again with it (the oracle host starts with it).

import { spawn } from 'node:child_process';

import { ranDirectly, runDirectly } from './direct.mjs';

if (ranDirectly(import.meta) && typeof WebSocket === 'undefined') {
  const child = spawn(process.execPath, ['--experimental-websocket', '--no-warnings', ...process.argv.slice(1)], {
    stdio: 'inherit',
  });
  child.on('exit', (code, signal) => process.exit(signal ? 1 : code));
} else {
  await runDirectly(import.meta, respond);
}

export async function respond(text) {
  const { Relay } = await import('nostr-tools/relay');
  const { finalizeEvent } = await import('nostr-tools/pure');
  const { hexToBytes } = await import('@noble/hashes/utils.js');

  const frames = {};
  const notices = {};
  const live = {};
  const closes = {};
  const relays = {};
  const subs = {};

  // A waiter per connection that resolves when its condition holds.
  const waiters = [];
  const poke = () => {
    for (let i = waiters.length - 1; i >= 0; i--) {
      if (waiters[i].done()) {
        waiters[i].resolve();
        waiters.splice(i, 1);
      }
    }
  };
  const until = (done) =>
    new Promise((resolve) => {
      if (done()) resolve();
      else waiters.push({ done, resolve });
    });

  function recorder(name) {
    frames[name] = [];
    notices[name] = [];
    live[name] = {};
    return class extends WebSocket {
      constructor(url) {
        super(url);
        this.addEventListener('message', (ev) => {
          frames[name].push(ev.data);
          poke();
        });
        this.addEventListener('close', (ev) => {
          closes[name] = ev.code;
          poke();
        });
      }
    };
  }

  async function connect(url, name) {
    delete closes[name];
    const relay = new Relay(url, { websocketImplementation: recorder(name) });
    relay.onnotice = (text) => notices[name].push(text);
    relays[name] = relay;
    subs[name] = {};
    await relay.connect();
  }

  function subscribe(name, id, filters) {
    return new Promise((resolve, reject) => {
      const got = [];
      let eosed = false;
      live[name][id] = [];
      subs[name][id] = relays[name].subscribe(filters, {
        id,
        eoseTimeout: 600000,
        onevent: (e) => {
          (eosed ? live[name][id] : got).push(e);
          poke();
        },
        oninvalidevent: (e) => reject(new Error(`invalid event for ${id}: ${JSON.stringify(e)}`)),
        oneose: () => {
          eosed = true;
          resolve({ events: got });
        },
        onclose: (reason) => {
          if (!eosed) resolve({ events: got, closed: reason });
        },
      });
    });
  }

  async function publish(name, event) {
    try {
      const reason = await relays[name].publish(event);
      return { ok: true, reason, event };
    } catch (error) {
      return { ok: false, reason: error.message, event };
    }
  }

  const { url, steps } = JSON.parse(text);
  const results = [];
  try {
    for (const step of steps) {
      const name = step.as;
      switch (step.do) {
        case 'connect':
          try {
            await connect(url, name);
            results.push({ ok: true });
          } catch (error) {
            results.push({ ok: false, error: String(error) });
          }
          break;
        case 'connect_many':
          await Promise.all(Array.from({ length: step.count }, (_, i) => connect(url, `${step.prefix}${i}`)));
          results.push({ ok: true });
          break;
        case 'publish': {
          const event = step.event ?? finalizeEvent(
            { kind: step.sign.kind, tags: step.sign.tags ?? [], content: step.sign.content ?? '', created_at: step.sign.created_at },
            hexToBytes(step.sign.sk));
          results.push(await publish(name, event));
          break;
        }
        case 'send':
          await relays[name].send(step.text);
          results.push({});
          break;
        case 'subscribe':
          results.push(await subscribe(name, step.id, step.filters));
          break;
        case 'unsubscribe':
          subs[name][step.id].close();
          results.push({});
          break;
        case 'frames':
          await until(() => frames[name].length >= step.count);
          results.push({});
          break;
        case 'live':
          await until(() => live[name][step.id].length >= step.count);
          results.push({});
          break;
        case 'closed':
          await until(() => closes[name] !== undefined);
          results.push({ code: closes[name] });
          break;
        case 'close':
          relays[name].close();
          results.push({});
          break;
        case 'admitted': {
          let tries = 0;
          for (;;) {
            ++tries;
            await connect(url, name);
            const answer = await Promise.race([
              subscribe(name, 'admitted', [{ ids: ['00'] }]),
              until(() => closes[name] !== undefined).then(() => null),
            ]);
            if (answer && answer.closed === undefined) break;
            await until(() => closes[name] !== undefined);
          }
          results.push({ tries });
          break;
        }
        default:
          throw new Error(`unknown step ${step.do}`);
      }
    }
  } finally {
    // A step that failed leaves its connections to the relay open too.
    for (const relay of Object.values(relays)) relay.close();
  }
  return JSON.stringify({ results, frames, notices, live });
}
