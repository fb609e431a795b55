// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { explain, installHelp, nameOf, specificity } from '../src/shared/lib/help.js';
import { PAYLOAD, page } from './shared-window.js';

// A busy machine may be slow; nothing here waits on a clock of its own.
vi.setConfig({ testTimeout: 120_000 });

afterEach(() => vi.useRealTimers());

const WALLET = `
  <main id="wallet">
    <h1>지갑</h1>
    <section class="send">
      <button id="send-btn" class="primary">보내기</button>
      <a id="shops" href="/shops">가게</a>
      <button id="bare">아무 설명 없는 단추</button>
      <button id="own" data-help="내 설명" data-help-more="둘째 줄">직접</button>
      <span id="plain">글자</span>
    </section>
  </main>`;

const HELP = {
  '#wallet': ['지갑 화면'],
  '#send-btn': ['보낼 주소와 금액을 적는 화면으로 갑니다.', '아직 아무것도 나가지 않습니다.'],
  'a[href^="/shops"]': ['가게 목록'],
};

async function wallet(help = HELP) {
  const { win, doc } = await page(WALLET, { url: 'https://shop.example/wallet' });
  win.ZULTO_HELP = help;
  const api = installHelp(win);
  return { win, doc, api, button: doc.querySelector('.zt-help-button') };
}

describe('help mode', () => {
  it('adds one labelled "?" button even when loaded twice', async () => {
    const { win, doc, button } = await wallet();
    installHelp(win);
    expect(doc.querySelectorAll('.zt-help-button').length).toBe(1);
    expect(button.textContent).toBe('?');
    expect(button.getAttribute('aria-label')).toBe('설명 보기');
    expect(button.style.width).toBe('44px');
    expect(button.style.position).toBe('fixed');
  });

  it('shows the explanation of 보내기 instead of sending', async () => {
    const { win, doc, button } = await wallet();
    let sent = 0;
    doc.querySelector('#send-btn').addEventListener('click', () => {
      sent += 1;
    });
    button.click();
    const banner = doc.querySelector('.zt-help-banner');
    expect(banner.textContent).toContain('설명을 보는 중입니다 — 아무 곳이나 눌러 보세요.');
    expect(banner.textContent).toContain('누른 것은 실행되지 않습니다. 오른쪽 위 「?」로 그만 봅니다.');

    const click = new win.MouseEvent('click', { bubbles: true, cancelable: true });
    doc.querySelector('#send-btn').dispatchEvent(click);
    expect(sent).toBe(0);
    expect(click.defaultPrevented).toBe(true);
    const sheet = doc.querySelector('.zt-help-sheet');
    expect([...sheet.children].map((e) => e.textContent)).toEqual([
      '보내기', '보낼 주소와 금액을 적는 화면으로 갑니다.', '아직 아무것도 나가지 않습니다.', '알겠습니다',
    ]);

    sheet.querySelector('button').click();
    expect(doc.querySelectorAll('.zt-help-sheet').length).toBe(0);
    button.click();
    expect(doc.querySelectorAll('.zt-help-banner').length).toBe(0);
    doc.querySelector('#send-btn').click();
    expect(sent).toBe(1);
  });

  it('keeps links from being followed', async () => {
    const { win, doc, button } = await wallet();
    button.click();
    const click = new win.MouseEvent('click', { bubbles: true, cancelable: true });
    doc.querySelector('#shops').dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(doc.querySelector('.zt-help-sheet').textContent).toContain('가게 목록');
  });

  it('shows one sheet at a time', async () => {
    const { doc, button } = await wallet();
    button.click();
    doc.querySelector('#send-btn').click();
    doc.querySelector('#shops').click();
    expect(doc.querySelectorAll('.zt-help-sheet').length).toBe(1);
  });

  it('always says something, even with no explanation', async () => {
    const { doc, button } = await wallet({});
    button.click();
    doc.querySelector('#bare').click();
    const lines = [...doc.querySelectorAll('.zt-help-sheet p')].map((p) => p.textContent);
    expect(lines).toEqual(['이 자리는 아직 설명이 없습니다.', '아래 「문제 알리기」로 알려 주시면 채워 넣겠습니다.']);
  });

  it('shows a name made of page text as text', async () => {
    const { win, doc, button } = await wallet();
    doc.querySelector('#bare').textContent = PAYLOAD;
    button.click();
    doc.querySelector('#bare').click();
    const name = doc.querySelector('.zt-help-sheet b');
    expect(name.textContent).toBe(PAYLOAD.slice(0, 40));
    expect(name.getAttribute('translate')).toBe('no');
    expect(doc.querySelector('.zt-help-sheet img, .zt-help-sheet script')).toBeNull();
    expect(win.__pwned).toBeUndefined();
  });

  it('outlines what has an explanation and marks again 120 ms after the page changes', async () => {
    vi.useFakeTimers();
    const { doc, button } = await wallet();
    button.click();
    const marked = () => [...doc.querySelectorAll('.zt-help-marked')].map((e) => e.id);
    expect(marked().sort()).toEqual(['own', 'send-btn', 'shops', 'wallet']);
    expect(doc.querySelector('#send-btn').style.outline).toContain('dashed');
    const more = doc.createElement('a');
    more.id = 'more';
    more.href = '/shops#items';
    doc.querySelector('main').append(more);
    await vi.advanceTimersByTimeAsync(119);
    expect(marked()).not.toContain('more');
    await vi.advanceTimersByTimeAsync(1);
    expect(marked()).toContain('more');
  });
});

