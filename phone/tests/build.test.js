// @vitest-environment node
import { createHash, createPrivateKey, createPublicKey } from 'node:crypto';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { bundle, transformPage } from '../tools/build.mjs';

// Bundling runs Vite and esbuild, which take seconds on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const here = join(import.meta.dirname, 'fixtures', 'page.html');
const sri = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

const ROLE = "default-src 'none'; script-src 'self' 'inline-hashes'; img-src 'self' data:; connect-src 'self'";
const page = (policy, body) =>
  `<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="${policy}"></head><body>${body}</body></html>`;
const policyOf = (html) => /content="([^"]*)"/.exec(html)[1];
const inlineScripts = (html) => [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

describe('page build', () => {
  it('lists the hash of every inline script in script-src and nothing else', async () => {
    const code = 'document.title = "a";';
    const html = await transformPage(
      page(ROLE, `<script>${code}</script><script type="application/json">{"x":1}</script><script src="/i18n.js"></script>`),
      here,
    );
    expect(policyOf(html)).toBe(`default-src 'none'; script-src 'self' ${sri(code)}; img-src 'self' data:; connect-src 'self'`);
  });

  it('drops the placeholder from a page without inline code', async () => {
    const html = await transformPage(page(ROLE, '<p>x</p>'), here);
    expect(policyOf(html)).toContain("script-src 'self';");
  });

  it('bundles a data-inline source into the page so it cannot close its own element', async () => {
    const html = await transformPage(page(ROLE, '<script data-inline src="./inline-entry.js"></script>'), here);
    const [code] = inlineScripts(html);
    expect(code).toContain('not markup');
    expect(code).not.toMatch(/<\/script/i);
    expect(code).not.toContain('import');
    expect(policyOf(html)).toContain(sri(code));
    expect(html).not.toContain('data-inline');
  });

  it('writes the public relays into connect-src', async () => {
    const html = await transformPage(page("default-src 'none'; connect-src 'self' 'public-relays'", ''), here, [
      'wss://relay.example',
      'wss://other.example',
    ]);
    expect(policyOf(html)).toBe("default-src 'none'; connect-src 'self' wss://relay.example wss://other.example");
  });

  it.each([
    ['an event-handler attribute', page(ROLE, '<button onclick="go()">x</button>')],
    ['a javascript: address', page(ROLE, '<a href="javascript:go()">x</a>')],
    ['unsafe inline code allowed', page("script-src 'self' 'unsafe-inline'", '')],
    ['inline code without the hash placeholder', page("script-src 'self'", '<script>go()</script>')],
    ['no policy at all', '<html><body><p>x</p></body></html>'],
    ['two policies', page(ROLE, `<meta http-equiv="Content-Security-Policy" content="default-src *">`)],
  ])('refuses a page with %s', async (_, html) => {
    await expect(transformPage(html, here)).rejects.toThrow(/phone build/);
  });
});

describe('script build', () => {
  it('bundles npm libraries into one classic script that imports nothing', async () => {
    const code = await bundle(join(import.meta.dirname, 'fixtures', 'library-entry.js'));
    expect(code).not.toMatch(/\bimport\s*[({'"]|\bexport\s/);
    const window = {};
    new Function('window', code)(window);
    // The same key by Node's own X25519.
    const pkcs8 = Buffer.from(`302e020100300506032b656e04220420${'07'.repeat(32)}`, 'hex');
    const spki = createPublicKey(createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' })).export({
      format: 'der',
      type: 'spki',
    });
    expect(window.publicKeyHex).toBe(spki.subarray(-32).toString('hex'));
  });
});
