// Reads addresses with the WHATWG URL parser that browsers (and Node) use.
//
// stdin:  ["address", ...]
// stdout: [null | {"href", "protocol", "username", "password", "hostname", "port",
//                  "query", "fragment"}, ...]
//         null where the parser throws; "query" and "fragment" tell whether
//         the address keeps a "?" or a "#", even with nothing after it (only
//         the serialized form shows an empty one).

import { runDirectly } from './direct.mjs';

export async function respond(question) {
  const input = JSON.parse(question);
  const out = input.map((text) => {
    let url;
    try {
      url = new URL(text);
    } catch {
      return null;
    }
    const hash = url.href.indexOf('#');
    const beforeHash = hash < 0 ? url.href : url.href.slice(0, hash);
    return {
      href: url.href,
      protocol: url.protocol,
      username: url.username,
      password: url.password,
      hostname: url.hostname,
      port: url.port,
      query: beforeHash.includes('?'),
      fragment: hash >= 0,
    };
  });
  return JSON.stringify(out);
}

await runDirectly(import.meta, respond);
