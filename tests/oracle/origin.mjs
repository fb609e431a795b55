// Which origins a page may call the companion from, decided with the WHATWG
// URL parser that browsers use (Node's URL): the origin text must parse as an
// http or https URL whose serialised origin is exactly that text, and equal
// the scheme, "://" and the request's Host header. The two fixed web-wallet
// origins are the caller's business and are not known here.
//
// stdin:  {"cases": [{"origin", "host"}, ...]}
// stdout: {"allowed": [true | false, ...], "serialised": ["origin as parsed" or null, ...]}

import { runDirectly } from './direct.mjs';

export async function respond(text) {
  const input = JSON.parse(text);
  const serialised = [];
  const allowed = input.cases.map(({ origin, host }) => {
    let url;
    try {
      url = new URL(origin);
    } catch {
      serialised.push(null);
      return false;
    }
    serialised.push(url.origin);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
    if (url.origin !== origin) return false;
    return `${url.protocol.slice(0, -1)}://${host}` === origin;
  });
  return JSON.stringify({ allowed, serialised });
}

await runDirectly(import.meta, respond);
