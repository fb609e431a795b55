// Serves dist/ with the fake bridge injected ahead of the page scripts:
//   node tests/harness/server.mjs [port]
import { createServer } from 'node:http';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const dist = join(here, '../../dist');
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.woff2': 'font/woff2', '.webp': 'image/webp', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8' };
const port = Number(process.argv[2] || 4178);

createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  if (path === '/__harness.js') {
    res.setHeader('content-type', types['.js']);
    return res.end(readFileSync(join(here, 'fake-bridge.js')));
  }
  let file = normalize(join(dist, path));
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
  let body = readFileSync(file);
  if (extname(file) === '.html') body = body.toString().replace('<head>', '<head>\n    <script src="/__harness.js"></script>');
  res.setHeader('content-type', types[extname(file)] ?? 'application/octet-stream');
  res.end(body);
}).listen(port, '127.0.0.1', () => console.log(`harness on http://127.0.0.1:${port}/`));
