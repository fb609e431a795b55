// A fresh browser window per test, at a chosen address, with the parts the
// sealed client reads: secure-context flag, languages and a recording fetch.
import { JSDOM } from 'jsdom';
import { vi } from 'vitest';

export function makeWindow(url, { secure = true, lang = 'ko', browserLang = 'ko-KR', fetch } = {}) {
  const dom = new JSDOM(`<!doctype html><html lang="${lang}"><head></head><body><main><h1>주문</h1></main></body></html>`, { url });
  const win = dom.window;
  Object.defineProperty(win, 'isSecureContext', { value: secure, configurable: true });
  Object.defineProperty(win.navigator, 'language', { value: browserLang, configurable: true });
  win.fetch = fetch || vi.fn(async () => new Response('{}', { status: 200 }));
  win.Response = Response;
  return win;
}
