// The one road from a page to the program. The shell injects
// window.__SABLEWICK_POST__ into the top frame before any page script runs,
// answers each call through window.__SABLEWICK_REPLY__ and pushes events
// through window.__SABLEWICK_EVENT__; both are defined here.

export const NO_BRIDGE =
  '프로그램 창 밖에서 열린 화면이라 명령을 보낼 수 없어요. 세이블윅 데스크톱에서 열어 주세요.';

export const SEND_FAILED = '명령을 프로그램에 보내지 못했어요. 잠시 뒤 다시 해 주세요.';

const pending = new Map();
const handlers = new Map();
let nextId = 1;

// --- raw-byte answers: a command that answers bytes (a model file's piece)
// leaves them under a one-time token on our own page scheme; the page fetches
// them once and the call resolves with an ArrayBuffer.
export const RAW_PATH = '/.raw/';
export const RAW_FAILED = '받은 자료를 읽지 못했어요. 잠시 뒤 다시 해 주세요.';

function fetchRaw(call, token) {
  fetch(`${RAW_PATH}${encodeURIComponent(token)}`, { cache: 'no-store' })
    .then((res) => {
      if (!res.ok) throw new Error(String(res.status));
      return res.arrayBuffer();
    })
    .then(call.resolve, () => call.reject(RAW_FAILED));
}
// --- end raw-byte answers

function reply(id, ok, value, rawToken) {
  const call = pending.get(id);
  if (!call) return; // late or unknown answer: the caller has moved on
  pending.delete(id);
  if (ok && typeof rawToken === 'string') {
    fetchRaw(call, rawToken);
    return;
  }
  if (ok) {
    call.resolve(value);
  } else {
    // Callers show the sentence as is, so the rejection is text, except for
    // the few commands whose failure is an object the page reads member by
    // member (ai_check_connection's {kind, status}).
    const readable = typeof value === 'string' || (value !== null && typeof value === 'object');
    call.reject(readable ? value : String(value ?? ''));
  }
}

function emit(name, payload) {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (err) {
      // One broken listener must not starve the others of the event.
      console.warn(`[event] ${name}:`, err);
    }
  }
}

// Progress channels: a page passes one as a command argument and hears the
// command's texts on it while the call runs. The shell sends them to this
// window only and stops before the answer; the channel closes with the call,
// so a late text never reaches a handler.
const CHANNEL_MARK = '__sablewick_channel';
const channels = new Map();
let nextChannel = 1;

class Channel {
  constructor(onMessage) {
    this.id = nextChannel++;
    this.onMessage = onMessage;
    channels.set(this.id, this);
  }

  toJSON() {
    return { [CHANNEL_MARK]: this.id };
  }

  close() {
    channels.delete(this.id);
  }
}

export function channel(onMessage) {
  return new Channel(onMessage);
}

function channelText(id, text) {
  const open = channels.get(id);
  if (!open) return;
  try {
    open.onMessage(String(text));
  } catch (err) {
    console.warn('[channel]', err);
  }
}

function closeChannels(args) {
  if (!args || typeof args !== 'object') return;
  for (const value of Object.values(args)) {
    if (value instanceof Channel) value.close();
  }
}

window.__SABLEWICK_REPLY__ = reply;
window.__SABLEWICK_EVENT__ = emit;
window.__SABLEWICK_CHANNEL__ = channelText;

export function invoke(cmd, args = {}) {
  const post = window.__SABLEWICK_POST__;
  if (typeof post !== 'function') return Promise.reject(NO_BRIDGE);
  const id = nextId++;
  const answered = new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      post(JSON.stringify({ id, cmd, args: args ?? {} }));
    } catch {
      pending.delete(id);
      reject(SEND_FAILED);
    }
  });
  const done = () => closeChannels(args);
  answered.then(done, done);
  return answered;
}

export function listen(name, handler) {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
    if (set.size === 0 && handlers.get(name) === set) handlers.delete(name);
  };
}

export function inProgram() {
  return typeof window.__SABLEWICK_POST__ === 'function';
}
