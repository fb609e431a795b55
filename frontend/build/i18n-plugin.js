// Turns the one table of texts (i18n/texts.js) into what the pages load:
// the English, Japanese and Chinese tables built into the scripts, and one
// dictionary file per further language.
import { TEXTS, GLOSSARY } from '../i18n/texts.js';

export const BUILTIN_LANGS = ['en', 'ja', 'zh'];
export const DICTIONARY_LANGS = ['it', 'es', 'fr', 'pt-BR', 'de', 'ru'];
const VIRTUAL = 'virtual:builtin-tables';

const normalize = (text) => String(text).trim().replace(/\s+/g, ' ');

export function table(lang) {
  const out = {};
  for (const [ko, tr] of Object.entries(TEXTS)) {
    if (typeof tr[lang] === 'string') out[normalize(ko)] = tr[lang];
  }
  return out;
}

export function dictionaryFile(lang) {
  return {
    version: 1,
    lang,
    ai_translation: true,
    glossary: GLOSSARY,
    dict: table(lang),
    voice: {},
  };
}

export function i18nPlugin() {
  return {
    name: 'sablewick-i18n',
    resolveId(id) {
      return id === VIRTUAL ? `\0${VIRTUAL}` : null;
    },
    load(id) {
      if (id !== `\0${VIRTUAL}`) return null;
      const tables = Object.fromEntries(BUILTIN_LANGS.map((lang) => [lang, table(lang)]));
      return `export default ${JSON.stringify(tables)};`;
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const match = /^\/i18n\/([A-Za-z-]+)\.json$/.exec(req.url ?? '');
        if (!match || !DICTIONARY_LANGS.includes(match[1])) return next();
        res.setHeader('content-type', 'application/json; charset=utf-8');
        res.end(JSON.stringify(dictionaryFile(match[1])));
      });
    },
    generateBundle() {
      for (const lang of DICTIONARY_LANGS) {
        this.emitFile({ type: 'asset', fileName: `i18n/${lang}.json`, source: `${JSON.stringify(dictionaryFile(lang), null, 1)}\n` });
      }
    },
  };
}
