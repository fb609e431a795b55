// Windows for the shared scripts' tests: a page at an address, with the
// browser language, stored choices and a recording fetch, parsed and ready.
import { JSDOM, VirtualConsole } from 'jsdom';
import { vi } from 'vitest';

export async function page(body, { url = 'https://shop.example/shops', browserLang = 'ko-KR', stored = {}, fetch, head = '' } = {}) {
  const virtualConsole = new VirtualConsole();
  const jsdomErrors = [];
  virtualConsole.on('jsdomError', (e) => jsdomErrors.push(e.message));
  const dom = new JSDOM(`<!doctype html><html lang="ko"><head>${head}</head><body>${body}</body></html>`, { url, virtualConsole });
  const win = dom.window;
  Object.defineProperty(win.navigator, 'language', { value: browserLang, configurable: true });
  for (const [k, v] of Object.entries(stored)) win.localStorage.setItem(k, v);
  win.fetch = fetch || vi.fn(async () => new Response('{}', { status: 200 }));
  await new Promise((resolve) => {
    if (win.document.readyState !== 'loading') resolve();
    else win.document.addEventListener('DOMContentLoaded', resolve, { once: true });
  });
  return { win, doc: win.document, jsdomErrors };
}

export const json = (value, status = 200) => new Response(JSON.stringify(value), { status, headers: { 'content-type': 'application/json' } });

// A script payload that must never become markup wherever it is shown.
export const PAYLOAD = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
