// Language choice and text lookup. Korean is the source of every text; the
// English, Japanese and Chinese tables ship inside this chunk, the other six
// languages come as dictionary files fetched only when chosen.
import BUILTIN from 'virtual:builtin-tables';

export const LANGUAGES = [
  ['ko', '한국어'],
  ['en', 'English'],
  ['ja', '日本語'],
  ['zh', '简体中文'],
  ['it', 'Italiano'],
  ['es', 'Español'],
  ['fr', 'Français'],
  ['pt-BR', 'Português (Brasil)'],
  ['de', 'Deutsch'],
  ['ru', 'Русский'],
];
export const STORAGE_KEY = 'zulto-raven-lang';
export const LANGUAGE_EVENT = 'desktop-language-change';

const CODES = LANGUAGES.map(([code]) => code);
const DICTIONARY_LANGS = new Set(['it', 'es', 'fr', 'pt-BR', 'de', 'ru']);
const BUILTIN_LANGS = new Set(['en', 'ja', 'zh']);

const state = { lang: 'ko', builtin: BUILTIN };
const dictionaries = new Map(); // code -> accepted dictionary file
let switchSeq = 0;

export function normalize(text) {
  return String(text ?? '')
    .trim()
    .replace(/\s+/g, ' ');
}

export function isDictionaryLanguage(code) {
  return DICTIONARY_LANGS.has(code);
}

export function dictionaryPath(code) {
  return `/i18n/${code}.json`;
}

export function chooseLanguage(stored, systemLanguage) {
  if (CODES.includes(stored)) return stored;
  const two = String(systemLanguage ?? '')
    .slice(0, 2)
    .toLowerCase();
  return two === 'ko' || two === 'ja' || two === 'zh' ? two : 'en';
}

// A dictionary counts only when it parses and carries a `dict` object.
export function readDictionary(text) {
  if (typeof text !== 'string') return null;
  let file;
  try {
    file = JSON.parse(text);
  } catch {
    return null;
  }
  const dict = file?.dict;
  if (!dict || typeof dict !== 'object' || Array.isArray(dict)) return null;
  return file;
}

// The translation of one normalised key in `lang`, or undefined when no
// table has it (the caller then keeps the Korean as it stands).
export function entryFor(lang, key, tables = state.builtin, dict = dictionaries.get(lang)?.dict) {
  if (lang === 'ko') return key;
  if (DICTIONARY_LANGS.has(lang)) return dict?.[key] ?? tables.en?.[key];
  if (BUILTIN_LANGS.has(lang)) return tables[lang]?.[key];
  return undefined;
}

function hasPlaceholders(text, count) {
  for (let n = 0; n < count; n++) if (!text.includes(`{${n}}`)) return false;
  return true;
}

export function translate(lang, text, args = [], tables = state.builtin, dict = dictionaries.get(lang)?.dict) {
  const key = normalize(text);
  let out = entryFor(lang, key, tables, dict) ?? key;
  if (args.length > 0) {
    if (!hasPlaceholders(out, args.length)) {
      // A translation that drops a value would hide it from the owner, so
      // fall back to a text that still shows every value.
      if (DICTIONARY_LANGS.has(lang)) out = tables.en?.[key] ?? key;
      if (!hasPlaceholders(out, args.length)) out = key;
    }
    out = out.replace(/\{(\d+)\}/g, (_, n) => {
      const value = args[Number(n)];
      return value === undefined || value === null ? '' : String(value);
    });
  }
  return out;
}

export function t(text, ...args) {
  return translate(state.lang, text, args);
}

export function currentLanguage() {
  return state.lang;
}

export function isAiTranslated() {
  return Boolean(dictionaries.get(state.lang)?.ai_translation);
}

function syncGet(path) {
  try {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', path, false);
    xhr.send(null);
    return xhr.status >= 200 && xhr.status < 300 ? xhr.responseText : null;
  } catch {
    return null;
  }
}

async function asyncGet(path) {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) return null;
  return response.text();
}

function readStored(storage) {
  try {
    return storage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function apply(lang) {
  state.lang = lang;
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
  if (typeof window !== 'undefined') {
    window.dispatchEvent(new CustomEvent(LANGUAGE_EVENT, { detail: { lang } }));
  }
}

// At start the page must not paint in the wrong language, so a dictionary
// is fetched with a blocking request before anything renders.
export function startLanguage({
  storage = globalThis.localStorage,
  systemLanguage = globalThis.navigator?.language,
  fetchSync = syncGet,
} = {}) {
  let lang = chooseLanguage(readStored(storage), systemLanguage);
  if (DICTIONARY_LANGS.has(lang) && !dictionaries.has(lang)) {
    const file = readDictionary(fetchSync(dictionaryPath(lang)));
    if (file) dictionaries.set(lang, file);
    else lang = 'en';
  }
  apply(lang);
  return lang;
}

// Later switches load in the background; until the file is in, the page
// stays as it is, and a failed load changes nothing (not even the stored
// choice) so the owner can simply try again.
export async function switchLanguage(code, { storage = globalThis.localStorage, fetchText = asyncGet } = {}) {
  if (!CODES.includes(code)) return false;
  const seq = ++switchSeq;
  if (DICTIONARY_LANGS.has(code) && !dictionaries.has(code)) {
    let file = null;
    try {
      file = readDictionary(await fetchText(dictionaryPath(code)));
    } catch {
      file = null;
    }
    if (!file) return false;
    dictionaries.set(code, file);
  }
  if (seq !== switchSeq) return false; // a later choice overtook this one
  try {
    storage?.setItem(STORAGE_KEY, code);
  } catch {
    // A full or blocked storage only costs the choice at the next start.
  }
  apply(code);
  return true;
}
