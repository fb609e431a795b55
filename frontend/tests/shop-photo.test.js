import { afterEach, describe, expect, it, vi } from 'vitest';
import { cidOf, pictureType, shopPhotoCard } from '../src/main/shop-photo.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const V0 = 'QmcstySQGye2Jy55TVPAScJrgUbBctF2EhrnwN56XhGG5y';
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

describe('the shop photo', () => {
  it('takes content identifiers only', () => {
    expect([cidOf(` ${V0} `), cidOf('bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi'), cidOf('QmTooShort'), cidOf('javascript:alert(1)'), cidOf(null)]).toEqual([
      V0,
      'bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi',
      '',
      '',
      '',
    ]);
  });

  it('tells a picture by its first bytes, not its name', () => {
    expect([pictureType(PNG), pictureType([0xff, 0xd8, 0xff, 0xe0]), pictureType([0x47, 0x49, 0x46, 0x38]), pictureType([0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50]), pictureType([0x3c, 0x73, 0x76, 0x67]), pictureType([])]).toEqual([
      'image/png',
      'image/jpeg',
      'image/gif',
      'image/webp',
      '',
      '',
    ]);
  });

  it('puts a dropped photo on IPFS, fills the field, and saves it into the shop settings it read afresh', async () => {
    let shop = { name: '별빛 카페', icon: null, menu: [{ name: '라떼', price: 4500 }, { name: '쿠키', price: 1500, stock: 7 }] };
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'shop_load') return structuredClone(shop);
      if (cmd === 'ipfs_add_dropped') return { cid: V0, name: 'front.png', size: 8 };
      if (cmd === 'creator_cid_read') return { size: 8, data: Buffer.from(PNG).toString('base64') };
      if (cmd === 'shop_save') return void (shop = args.shop);
      throw new Error(cmd);
    });
    const photo = shopPhotoCard({ call });
    document.body.append(photo.card);
    await photo.load();
    expect(await photo.takeDropped('/u/front.png')).toBe(null);
    expect(call).toHaveBeenCalledWith('ipfs_add_dropped', { path: '/u/front.png' });
    expect(photo.field.value).toBe(V0);
    expect(shop.icon).toBe(null);
    await new Promise((r) => setTimeout(r, 0));
    expect(photo.card.querySelector('.shop-photo-img').getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    photo.card.querySelector('#shop-photo-save').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(shop).toEqual({ name: '별빛 카페', icon: V0, menu: [{ name: '라떼', price: 4500 }, { name: '쿠키', price: 1500, stock: 7, stock_seen: 7 }] });
  });

  it('refuses to save a field that holds no identifier', async () => {
    const call = vi.fn(async () => ({}));
    const photo = shopPhotoCard({ call });
    photo.field.value = 'https://example.com/a.png';
    photo.card.querySelector('#shop-photo-save').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(call.mock.calls.some(([cmd]) => cmd === 'shop_save')).toBe(false);
    expect(photo.card.querySelector('.setting-note').classList.contains('error')).toBe(true);
  });
});
