// Reads addresses with the WHATWG URL parser that browsers (and Node) use.
//
// stdin:  ["address", ...]
// stdout: [null | {"href", "protocol", "username", "password", "hostname", "port", "fragment"}, ...]
//         null where the parser throws; "fragment" tells whether the address
//         keeps a fragment, even an empty one (the serialized form is the only
//         place a "#" can stand unescaped).

const input = JSON.parse(await new Promise((resolve) => {
  let data = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (c) => { data += c; });
  process.stdin.on('end', () => resolve(data));
}));

const out = input.map((text) => {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return {
    href: url.href,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    hostname: url.hostname,
    port: url.port,
    fragment: url.href.includes('#'),
  };
});
process.stdout.write(JSON.stringify(out));
