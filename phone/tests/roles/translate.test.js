import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { tr } from '../../src/roles/dom.js';
import { DICTIONARIES } from '../../src/shared/lib/dict.js';

const useLanguage = (code) => {
  const dict = DICTIONARIES[code];
  window.t = (text) => (Object.prototype.hasOwnProperty.call(dict, text) ? dict[text] : text);
};

afterEach(() => {
  delete window.t;
});

describe('role page translations', () => {
  it('translates a piece joined to a value and keeps its outer spaces', () => {
    useLanguage('en');
    expect(`${tr('확인 대기 ')}3 RVN`).toBe('Pending 3 RVN');
    expect(`12${tr(' 블록 남음')}`).toBe('12 blocks left');
    expect(`${tr('삭제: ')}아메리카노`).toBe('Removed: 아메리카노');
    expect(tr('메뉴 {0}개를 전부 지울까요?', 4)).toBe('Delete all 4 menu items?');
    expect(tr('  처음 보는 말 ')).toBe('  처음 보는 말 ');
  });

  it('shows the Korean source before the translations have loaded', () => {
    expect(tr('확인 대기 ')).toBe('확인 대기 ');
    expect(tr('메뉴 {0}개를 전부 지울까요?', 4)).toBe('메뉴 4개를 전부 지울까요?');
  });

  // Every sentence the owner, staff and scanner code passes to tr has a row,
  // so an English, Japanese or Chinese phone sees no Korean left over.
  it('has a row for every sentence the role pages translate', () => {
    const dir = join(process.cwd(), 'src', 'roles');
    const missing = [];
    for (const file of readdirSync(dir).filter((f) => f.endsWith('.js'))) {
      const code = readFileSync(join(dir, file), 'utf8');
      for (const m of code.matchAll(/\btr\(\s*'((?:[^'\\\n]|\\.)*)'/g)) {
        const key = m[1].replace(/\s+/g, ' ').trim();
        if (/[\uac00-\ud7a3]/.test(key) && !(key in DICTIONARIES.en)) missing.push(`${file}: ${key}`);
      }
    }
    expect(missing).toEqual([]);
  });
});
