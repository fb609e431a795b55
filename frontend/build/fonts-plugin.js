// IBM Plex Sans KR comes whole (one woff2 per weight) from IBM's own package;
// the four weights the pages use and the font licence are copied under
// /fonts/ with fixed names, so the style sheets can name them directly
// (Vite notes at build time that those paths are left for the page to load).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

const require = createRequire(import.meta.url);
const pkg = dirname(require.resolve('@ibm/plex-sans-kr/package.json'));
const WOFF2 = join(pkg, 'fonts/complete/woff2/hinted');

export const FONT_FILES = {
  'fonts/IBMPlexSansKR-Regular.woff2': join(WOFF2, 'IBMPlexSansKR-Regular.woff2'),
  'fonts/IBMPlexSansKR-Medium.woff2': join(WOFF2, 'IBMPlexSansKR-Medium.woff2'),
  'fonts/IBMPlexSansKR-SemiBold.woff2': join(WOFF2, 'IBMPlexSansKR-SemiBold.woff2'),
  'fonts/IBMPlexSansKR-Bold.woff2': join(WOFF2, 'IBMPlexSansKR-Bold.woff2'),
  'fonts/OFL-IBMPlexSansKR.txt': join(pkg, 'LICENSE.txt'),
};

export function fontsPlugin() {
  return {
    name: 'sablewick-fonts',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const file = FONT_FILES[(req.url ?? '').replace(/^\//, '')];
        if (!file) return next();
        res.setHeader('content-type', file.endsWith('.txt') ? 'text/plain; charset=utf-8' : 'font/woff2');
        res.end(readFileSync(file));
      });
    },
    generateBundle() {
      for (const [fileName, file] of Object.entries(FONT_FILES)) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(file) });
      }
    },
  };
}