describe('finding the explanation', () => {
  const at = async (html, id, table) => {
    const { doc } = await page(html);
    return explain(doc.getElementById(id), table);
  };

  it('prefers the element\'s own attributes', async () => {
    expect(await at(WALLET, 'own', HELP)).toEqual(['내 설명', '둘째 줄']);
  });

  it('ranks by nearness, then specificity, then length, then order', async () => {
    const html = '<div id="outer" class="box"><p class="row"><button id="b" class="go big" data-x="1">x</button></p></div>';
    const cases = [
      ['nearest wins over specific', { '#outer': ['far'], button: ['near'] }, ['near']],
      ['more specific at the same depth', { button: ['tag'], '.go': ['class'], '#b': ['id'] }, ['id']],
      ['attribute counts like a class', { 'button.go': ['11'], '[data-x]': ['10'] }, ['11']],
      ['longer on equal specificity', { '.go': ['short'], '.big': ['same'], '.go.big': ['longer'] }, ['longer']],
      ['first listed on a full tie', { '[data-x]': ['first'], ':is(.go)': ['x'] }, ['first']],
      ['an invalid selector is skipped', { '##bad': ['bad'], '.row': ['row'] }, ['row']],
      ['nothing matches', { '#nothing': ['none'] }, null],
    ];
    for (const [what, table, expected] of cases) expect(await at(html, 'b', table), what).toEqual(expected);
  });

  it('counts specificity as ids, classes and attributes, and a leading tag', () => {
    expect(specificity('#a')).toBe(100);
    expect(specificity('a[href^="/shops#x.y"]')).toBe(11);
    expect(specificity('.tabbar a.on')).toBe(20);
  });

  it('names an element by its label, cut to 40 characters, else 이 자리', async () => {
    const { doc } = await page('<button id="l" aria-label="주소 복사하기">⧉</button><label for="i">받는 주소</label><input id="i"><button id="e"></button><p id="long"></p>');
    doc.getElementById('long').textContent = '가'.repeat(50);
    expect(nameOf(doc.getElementById('l'))).toBe('주소 복사하기');
    expect(nameOf(doc.getElementById('i'))).toBe('받는 주소');
    expect(nameOf(doc.getElementById('e'))).toBe('이 자리');
    expect(nameOf(doc.getElementById('long'))).toBe('가'.repeat(40));
  });
});
