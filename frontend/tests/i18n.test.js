import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('virtual:builtin-tables', () => ({
  default: {
    en: { 지갑: 'Wallet', '{0}곳과 연결됨': 'Connected to {0} peers', '{0}에서 {1} 받음': 'Received {1} from {0}', 상태: 'Status' },
    ja: { 지갑: 'ウォレット' },
    zh: {},
  },
}));

const DE = {
  version: 1,
  lang: 'de',
  ai_translation: true,
  glossary: '2025-12-17.1',
  dict: { 지갑: 'Wallet (de)', '{0}에서 {1} 받음': '{1} erhalten', '{0}곳과 연결됨': 'Mit {0} verbunden' },
  voice: {},
};

function memoryStorage(initial = {}) {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => (k in data ? data[k] : null),
    setItem: (k, v) => {
      data[k] = String(v);
    },
  };
}

let i18n;
beforeEach(async () => {
  vi.resetModules();
  i18n = await import('../src/shared/i18n.js');
});

describe('choosing the language', () => {
  it.each([
    ['a stored choice wins over the system', 'fr', 'ja-JP', 'fr'],
    ['Korean system', null, 'ko-KR', 'ko'],
    ['Japanese of any region', null, 'ja-JP', 'ja'],
    ['Japanese without a region', null, 'ja', 'ja'],
    ['Chinese of any region', null, 'zh-TW', 'zh'],
    ['Canadian French starts in English', null, 'fr-CA', 'en'],
    ['German system starts in English', null, 'de-DE', 'en'],
    ['a stored code we do not offer is ignored', 'pt', 'ko', 'ko'],
    ['no system language', null, undefined, 'en'],
  ])('%s', (_, stored, system, expected) => {
    expect(i18n.chooseLanguage(stored, system)).toBe(expected);
  });
});

describe('translating a text', () => {
  const tables = {
    en: { 지갑: 'Wallet', '{0}에서 {1} 받음': 'Received {1} from {0}' },
    ja: { 지갑: 'ウォレット' },
    zh: {},
  };

  it.each([
    ['ko', '지갑', 'Korean source as is'],
    ['en', 'Wallet', 'built-in table'],
    ['ja', 'ウォレット', 'built-in table'],
    ['zh', '지갑', 'no entry: the Korean source'],
    ['de', 'Geldbörse', 'dictionary entry'],
    ['ru', 'Wallet', 'no dictionary entry: the English one'],
  ])('%s gives %s (%s)', (lang, expected) => {
    const dict = lang === 'de' ? { 지갑: 'Geldbörse' } : {};
    expect(i18n.translate(lang, '지갑', [], tables, dict)).toBe(expected);
  });

  it('looks texts up with their inner whitespace collapsed', () => {
    expect(i18n.translate('en', '  지갑 \n', [], tables, {})).toBe('Wallet');
  });

  it('takes the English text when a dictionary entry drops a value, and fills in both', () => {
    const dict = { '{0}에서 {1} 받음': '{1} erhalten' };
    expect(i18n.translate('de', '{0}에서 {1} 받음', ['A', '5 RVN'], tables, dict)).toBe('Received 5 RVN from A');
  });

  it('falls back to the Korean source when no translation keeps every value', () => {
    const dict = { '{0}에서 {1} 받음': '{1} erhalten' };
    const noEnglish = { en: {}, ja: {}, zh: {} };
    expect(i18n.translate('de', '{0}에서 {1} 받음', ['A', '5'], noEnglish, dict)).toBe('A에서 5 받음');
    expect(i18n.translate('ja', '{0}에서 {1} 받음', ['A', '5'], { ...tables, ja: { '{0}에서 {1} 받음': '{1}' } }, {})).toBe('A에서 5 받음');
  });

  it('leaves a placeholder empty when its value is missing', () => {
    expect(i18n.translate('ko', '{0}에서 {1} 받음', ['A'], tables, {})).toBe('A에서  받음');
  });
});

