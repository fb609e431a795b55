// The one way these pages build markup: text goes in only as text nodes, so
// names, messages and answers from other people can never become markup.

export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'text') el.textContent = String(value);
    else if (key === 'on') for (const [name, fn] of Object.entries(value)) el.addEventListener(name, fn);
    else if (key === 'hidden') el.hidden = true;
    else if (key === 'disabled') el.disabled = true;
    else if (key === 'value') el.value = value;
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

// Only http and https addresses are ever put into a link or a picture.
export function safeHttp(url, { httpsOnly = false } = {}) {
  try {
    const u = new URL(String(url));
    if (u.protocol === 'https:' || (!httpsOnly && u.protocol === 'http:')) return u.href;
  } catch {
    // not an address
  }
  return null;
}

// Answers the parsed JSON body and status, never throwing: a route not built
// yet (503 NOT_READY) or a network failure comes back as {ok: false}.
export async function getJson(fetchFn, url, init = {}) {
  try {
    const res = await fetchFn(url, { cache: 'no-store', credentials: 'omit', redirect: 'error', ...init });
    let body = null;
    try {
      body = await res.json();
    } catch {
      body = null;
    }
    return { ok: res.ok, status: res.status, body, notReady: res.status === 503 && body?.code === 'NOT_READY' };
  } catch (e) {
    return { ok: false, status: 0, body: null, error: String(e?.message ?? e) };
  }
}

export const NOT_READY = '준비 중';
