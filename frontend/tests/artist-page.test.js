import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountArtist, publishedNotes, withScheme } from '../src/main/artist-page.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const PUB = 'ab'.repeat(32);

function page(answers) {
  document.body.innerHTML = '<section id="page-artist"><div data-slot="artist"></div></section>';
  const call = vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    return typeof a === 'function' ? a(args) : a;
  });
  return { view: mountArtist({ root: document, call }), call };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the artist page', () => {
  it.each([
    ['example.com/me', 'https://example.com/me'],
    ['  https://example.com ', 'https://example.com'],
    ['HTTPS://Example.com', 'HTTPS://Example.com'],
    ['', ''],
  ])('sends the website %j as %j', (typed, sent) => {
    expect(withScheme(typed)).toBe(sent);
  });

  it('fills the fields from the published profile and shows the seal', async () => {
    const { view, call } = page({
      artist_profile_get: { pubkey: PUB, name: '가게 주인', about: '안녕', picture: 'https://p/x.png', website: '' },
      artist_check: { ok: true, mine: PUB, chain: PUB, why: '' },
    });
    await view.load();
    expect(call).toHaveBeenCalledWith('artist_check', { asset: 'ZULTO' });
    expect(document.getElementById('artist-name').value).toBe('가게 주인');
    expect(document.getElementById('artist-picture').value).toBe('https://p/x.png');
    expect(document.querySelector('.artist-seal').textContent).toBe('ZULTO 주인이 올린 소개입니다');
    expect(document.querySelector('.artist-todo').textContent).toBe('');
  });

  it('lists the to-do while no name is published and shows why the seal is missing', async () => {
    const { view } = page({
      artist_profile_get: { pubkey: PUB, name: '', about: '', picture: '', website: '' },
      artist_check: { ok: false, mine: PUB, chain: '', why: '이 자산에는 아직 프로필이 안 붙어 있습니다.' },
    });
    await view.load();
    expect(document.querySelector('.artist-todo').textContent).toBe('손님에게 보일 얼굴을 아직 안 올렸습니다');
    expect(document.querySelector('.artist-seal').textContent).toBe('이 자산에는 아직 프로필이 안 붙어 있습니다.');
  });

  it('publishes with the scheme put in front and says how many relays took it', async () => {
    const { view, call } = page({
      artist_profile_get: { pubkey: PUB, name: '', about: '', picture: '', website: '' },
      artist_check: { ok: false, mine: PUB, chain: '', why: '' },
      artist_profile_set: { event: {}, ok: ['ws://a', 'wss://b'], failed: [{ relay: 'wss://c', why: '답이 없습니다' }] },
    });
    await view.load();
    document.getElementById('artist-name').value = '새 이름';
    document.getElementById('artist-website').value = 'example.com';
    document.getElementById('artist-save').click();
    await flush();
    expect(call).toHaveBeenCalledWith('artist_profile_set', { name: '새 이름', about: '', picture: '', website: 'https://example.com' });
    expect(document.querySelector('.artist-status').textContent).toBe('올렸습니다. 손님이 이 얼굴·이름으로 봅니다.3곳 중 2곳이 받았습니다.');
    expect(document.querySelector('.artist-todo').textContent).toBe('');
  });

  it('tells the owner customers see the asset name when the name is left empty', () => {
    expect(publishedNotes({ ok: ['a'], failed: [] }, '  ')).toEqual(['이름을 비웠습니다. 손님은 자산 이름으로 봅니다.']);
  });

  it('shows a refusal as it came', async () => {
    const { view } = page({
      artist_profile_get: { pubkey: PUB, name: 'a', about: '', picture: '', website: '' },
      artist_check: { ok: false, mine: PUB, chain: '', why: '' },
      artist_profile_set: () => Promise.reject('링크는 https:// 로 시작해야 합니다.'),
    });
    await view.load();
    document.getElementById('artist-website').value = 'http://x';
    document.getElementById('artist-save').click();
    await flush();
    expect(document.querySelector('.artist-status').textContent).toBe('링크는 https:// 로 시작해야 합니다.');
  });
});
