// Keeps a page in the chosen language. Pages write Korean into the DOM and
// this walker swaps in the translation; it remembers the Korean behind every
// node it changed, so a later switch translates from the source again, not
// from whatever language is showing.
import { LANGUAGE_EVENT, currentLanguage, entryFor, normalize, t } from './i18n.js';

const SKIP_TAGS = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'INPUT', 'TEMPLATE']);
export const TRANSLATED_ATTRS = ['placeholder', 'title', 'aria-label'];
const COPY = 'data-desktop-copy';
const COPY_ARGS = 'data-desktop-args';

const textMemo = new WeakMap(); // Text -> { src, out }
const attrMemo = new WeakMap(); // Element -> Map(name -> { src, out })

function closedElement(el) {
  return SKIP_TAGS.has(el.tagName) || el.getAttribute('translate') === 'no';
}

// Form fields keep what the owner typed, but their hints are words of ours.
function attributesOnly(el) {
  return (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.getAttribute('translate') !== 'no';
}

// Whether anything above `node` keeps it out of translation.
function shielded(node) {
  for (let el = node.parentElement; el; el = el.parentElement) {
    if (closedElement(el) || el.hasAttribute(COPY)) return true;
  }
  return false;
}

function desired(src) {
  const lang = currentLanguage();
  if (lang === 'ko') return src;
  const key = normalize(src);
  if (!key) return src;
  const entry = entryFor(lang, key);
  if (entry === undefined) return src;
  const lead = src.match(/^\s*/)[0];
  const trail = src.match(/\s*$/)[0];
  return lead + entry + trail;
}

function translateText(node) {
  const memo = textMemo.get(node);
  const src = memo && memo.out === node.data ? memo.src : node.data;
  const out = desired(src);
  if (out !== node.data) node.data = out;
  textMemo.set(node, { src, out });
}

function translateAttr(el, name) {
  const value = el.getAttribute(name);
  if (value === null) return;
  let memos = attrMemo.get(el);
  if (!memos) attrMemo.set(el, (memos = new Map()));
  const memo = memos.get(name);
  const src = memo && memo.out === value ? memo.src : value;
  const out = desired(src);
  if (out !== value) el.setAttribute(name, out);
  memos.set(name, { src, out });
}

function readArgs(el) {
  const raw = el.getAttribute(COPY_ARGS);
  if (!raw) return [];
  try {
    const args = JSON.parse(raw);
    return Array.isArray(args) ? args : [];
  } catch {
    return [];
  }
}

function translateCopy(el) {
  const out = t(el.getAttribute(COPY), ...readArgs(el));
  if (el.textContent !== out) el.textContent = out;
}

function translateElement(el) {
  for (const name of TRANSLATED_ATTRS) translateAttr(el, name);
  if (el.hasAttribute(COPY)) translateCopy(el);
}

function walk(node) {
  if (node.nodeType === Node.TEXT_NODE) {
    translateText(node);
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  if (closedElement(node)) {
    if (attributesOnly(node)) for (const name of TRANSLATED_ATTRS) translateAttr(node, name);
    return;
  }
  translateElement(node);
  // An element with a copy attribute gets its text from it; what is inside
  // is the translation we wrote.
  if (node.hasAttribute(COPY)) return;
  for (let child = node.firstChild; child; child = child.nextSibling) walk(child);
}

export function translateTree(root) {
  if (!root || shielded(root)) return;
  walk(root);
}

let observer = null;
let followsLanguage = false;

// Translates `root` now, again after every change below it and on every
// language switch.
export function startPageTranslation(root = document.body) {
  translateTree(root);
  if (observer) observer.disconnect();
  observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'childList') {
        for (const node of record.addedNodes) translateTree(node);
      } else if (record.type === 'characterData') {
        translateTree(record.target);
      } else if (record.type === 'attributes') {
        const el = record.target;
        if (shielded(el) || (closedElement(el) && !attributesOnly(el))) continue;
        if (record.attributeName === COPY || record.attributeName === COPY_ARGS) {
          if (el.hasAttribute(COPY)) translateCopy(el);
        } else {
          translateAttr(el, record.attributeName);
        }
      }
    }
  });
  observer.observe(root, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: [...TRANSLATED_ATTRS, COPY, COPY_ARGS],
  });
  if (!followsLanguage) {
    followsLanguage = true;
    window.addEventListener(LANGUAGE_EVENT, () => translateTree(root));
  }
  return observer;
}
