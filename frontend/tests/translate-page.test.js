import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('virtual:builtin-tables', () => ({
  default: {
    en: { 지갑: 'Wallet', '잔액 보기': 'Show balance', '폴더 주소': 'Folder path', '{0}곳과 연결됨': 'Connected to {0} peers', 홈: 'Home' },
    ja: { 지갑: 'ウォレット', '{0}곳과 연결됨': '{0}か所と接続中' },
    zh: {},
  },
}));

let i18n;
let page;

beforeEach(async () => {
  vi.resetModules();
  i18n = await import('../src/shared/i18n.js');
  page = await import('../src/shared/translate-page.js');
  i18n.startLanguage({ storage: null, systemLanguage: 'en' });
});

function mount(html) {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.replaceChildren(root);
  return root;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('translating a page', () => {
  it('swaps each text for its translation and keeps the whitespace around it', () => {
    const root = mount('<p>\n  지갑 \n</p><p>잔액   보기</p><p>모르는 글</p>');
    page.translateTree(root);
    const texts = [...root.querySelectorAll('p')].map((p) => p.firstChild.data);
    expect(texts).toEqual(['\n  Wallet \n', 'Show balance', '모르는 글']);
  });

  it.each([
    ['script', '<script>지갑</script>'],
    ['style', '<style>지갑</style>'],
    ['a text area', '<textarea>지갑</textarea>'],
    ['an element marked translate="no"', '<span translate="no"><b>지갑</b></span>'],
  ])('leaves text inside %s alone', (_, html) => {
    const root = mount(html);
    page.translateTree(root);
    expect(root.textContent).toBe('지갑');
  });

  it('translates placeholder, title and aria-label, but not other attributes or input values', () => {
    const root = mount('<input placeholder="폴더 주소" value="지갑" data-x="지갑"><button title="지갑" aria-label="잔액 보기">x</button>');
    page.translateTree(root);
    const input = root.querySelector('input');
    expect(input.getAttribute('placeholder')).toBe('Folder path');
    expect(input.value).toBe('지갑');
    expect(input.getAttribute('data-x')).toBe('지갑');
    expect(root.querySelector('button').getAttribute('title')).toBe('Wallet');
    expect(root.querySelector('button').getAttribute('aria-label')).toBe('Show balance');
  });

  it('gives an element with data-desktop-copy the translation of that attribute, with its values', () => {
    const root = mount('<span data-desktop-copy="{0}곳과 연결됨" data-desktop-args=\'["8"]\'>old</span><span data-desktop-copy="지갑"><b>지갑</b></span>');
    page.translateTree(root);
    const [peers, wallet] = root.querySelectorAll('span');
    expect(peers.textContent).toBe('Connected to 8 peers');
    expect(wallet.innerHTML).toBe('Wallet');
  });

  it('translates again from the Korean source on every language switch', async () => {
    const root = mount('<p>지갑</p><p title="지갑" data-desktop-copy="{0}곳과 연결됨" data-desktop-args=\'["3"]\'></p>');
    page.startPageTranslation(root);
    await i18n.switchLanguage('ja', { storage: null });
    const [text, copy] = root.querySelectorAll('p');
    expect(text.textContent).toBe('ウォレット');
    expect(copy.textContent).toBe('3か所と接続中');
    expect(copy.getAttribute('title')).toBe('ウォレット');
    await i18n.switchLanguage('ko', { storage: null });
    expect(text.textContent).toBe('지갑');
    expect(copy.getAttribute('title')).toBe('지갑');
  });

  it('follows changes of the content: new nodes, changed text and changed attributes', async () => {
    const root = mount('<div id="slot"></div>');
    page.startPageTranslation(root);
    const slot = root.querySelector('#slot');
    slot.innerHTML = '<p>지갑</p><p translate="no">지갑</p>';
    await flush();
    expect([...slot.children].map((p) => p.textContent)).toEqual(['Wallet', '지갑']);
    slot.firstChild.firstChild.data = '잔액 보기';
    slot.setAttribute('aria-label', '홈');
    await flush();
    expect(slot.firstChild.textContent).toBe('Show balance');
    expect(slot.getAttribute('aria-label')).toBe('Home');
  });
});