describe('starting and switching', () => {
  it('starts a dictionary language with a blocking load and translates from its file', () => {
    const fetchSync = vi.fn(() => JSON.stringify(DE));
    const lang = i18n.startLanguage({ storage: memoryStorage({ 'zulto-raven-lang': 'de' }), systemLanguage: 'ko', fetchSync });
    expect(lang).toBe('de');
    expect(fetchSync).toHaveBeenCalledWith('/i18n/de.json');
    expect(i18n.t('지갑')).toBe('Wallet (de)');
    expect(i18n.t('{0}곳과 연결됨', 8)).toBe('Mit 8 verbunden');
    expect(i18n.t('상태')).toBe('Status');
    expect(document.documentElement.lang).toBe('de');
    expect(i18n.isAiTranslated()).toBe(true);
  });

  it.each([
    ['the file cannot be fetched', null],
    ['the file is not JSON', '{not json'],
    ['the file has no dict object', JSON.stringify({ ...DE, dict: [] })],
  ])('starts in English when %s, keeping the stored choice', (_, body) => {
    const storage = memoryStorage({ 'zulto-raven-lang': 'de' });
    expect(i18n.startLanguage({ storage, systemLanguage: 'ko', fetchSync: () => body })).toBe('en');
    expect(i18n.t('지갑')).toBe('Wallet');
    expect(storage.data['zulto-raven-lang']).toBe('de');
  });

  it('switches only once the dictionary has loaded, stores the choice and announces it', async () => {
    const storage = memoryStorage();
    i18n.startLanguage({ storage, systemLanguage: 'ja', fetchSync: () => null });
    const announced = [];
    window.addEventListener(i18n.LANGUAGE_EVENT, (e) => announced.push(e.detail.lang));
    let release;
    const fetchText = vi.fn(() => new Promise((resolve) => (release = resolve)));
    const switching = i18n.switchLanguage('de', { storage, fetchText });
    expect(i18n.currentLanguage()).toBe('ja');
    release(JSON.stringify(DE));
    await expect(switching).resolves.toBe(true);
    expect(i18n.currentLanguage()).toBe('de');
    expect(storage.data['zulto-raven-lang']).toBe('de');
    expect(announced).toEqual(['de']);
  });

  it('keeps the current language and its stored choice when the dictionary fails, and can try again', async () => {
    const storage = memoryStorage({ 'zulto-raven-lang': 'ja' });
    i18n.startLanguage({ storage, fetchSync: () => null });
    const failing = vi.fn(async () => {
      throw new Error('offline');
    });
    await expect(i18n.switchLanguage('ru', { storage, fetchText: failing })).resolves.toBe(false);
    expect(i18n.currentLanguage()).toBe('ja');
    expect(storage.data['zulto-raven-lang']).toBe('ja');
    const working = vi.fn(async () => JSON.stringify({ ...DE, lang: 'ru' }));
    await expect(i18n.switchLanguage('ru', { storage, fetchText: working })).resolves.toBe(true);
    expect(i18n.currentLanguage()).toBe('ru');
  });

  it('fetches a dictionary once and reuses it', async () => {
    const storage = memoryStorage();
    i18n.startLanguage({ storage, systemLanguage: 'ko' });
    const fetchText = vi.fn(async () => JSON.stringify(DE));
    await i18n.switchLanguage('de', { storage, fetchText });
    await i18n.switchLanguage('en', { storage, fetchText });
    await i18n.switchLanguage('de', { storage, fetchText });
    expect(fetchText).toHaveBeenCalledTimes(1);
  });

  it('lets the later of two quick choices win', async () => {
    const storage = memoryStorage();
    i18n.startLanguage({ storage, systemLanguage: 'ko' });
    let release;
    const slow = () => new Promise((resolve) => (release = resolve));
    const first = i18n.switchLanguage('de', { storage, fetchText: slow });
    await i18n.switchLanguage('ja', { storage });
    release(JSON.stringify(DE));
    await expect(first).resolves.toBe(false);
    expect(i18n.currentLanguage()).toBe('ja');
    expect(storage.data['zulto-raven-lang']).toBe('ja');
  });
});
