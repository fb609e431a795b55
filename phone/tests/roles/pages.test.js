// @vitest-environment node
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const read = (name) => readFileSync(join(process.cwd(), 'pages', name), 'utf8');

function policy(html) {
  const m = /<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"/i.exec(html);
  return Object.fromEntries(
    m[1].split(';').map((d) => d.trim().split(/\s+/)).filter((d) => d[0]).map(([k, ...v]) => [k, v]),
  );
}

// These pages share the wallet's origin: a stray script there could read the
// wallet's stored words, so nothing runs inline but the build's hashed code,
// and pictures come only from the phone server itself.
describe.each(['admin.html', 'staff.html', 'scan.html'])('%s', (name) => {
  const html = read(name);

  it('allows no inline script but its own hashed code and no outside images', () => {
    const p = policy(html);
    expect(p['script-src']).toEqual(["'self'", "'inline-hashes'"]);
    expect(p['img-src']).toEqual(["'self'"]);
    expect(p['connect-src']).toEqual(["'self'"]);
    expect(p['default-src']).toEqual(["'none'"]);
    expect(p['base-uri']).toEqual(["'none'"]);
    expect(p['form-action']).toEqual(["'none'"]);
  });

  it('loads the sealed client first, its own code next and the translations last', () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>/g)].map((m) => /src="([^"]+)"/.exec(m[1])[1]);
    expect(scripts[0]).toBe('/shop-seal.bundle.js');
    expect(scripts[1]).toMatch(/^\.\.\/src\/roles\/\w+\.js$/);
    expect(scripts.at(-1)).toBe('/i18n.js');
    expect(html).not.toMatch(/\son[a-z]+\s*=/i);
  });

  it('refers only to files the phone server serves', () => {
    for (const gone of ['/sw.js', '/api/photo', '/rvn-icon-512.png', '/apple-touch-icon.png', '/icon-192.png', 'http://', 'https://']) {
      expect([gone, html.includes(gone)]).toEqual([gone, false]);
    }
    expect(html).toContain('<div class="bar" translate="no">Sablewick Desktop</div>');
  });
});
