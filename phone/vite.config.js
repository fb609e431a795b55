import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// Every file the phone server answers, by the exact name it is served under.
// Each script is built on its own into one self-contained classic script
// (no shared chunks, no module loading), because the pages load them with
// plain <script src> and the wallet checks each one's digest by itself.
// A source that does not exist yet builds as an empty script, so the server
// always has bytes to answer.
export const scripts = {
  'i18n.js': 'src/shared/i18n.js',
  'zibo.js': 'src/shared/zibo.js',
  'help.js': 'src/shared/help.js',
  'tabs.js': 'src/shared/tabs.js',
  'report.js': 'src/shared/report.js',
  'shop-seal.bundle.js': 'src/seal/index.js',
  'wallet.bundle.js': 'src/wallet/index.js',
  'wallet-boot.js': 'src/wallet/boot.js',
  'wallet-integrity.js': 'src/integrity/bootstrap.js',
  'shops.bundle.js': 'src/shops/index.js',
};

// The pages, each one self-contained HTML file. A page may carry its own code
// as <script data-inline src="../src/<area>/<file>.js"></script>: the build
// bundles that file and puts it inline, and writes the SHA-256 of every inline
// script into the page's script-src in place of the word 'inline-hashes'.
export const pages = {
  'admin.html': 'pages/admin.html',
  'staff.html': 'pages/staff.html',
  'scan.html': 'pages/scan.html',
  'shops.html': 'pages/shops.html',
  'wallet.html': 'pages/wallet.html',
  'customer.html': 'pages/customer.html',
  'buy.html': 'pages/buy.html',
};

// The six scripts the wallet page loads through its integrity check, in the
// order the manifest lists them.
export const walletScripts = [
  '/report.js',
  '/i18n.js',
  '/shop-seal.bundle.js',
  '/wallet.bundle.js',
  '/help.js',
  '/wallet-boot.js',
];

// Phones in use run Safari 15 and later; BigInt arithmetic of the key code
// needs at least this.
export const target = 'es2020';

export default defineConfig({
  build: {
    target,
    minify: true,
    assetsInlineLimit: 0,
    copyPublicDir: false,
    modulePreload: { polyfill: false },
  },
  test: {
    // A file that builds its own windows or never touches a page says
    // `// @vitest-environment node` at its top and skips building one.
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    // Each file still gets a page and modules of its own, in a fresh context
    // of a long-lived worker, instead of a process and a jsdom load per file.
    // At least two workers, also on two cores: the wallet's slow key
    // derivation then runs beside the other files. A worker whose heap passes
    // the limit is replaced, because contexts are never fully released.
    pool: 'vmForks',
    poolOptions: { vmForks: { memoryLimit: '512MB' } },
    maxWorkers: Math.max(2, availableParallelism() - 1),
    setupFiles: ['tests/support/web-crypto.js'],
    // The suite runs on busy machines: a test waits for what it waits for,
    // and these limits only end one that hangs.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
