// The web inference runtime that Zibo's voice worker loads: its module and
// its WebAssembly build, copied from onnxruntime-web's own package under
// /zibo-tts/ with the names the worker asks for.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

const require = createRequire(import.meta.url);
// The package exports no package.json, so its folder is found from its main file.
const pkg = join(dirname(require.resolve('onnxruntime-web')), '..');

export const TTS_FILES = {
  'zibo-tts/ort.wasm.min.mjs': join(pkg, 'dist/ort.wasm.min.mjs'),
  'zibo-tts/ort-wasm-simd-threaded.mjs': join(pkg, 'dist/ort-wasm-simd-threaded.mjs'),
  'zibo-tts/ort-wasm-simd-threaded.wasm': join(pkg, 'dist/ort-wasm-simd-threaded.wasm'),
};

const TYPES = { mjs: 'text/javascript; charset=utf-8', wasm: 'application/wasm', txt: 'text/plain; charset=utf-8' };

export function ziboTtsPlugin() {
  return {
    name: 'sablewick-zibo-tts',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const file = TTS_FILES[(req.url ?? '').split('?')[0].replace(/^\//, '')];
        if (!file) return next();
        res.setHeader('content-type', TYPES[file.split('.').pop()] ?? 'application/octet-stream');
        res.end(readFileSync(file));
      });
    },
    generateBundle() {
      for (const [fileName, file] of Object.entries(TTS_FILES)) this.emitFile({ type: 'asset', fileName, source: readFileSync(file) });
    },
  };
}
