import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import { fontsPlugin } from './build/fonts-plugin.js';
import { i18nPlugin } from './build/i18n-plugin.js';
import { ziboTtsPlugin } from './build/zibo-tts-plugin.js';

// SABLEWICK_MARKET_KEYS is a JSON object {"list": [...], "creator": [...],
// "fee": [...]} of {keyId, publicKey}; a text that does not read gives no keys.
function marketSettings() {
  let keys = {};
  try {
    keys = JSON.parse(process.env.SABLEWICK_MARKET_KEYS || '{}');
  } catch {
    keys = {};
  }
  return {
    keys,
    listsUrl: process.env.SABLEWICK_MARKET_LISTS_URL ?? '',
    feeAddress: process.env.SABLEWICK_DEV_FEE_ADDRESS ?? '',
    reportMail: process.env.SABLEWICK_MARKET_REPORT_MAIL ?? '',
    makerDomain: process.env.SABLEWICK_MAKER_DOMAIN ?? '',
  };
}

// Vitest's own default, one worker per core but one, except at least two.
const workers = Math.max(2, availableParallelism() - 1);

const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

// Shared code gets the chunk names the program's file table knows.
function chunkName(id) {
  if (id.includes('/src/bridge/event.js')) return 'event';
  if (id.includes('/src/bridge/window.js')) return 'window';
  if (id.includes('/src/shared/') || id.includes('virtual:builtin-tables')) return 'zibo-physics';
  if (id.includes('/src/mini/mini-view.js')) return 'mini-view';
  return undefined;
}

export default defineConfig({
  base: '/',
  define: {
    __APP_VERSION__: JSON.stringify(version),
    // The maker's verification page ("https://…/verify/"); none when unset.
    __VERIFY_BASE__: JSON.stringify(process.env.SABLEWICK_VERIFY_BASE ?? ''),
    // The market page's trusted list keys and addresses; none when unset.
    __MARKET_SETTINGS__: JSON.stringify(marketSettings()),
  },
  plugins: [i18nPlugin(), fontsPlugin(), ziboTtsPlugin()],
  // Workers (the roster's spreadsheet reader, Zibo's voice) are named like the other scripts.
  worker: {
    rollupOptions: {
      output: { entryFileNames: 'assets/[name]-[hash:8].js', chunkFileNames: 'assets/[name]-[hash:8].js', hashCharacters: 'hex' },
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'safari15',
    assetsDir: 'assets',
    // Everything the windows load is a file of its own under the program's
    // origin; nothing is inlined as a data address.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The shared chunk carries every page's texts in all languages; it is
    // read once from the program's own files, never over a network.
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      input: {
        main: 'index.html',
        mini: 'mini.html',
        standby: 'standby.html',
        companion: 'companion.html',
      },
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        manualChunks: chunkName,
        hashCharacters: 'hex',
      },
    },
  },
  test: {
    // A file that never touches the page (no document, window, storage or
    // DOM events, neither itself nor what it imports) says
    // `// @vitest-environment node` at its top and skips building one.
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    // Each file still gets a page and modules of its own, in a fresh context
    // of a long-lived worker: starting a process and loading jsdom for every
    // file cost more than most files' tests. Two workers even on two cores,
    // since many tests wait on timers and promises rather than compute; a
    // worker whose heap passes the limit is replaced, because contexts are
    // never fully released. What a file can change in the shared process
    // (the time zone) is put back before the next one.
    pool: 'vmForks',
    poolOptions: { vmForks: { memoryLimit: '512MB' } },
    maxWorkers: workers,
    setupFiles: ['tests/harness/time-zone.js'],
    restoreMocks: true,
    // The suite runs on busy machines: a test waits for what it waits for,
    // and these limits only end one that hangs.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
