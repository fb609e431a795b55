// The phone pages are written in Korean; this translates them in the browser
// into English, Japanese and Chinese. Keys are exact Korean sentences with
// their white space collapsed, so a sentence split over several lines in a
// page's source still matches. A sentence without a translation stays Korean
// rather than leaving a gap. Texts typed by the shop are never looked up:
// pages mark them translate="no".

import { collapse, firstShownHeading, readStore, whenReady, writeStore } from './page.js';
import { DICTIONARIES } from './dict.js';

export const STORE_KEY = 'zulto-raven-lang';
export { DICTIONARIES };
export const LANG_NAMES = [
  ['ko', '한국어'],
  ['en', 'English'],
  ['ja', '日本語'],
  ['zh', '中文'],
];
const REPASS_MS = 60;
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

export function chooseLanguage(win) {
  const stored = readStore(win, STORE_KEY);
  const wanted = stored || String(win.navigator.language || '').slice(0, 2).toLowerCase();
  return has(DICTIONARIES, wanted) ? wanted : 'ko';
}

export function installI18n(win, dictionaries = DICTIONARIES) {
  const doc = win.document;
  const lang = chooseLanguage(win);
  const dict = dictionaries[lang] || {};

  const t = (text) => (typeof text === 'string' && has(dict, text) ? dict[text] : text);

  function skipped(node) {
    const parent = node.parentElement;
    return !parent || parent.closest('script, style, [translate="no"]') !== null;
  }

  function translateDom(root) {
    if (lang === 'ko' || !root) return;
    const walker = doc.createTreeWalker(root, win.NodeFilter.SHOW_TEXT);
    const found = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) found.push(node);
    for (const node of found) {
      const value = node.nodeValue;
      const key = collapse(value);
      if (!key || !has(dict, key) || skipped(node)) continue;
      const lead = value.match(/^\s*/)[0];
      const tail = value.slice(lead.length).match(/\s*$/)[0];
      node.nodeValue = lead + dict[key] + tail;
    }
    const holders = root.querySelectorAll ? root.querySelectorAll('[placeholder]') : [];
    for (const el of holders) {
      const key = collapse(el.getAttribute('placeholder'));
      if (has(dict, key) && !el.closest('[translate="no"]')) el.setAttribute('placeholder', dict[key]);
    }
    doc.documentElement.setAttribute('lang', lang);
  }

  function setLang(code) {
    writeStore(win, STORE_KEY, code);
    win.location.reload();
  }

  function mountLangPick(before) {
    const existing = doc.querySelector('select.zt-lang');
    if (existing) return existing;
    const anchor = before || firstShownHeading(win);
    const pick = doc.createElement('select');
    pick.className = 'zt-lang';
    pick.setAttribute('translate', 'no');
    pick.setAttribute('aria-label', 'Language');
    for (const [code, name] of LANG_NAMES) {
      const option = doc.createElement('option');
      option.value = code;
      option.textContent = name;
      pick.append(option);
    }
    pick.value = lang;
    Object.assign(pick.style, { float: 'right', minHeight: '44px', fontSize: '15px' });
    pick.addEventListener('change', () => setLang(pick.value));
    if (anchor) anchor.before(pick);
    else doc.body?.prepend(pick);
    return pick;
  }

  win.ZTLANG = lang;
  win.t = t;
  win.translateDom = translateDom;
  win.mountLangPick = mountLangPick;
  win.setLang = setLang;

  whenReady(win, () => {
    const body = doc.body;
    if (!body) return;
    mountLangPick();
    if (lang === 'ko') return;
    translateDom(body);
    // Pages draw after load; translate what they add, at most once per
    // 60 ms. Translated text no longer matches a Korean key, so the passes
    // stop by themselves.
    let pending = null;
    const observer = new win.MutationObserver(() => {
      if (pending !== null) return;
      pending = win.setTimeout(() => {
        pending = null;
        translateDom(body);
      }, REPASS_MS);
    });
    observer.observe(body, { childList: true, subtree: true, characterData: true });
  });

  return { lang, t, translateDom, mountLangPick, setLang };
}
