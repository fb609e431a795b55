// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { installI18n } from '../src/shared/lib/i18n.js';
import { page } from './shared-window.js';

// A busy machine may be slow; nothing here waits on a clock of its own.
vi.setConfig({ testTimeout: 120_000 });

const BODY = `
  <section hidden><h1>숨은 화면</h1></section>
  <main>
    <h1 id="top">가게 찾기</h1>
    <p id="split">가게 목록을
        불러오지    못했습니다.</p>
    <p id="padded">  닫기  </p>
    <p id="shop" translate="no">닫기</p>
    <p id="unknown">아직 번역이 없는 문장</p>
    <input id="q" placeholder="가게 이름">
    <script>var s = "닫기";</script>
    <style>/* 닫기 */</style>
  </main>`;

describe('language choice', () => {
  it('gives a French browser the Korean page with the picker on 한국어', async () => {
    const { win, doc } = await page(BODY, { browserLang: 'fr-FR' });
    installI18n(win);
    expect(win.ZTLANG).toBe('ko');
    expect(doc.querySelector('#split').textContent).toContain('가게 목록을');
    const pick = doc.querySelector('select');
    expect(pick.value).toBe('ko');
    expect(pick.selectedOptions[0].textContent).toBe('한국어');
    expect([...pick.options].map((o) => o.textContent)).toEqual(['한국어', 'English', '日本語', '中文']);
    // Before the first heading a person can see, not the hidden screen's.
    expect(pick.nextElementSibling.id).toBe('top');
    expect(pick.style.float).toBe('right');
    expect(pick.style.minHeight).toBe('44px');
    expect(pick.style.fontSize).toBe('15px');
  });

  it('stores a choice of English, reloads, and stays English on the next visit', async () => {
    const first = await page(BODY, { browserLang: 'fr-FR' });
    installI18n(first.win);
    const pick = first.doc.querySelector('select');
    pick.value = 'en';
    pick.dispatchEvent(new first.win.Event('change'));
    expect(first.win.localStorage.getItem('zulto-raven-lang')).toBe('en');
    expect(first.jsdomErrors.join(' ')).toMatch(/navigation/i); // jsdom's word for the reload

    const next = await page(BODY, { browserLang: 'fr-FR', stored: { 'zulto-raven-lang': 'en' } });
    installI18n(next.win);
    expect(next.win.ZTLANG).toBe('en');
    expect(next.doc.querySelector('#top').textContent).toBe('Find shops');
    expect(next.doc.querySelector('select').value).toBe('en');
  });

  it('follows the browser language when nothing is stored, and a stored language without a dictionary falls back to Korean', async () => {
    const ja = await page(BODY, { browserLang: 'ja-JP' });
    expect(installI18n(ja.win).lang).toBe('ja');
    const odd = await page(BODY, { browserLang: 'en-US', stored: { 'zulto-raven-lang': 'xx' } });
    expect(installI18n(odd.win).lang).toBe('ko');
  });

  it('survives blocked storage', async () => {
    const { win } = await page(BODY, { browserLang: 'zh-CN' });
    Object.defineProperty(win, 'localStorage', { get() { throw new Error('blocked'); } });
    expect(installI18n(win).lang).toBe('zh');
  });
});

describe('translation', () => {
  it('translates split sentences and placeholders, keeps white space, skips scripts, styles and shop text', async () => {
    const { win, doc } = await page(BODY, { stored: { 'zulto-raven-lang': 'en' } });
    installI18n(win);
    expect(doc.querySelector('#split').textContent).toBe("Couldn't load the shop list.");
    expect(doc.querySelector('#padded').textContent).toBe('  Close  ');
    expect(doc.querySelector('#shop').textContent).toBe('닫기');
    expect(doc.querySelector('#unknown').textContent).toBe('아직 번역이 없는 문장');
    expect(doc.querySelector('#q').getAttribute('placeholder')).toBe('Shop name');
    expect(doc.querySelector('script').textContent).toContain('"닫기"');
    expect(doc.querySelector('style').textContent).toContain('닫기');
    expect(doc.documentElement.lang).toBe('en');
  });

  it('t answers the translation of an exact key, else the key itself', async () => {
    const { win } = await page('', { stored: { 'zulto-raven-lang': 'ja' } });
    installI18n(win);
    expect(win.t('닫기')).toBe('閉じる');
    expect(win.t(' 닫기')).toBe(' 닫기');
    expect(win.t('{0}분 전').replace('{0}', '5')).toBe('5分前');
    expect(win.t('처음 보는 말')).toBe('처음 보는 말');
  });

  it('translates what the page draws later', async () => {
    const { win, doc } = await page('<main><h1>지갑</h1><div id="later"></div></main>', { stored: { 'zulto-raven-lang': 'zh' } });
    installI18n(win);
    const p = doc.createElement('p');
    p.textContent = '지갑을 먼저 열어 주세요.';
    doc.querySelector('#later').append(p);
    await expect.poll(() => p.textContent, { timeout: 20000 }).toBe('请先打开钱包。');
  });

  it('inserts a dictionary sentence as text only', async () => {
    const { win, doc } = await page('<main><p id="x">닫기</p></main>', { stored: { 'zulto-raven-lang': 'en' } });
    installI18n(win, { ko: {}, en: { 닫기: '<b>Close</b>' } });
    expect(doc.querySelector('#x').textContent).toBe('<b>Close</b>');
    expect(doc.querySelector('#x b')).toBeNull();
  });

  it('leaves a Korean page alone', async () => {
    const { win, doc } = await page(BODY);
    installI18n(win);
    expect(doc.querySelector('#q').getAttribute('placeholder')).toBe('가게 이름');
    expect(doc.documentElement.lang).toBe('ko');
  });
});

describe('the dictionaries', () => {
  it("carry the sealed client's sentences in the client's own words", async () => {
    const { DICTIONARIES } = await import('../src/shared/lib/i18n.js');
    const secure = '안전한 연결이 필요합니다. 폰의 Sablewick 앱에서 새 연결 QR을 찍거나 HTTPS로 열어 주세요. 복구 단어와 지갑 암호를 HTTP 화면에 넣지 마세요.';
    expect(DICTIONARIES.en[secure]).toBe(
      'Use the Sablewick phone app to scan a new connection QR, or open this screen over HTTPS. Never enter recovery words or wallet passwords on an HTTP page.',
    );
    expect(DICTIONARIES.zh[secure]).toBe('请用 Sablewick 手机应用扫描新的连接二维码，或通过 HTTPS 打开。请勿在 HTTP 页面输入恢复词或钱包密码。');
  });

  it('keep every placeholder of a sentence in each translation', async () => {
    const { ROWS } = await import('../src/shared/lib/dict.js');
    const marks = (s) => (s.match(/\{\d\}/g) || []).sort().join();
    for (const [ko, ...others] of ROWS) {
      expect(ko, 'keys are collapsed').toBe(ko.replace(/\s+/g, ' ').trim());
      for (const other of others) expect(marks(other), ko).toBe(marks(ko));
    }
    expect(new Set(ROWS.map((r) => r[0])).size).toBe(ROWS.length);
  });
});
