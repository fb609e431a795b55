// Every Korean text a page can show must have its translations, or the
// owner sees Korean in the middle of another language.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { BUILTIN_LANGS, DICTIONARY_LANGS, dictionaryFile } from '../build/i18n-plugin.js';
import { TEXTS } from '../i18n/texts.js';
import { PARTICLE_FORMS } from '../src/shared/particle.js';

const HANGUL = /[\uac00-\ud7a3]/;
const normalize = (t) => t.trim().replace(/\s+/g, ' ');
// Literals with Hangul that are never shown as text.
// Besides those, the market's words that make a name look official and the
// fragments of the wallet's locked answers it looks for.
// Also the particles put after names, and the card survey's word for no chip
// (the mining card shows its own sentence in its place).
const NOT_SHOWN = new Set(['.잠김', '한국어', '세이블윅', '줄토', '공식', '잠겨 있습니다', '암호가 필요', '알 수 없음', ...PARTICLE_FORMS]);

function pageTexts() {
  const found = new Set();
  for (const file of ['index.html', 'mini.html', 'standby.html', 'companion.html']) {
    const doc = new DOMParser().parseFromString(readFileSync(file, 'utf8'), 'text/html');
    const walk = (node) => {
      if (node.nodeType === Node.TEXT_NODE) {
        if (HANGUL.test(node.data)) found.add(normalize(node.data));
        return;
      }
      if (node.nodeType !== Node.ELEMENT_NODE || node.getAttribute('translate') === 'no') return;
      for (const name of ['placeholder', 'title', 'aria-label']) {
        const value = node.getAttribute(name);
        if (value && HANGUL.test(value)) found.add(normalize(value));
      }
      node.childNodes.forEach(walk);
    };
    walk(doc.body);
  }
  const scripts = [];
  const collect = (dir) => {
    for (const entry of readdirSync(dir)) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) collect(path);
      else if (path.endsWith('.js')) scripts.push(path);
    }
  };
  collect('src');
  for (const file of scripts) {
    const code = readFileSync(file, 'utf8').replace(/^\s*\/\/.*$/gm, '');
    for (const [, literal] of code.matchAll(/'((?:[^'\\\n]|\\.)*)'/g)) {
      if (HANGUL.test(literal) && !NOT_SHOWN.has(literal)) found.add(normalize(literal));
    }
  }
  return [...found];
}

describe('translation tables', () => {
  const shown = pageTexts();

  it('finds the texts of the pages', () => {
    expect(shown).toContain('홈');
    expect(shown).toContain('하는 중… 잠시만요');
  });

  it('has every shown text in the built-in tables and, unless it awaits review, in every dictionary', () => {
    const missing = [];
    for (const key of shown) {
      const entry = TEXTS[key];
      if (!entry) {
        missing.push(`${key}: no entry`);
        continue;
      }
      const langs = entry.review ? BUILTIN_LANGS : [...BUILTIN_LANGS, ...DICTIONARY_LANGS];
      for (const lang of langs) if (typeof entry[lang] !== 'string' || !entry[lang].trim()) missing.push(`${key}: ${lang}`);
    }
    expect(missing).toEqual([]);
  });

  it('keeps every placeholder of the Korean text in each translation', () => {
    const broken = [];
    for (const [key, entry] of Object.entries(TEXTS)) {
      const holes = key.match(/\{\d+\}/g) ?? [];
      for (const lang of [...BUILTIN_LANGS, ...DICTIONARY_LANGS]) {
        if (typeof entry[lang] !== 'string') continue;
        for (const hole of holes) if (!entry[lang].includes(hole)) broken.push(`${key}: ${lang} lacks ${hole}`);
      }
    }
    expect(broken).toEqual([]);
  });

  it('writes dictionaries in the program format, leaving texts under review to the English table', () => {
    const reviewed = Object.keys(TEXTS).find((k) => TEXTS[k].review);
    for (const lang of DICTIONARY_LANGS) {
      const file = dictionaryFile(lang);
      expect(file).toMatchObject({ version: 1, lang, ai_translation: true });
      expect(file.glossary).toMatch(/^\d{4}-\d{2}-\d{2}\.\d+$/);
      expect(typeof file.voice).toBe('object');
      expect(file.dict['홈']).toBe(TEXTS['홈'][lang]);
      expect(file.dict).not.toHaveProperty(reviewed);
    }
  });
});
