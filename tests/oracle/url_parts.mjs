// Reads addresses back with the WHATWG URL parser that browsers use, and
// percent-encodes texts with the language's own encodeURIComponent, made strict
// for the four characters it leaves alone that RFC 3986 reserves.
//
// stdin:  {"encode": ["text", ...], "parse": ["https://...", ...]}
// stdout: {"encoded": ["...", ...],
//          "parsed": [{"protocol", "host", "pathname", "search", "params": [[key, value], ...]}, ...]}

import { runDirectly } from './direct.mjs';

const strict = (s) =>
  encodeURIComponent(s).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());

export async function respond(text) {
  const input = JSON.parse(text);
  const encoded = (input.encode ?? []).map(strict);
  const parsed = (input.parse ?? []).map((u) => {
    const url = new URL(u);
    return {
      protocol: url.protocol,
      host: url.host,
      pathname: url.pathname,
      search: url.search,
      params: [...url.searchParams.entries()],
    };
  });
  return JSON.stringify({ encoded, parsed });
}

await runDirectly(import.meta, respond);
