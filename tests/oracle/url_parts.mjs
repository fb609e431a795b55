// Reads addresses back with the WHATWG URL parser that browsers use, and
// percent-encodes texts with the language's own encodeURIComponent, made strict
// for the four characters it leaves alone that RFC 3986 reserves.
//
// stdin:  {"encode": ["text", ...], "parse": ["https://...", ...]}
// stdout: {"encoded": ["...", ...],
//          "parsed": [{"protocol", "host", "pathname", "search", "params": [[key, value], ...]}, ...]}

const input = JSON.parse(await new Promise((resolve) => {
  let data = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (c) => { data += c; });
  process.stdin.on('end', () => resolve(data));
}));

const strict = (s) =>
  encodeURIComponent(s).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());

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
process.stdout.write(JSON.stringify({ encoded, parsed }));
