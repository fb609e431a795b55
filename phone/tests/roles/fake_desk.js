// A stand-in for the desk behind the sealed client: answers the JSON shapes
// the role pages read, and records every request in order.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export function fakeDesk(routes) {
  const calls = [];
  const send = async (path, body) => {
    calls.push({ path, body });
    const key = path.split('?')[0];
    const route = routes[key];
    if (route === undefined) return answer(503, { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' });
    const r = typeof route === 'function' ? await route(body, path) : route;
    if (r === 'offline') return { ok: false, status: 0, data: {}, offline: true, notReady: false, error: 'Failed to fetch', code: '' };
    return r.status ? answer(r.status, r.body) : answer(200, r);
  };
  return { send, calls };
}

export function answer(status, data) {
  const code = typeof data?.code === 'string' ? data.code : '';
  const error = typeof data?.error === 'string' ? data.error : '';
  return {
    ok: status >= 200 && status < 300 && !error,
    status,
    data: data ?? {},
    offline: false,
    notReady: status === 503 && code === 'NOT_READY',
    error,
    code,
  };
}

// The page's own markup without its scripts (jsdom never runs them here).
export function loadPage(name) {
  const html = readFileSync(join(process.cwd(), 'pages', name), 'utf8');
  const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>')).replace(/<script[\s\S]*?<\/script>/g, '');
  document.body.innerHTML = body;
  return html;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

export const SCRIPT = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
