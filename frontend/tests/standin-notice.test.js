import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createStandinNotice, isStandin } from '../src/main/standin-notice.js';

// The practice node prints this line for "-version".
const STANDIN = { known: true, path: '/app/vendor/ravend', line: 'Ravencoin Core Daemon version v4.8.0-standin', ok: true, say: '' };
const REAL = { known: true, path: '/usr/local/bin/ravend', line: 'Ravencoin Core Daemon version v4.8.0.0-4a3ab9a2b', ok: true, say: '' };

describe('telling the practice node from a real one', () => {
  it.each([
    ['the practice node', STANDIN, true],
    ['a real node', REAL, false],
    ['a real node too old to follow the chain', { ...REAL, line: 'Ravencoin Core Daemon version v4.6.1.0-abc', ok: false }, false],
    ['a real node whose build tag merely mentions the word', { ...REAL, line: 'Ravencoin Core Daemon version v4.8.0 (standin-free build)' }, false],
    ['a node program whose version could not be read', { ...REAL, line: null, ok: null }, false],
    ['no node program at all', { known: false, why: '노드 프로그램을 찾지 못했습니다.' }, false],
    ['an empty answer', null, false],
  ])('%s', (_, answer, expected) => {
    expect(isStandin(answer)).toBe(expected);
  });
});

describe('the notice on the window pages', () => {
  beforeEach(() => {
    const page = new DOMParser().parseFromString(readFileSync('index.html', 'utf8'), 'text/html');
    document.body.replaceChildren(...[...page.body.childNodes].map((n) => document.importNode(n, true)));
  });

  const noticeOn = (page) => document.querySelector(`#page-${page} [data-standin] .standin-notice`);
  const pages = ['home', 'wallet', 'parts'];

  it('shows on home, wallet and status while the practice node runs, and goes when a real node is found', async () => {
    let answer = STANDIN;
    const call = vi.fn(async () => answer);
    const notice = createStandinNotice({ root: document, call });

    await notice.check();
    for (const page of pages) {
      expect(noticeOn(page), page).not.toBeNull();
      expect(noticeOn(page).textContent).toContain('연습용 대역 노드');
    }
    expect(call).toHaveBeenCalledWith('node_version');

    answer = REAL;
    await notice.check();
    for (const page of pages) expect(noticeOn(page), page).toBeNull();
  });

  it('keeps what it shows when the look-up fails', async () => {
    let fail = false;
    const call = vi.fn(async () => {
      if (fail) throw new Error('노드에 연결하지 못했습니다.');
      return STANDIN;
    });
    const notice = createStandinNotice({ root: document, call });
    await notice.check();
    fail = true;
    await notice.check();
    for (const page of pages) expect(noticeOn(page), page).not.toBeNull();
  });

  it('takes only the latest answer when two look-ups cross', async () => {
    const answers = [];
    const call = () => new Promise((resolve) => answers.push(resolve));
    const notice = createStandinNotice({ root: document, call });
    const first = notice.check();
    const second = notice.check();
    answers[1](REAL);
    answers[0](STANDIN);
    await Promise.all([first, second]);
    expect(noticeOn('home')).toBeNull();
  });
});
