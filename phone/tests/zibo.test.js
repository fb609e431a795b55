// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { installZibo } from '../src/shared/lib/zibo.js';
import { PAYLOAD, json, page } from './shared-window.js';

// A busy machine may be slow; nothing here waits on a clock of its own.
vi.setConfig({ testTimeout: 120_000 });

const SLEEPING = ['지보가 자고 있어요', '지보는 가게 컴퓨터의 열쇠로 깨어납니다.', '가게 컴퓨터 → Sablewick Desktop → 설정 → AI', '거기서 한 번만 넣으면 이 폰에서도 깨어납니다.'];

async function zibo(answer) {
  const fetch = vi.fn(answer);
  const { win, doc } = await page('<div id="owner" hidden>old</div><div id="guest"></div>', { fetch });
  return { win, doc, fetch, api: installZibo(win) };
}

describe('status', () => {
  it('asks once per page, without cache, and draws when awake', async () => {
    const { doc, fetch, api } = await zibo(async () => json({ awake: true }));
    const draw = vi.fn();
    expect(await api.mount(doc.querySelector('#owner'), 'owner', draw)).toBe(true);
    await api.status();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch).toHaveBeenCalledWith('/api/ai-status', { cache: 'no-store' });
    expect(draw).toHaveBeenCalledWith(doc.querySelector('#owner'));
    expect(doc.querySelector('#owner').hidden).toBe(false);
  });

  const asleep = [
    ['a failed request', async () => { throw new TypeError('offline'); }],
    ['a not-ready answer', async () => json({ error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' }, 503)],
    ['an answer that is not JSON', async () => new Response('<html>', { status: 200 })],
    ['awake as text', async () => json({ awake: 'true' })],
    ['awake false', async () => json({ awake: false })],
  ];
  for (const [what, answer] of asleep) {
    it(`counts ${what} as asleep`, async () => {
      const { doc, api } = await zibo(answer);
      const draw = vi.fn();
      expect((await api.status()).awake).toBe(false);
      await api.mount(doc.querySelector('#owner'), 'owner', draw);
      await api.mount(doc.querySelector('#guest'), 'guest', draw);
      expect(draw).not.toHaveBeenCalled();
      const owner = doc.querySelector('#owner');
      expect(owner.hidden).toBe(false);
      expect([...owner.querySelectorAll('p, b')].filter((e) => e.tagName === 'B' || !e.querySelector('b')).map((e) => e.textContent)).toEqual(SLEEPING);
      expect(owner.querySelector('b').textContent).toBe('가게 컴퓨터 → Sablewick Desktop → 설정 → AI');
      expect(owner.querySelector('img').getAttribute('src')).toBe('/vezav-sleep.webp');
      expect(doc.querySelector('#guest').hidden).toBe(true);
    });
  }
});

describe('sleepingBox', () => {
  it('passes every line through the translation given, as text', async () => {
    const { api } = await zibo(async () => json({ awake: false }));
    const box = api.sleepingBox((text) => `${PAYLOAD}${text}`);
    expect(box.querySelectorAll('script, img[onerror]').length).toBe(0);
    expect(box.textContent).toContain(`${PAYLOAD}지보가 자고 있어요`);
    expect(api.FACE_SLEEP).toBe('/vezav-sleep.webp');
    expect(api.FACE_HELLO).toBe('/vezav-hello.webp');
  });
});
