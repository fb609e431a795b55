// The one way the role pages talk to the desk. Every request carries the
// role token in "x-zulto-token"; the sealed client of "/shop-seal.bundle.js"
// sees that header and sends the request sealed, so the token never travels
// in clear text. When the page has no secure connection the token stays
// empty and the client refuses the request with its own notice.

export const NOT_READY = 'NOT_READY';

export function roleToken() {
  try {
    const conn = window.SWShopSeal?.connection?.();
    return typeof conn?.token === 'string' ? conn.token : '';
  } catch {
    return '';
  }
}

// Answers {ok, status, data, offline, notReady, error, code}; never throws.
// offline: the request did not reach the desk (or the seal refused it), so
// nothing is known about whether it arrived.
export async function call(path, body) {
  const init = {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'x-zulto-token': roleToken(), 'content-type': 'application/json' },
  };
  if (body !== undefined) init.body = JSON.stringify(body);
  let res;
  try {
    res = await window.fetch(path, init);
  } catch (e) {
    return { ok: false, status: 0, data: {}, offline: true, notReady: false, error: String(e?.message ?? e), code: '' };
  }
  let data = {};
  try {
    const parsed = await res.json();
    if (parsed && typeof parsed === 'object') data = parsed;
  } catch {
    data = {};
  }
  const code = typeof data.code === 'string' ? data.code : '';
  const error = typeof data.error === 'string' ? data.error : '';
  const ok = res.status >= 200 && res.status < 300 && !error;
  return { ok, status: res.status, data, offline: false, notReady: res.status === 503 && code === NOT_READY, error, code };
}

// Query strings are built apart from the path so the path stays literal.
export function withQuery(path, params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== '') q.set(k, String(v));
  const s = q.toString();
  return s ? `${path}?${s}` : path;
}

export function randomHex(bytes) {
  const b = new Uint8Array(bytes);
  window.crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}
