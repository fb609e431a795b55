import { afterEach, describe, expect, it, vi } from 'vitest';
import { buyLink, offerId, publishSale, shareText, urlencode } from '../src/main/sell-offer.js';
import { mountSelling, saleBox, sellSheet } from '../src/main/vending-box.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const callsOf = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd).map(([, args]) => args);
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><rect width="1" height="1"/></svg>';
const SHARE = {
  links: [
    { id: 'x', name: 'X', url: 'https://x.example/intent/tweet?text=a&url=b' },
    { id: 'threads', name: '스레드', url: 'https://threads.example/intent/post?text=a' },
  ],
  manual: [{ name: '인스타그램', why: '게시물에 링크를 넣을 수 없습니다. 저장한 QR 사진을 올리세요.' }],
};

// The program as the sell sheet sees it; every call is recorded. `base` is
// what public_base answers, `fail` the commands that refuse.
function program({ base = { base: 'http://192.168.0.10:8790', public: false, note: '' }, fail = {}, quote = { rvn: 40.5 }, ip = '192.168.0.10' } = {}) {
  let made = 0;
  return vi.fn(async (cmd) => {
    if (fail[cmd]) throw fail[cmd];
    switch (cmd) {
      case 'new_address':
        return `RSellOfferAddress${++made}`;
      case 'pending_sales':
        return { sales: [] };
      case 'quote_price':
        return quote;
      case 'now_ip':
        return ip;
      case 'shop_load':
        return { name: '봄 카페', currency: 'KRW' };
      case 'public_base':
        return base;
      case 'share_targets':
        return SHARE;
      case 'qr_svg':
        return SVG;
      default:
        return null;
    }
  });
}
const running = { startServer: async () => ({ ok: true, value: { running: true, port: 8790 } }), port: () => 8790, now: () => 1700000000 };
const entry = (over = {}) => ({ asset: 'BAKERY', qty: 5, price: 10, currency: 'RVN', address: 'RSellOfferAddress1', daily_cap: 50, id: 'BAKERY-10-1', image: null, ...over });

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the offer id and its link', () => {
  it.each([
    ['BAKERY', 1500, 1, 'BAKERY-1500-1'],
    ['SHOP/BREAD #1', 1499.5, 2, 'SHOPBREAD1-1500-2'],
    ['빵집.쿠폰_A', 0.4, 3, '._A-0-3'],
  ])('%s at %s, offer %s, is %s', (asset, price, n, id) => {
    expect(offerId(asset, price, n)).toBe(id);
  });

  it('percent-encodes as the program does', () => {
    expect(urlencode('a b&c')).toBe('a%20b%26c');
    expect(urlencode('~-._')).toBe('~-._');
    expect(urlencode('')).toBe('');
    expect(urlencode('빵')).toBe('%EB%B9%B5');
    expect(buyLink('http://192.168.0.10:8790', 'BAKERY-10-1')).toBe('http://192.168.0.10:8790/buy?id=BAKERY-10-1');
  });

  it.each([
    [{ qty: 1, asset: 'BAKERY', rvn: 12.5 }, 'BAKERY · 12.5 RVN'],
    [{ qty: 5, asset: 'BAKERY', rvn: 1250 }, '5 × BAKERY · 1,250 RVN'],
  ])('a post about %o says %s', (offer, text) => {
    expect(shareText(offer)).toBe(text);
  });
});

describe('publishing an offer', () => {
  it('publishes an RVN offer as the buy page reads it and answers its link', async () => {
    const call = program();
    const done = await publishSale(call, entry({ image: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG' }), running);
    expect(callsOf(call, 'quote_price')).toEqual([]);
    expect(callsOf(call, 'public_base')).toEqual([{ localIp: '192.168.0.10', port: 8790 }]);
    const offer = {
      asset: 'BAKERY',
      qty: 5,
      price: 10,
      currency: 'RVN',
      rvn: 10,
      symbol: '',
      shop: '봄 카페',
      image: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG',
      gateway: 'http://192.168.0.10:8790',
      daily_cap: 50,
    };
    expect(callsOf(call, 'publish_offer')).toEqual([{ id: 'BAKERY-10-1', offer }]);
    expect(done).toEqual({ ok: true, value: { id: 'BAKERY-10-1', link: 'http://192.168.0.10:8790/buy?id=BAKERY-10-1', public: false, offer } });
  });

  it('prices a won offer with its quote at the moment of publishing, and links through the tunnel', async () => {
    const call = program({ base: { base: 'https://shop.trycloudflare.example', public: true }, ip: '' });
    const done = await publishSale(call, entry({ price: 3000, currency: 'KRW', id: 'BAKERY-3000-1' }), running);
    expect(callsOf(call, 'quote_price')).toEqual([{ amount: 3000, currency: 'KRW', nowUnix: 1700000000 }]);
    // No shop-network address: the loopback address stands in.
    expect(callsOf(call, 'public_base')).toEqual([{ localIp: '127.0.0.1', port: 8790 }]);
    const [{ offer }] = callsOf(call, 'publish_offer');
    expect(offer).toMatchObject({ price: 3000, currency: 'KRW', rvn: 40.5, symbol: '₩', image: null, gateway: 'http://127.0.0.1:8790' });
    expect(done.value).toMatchObject({ link: 'https://shop.trycloudflare.example/buy?id=BAKERY-3000-1', public: true });
  });

  it.each([
    ['the quote failing', { fail: { quote_price: '시세를 받지 못했습니다' } }, running, 'RVN 가격을 정하지 못해 링크를 만들지 못했어요. 인터넷 연결을 확인하고 다시 해 주세요. (시세를 받지 못했습니다)'],
    ['a quote of nothing', { quote: { rvn: 0 } }, running, 'RVN 가격을 정하지 못해 링크를 만들지 못했어요. 인터넷 연결을 확인하고 다시 해 주세요.'],
    ['the phone server not starting', {}, { ...running, startServer: async () => ({ ok: false, error: '포트를 다른 프로그램이 쓰고 있습니다' }) }, '포트를 다른 프로그램이 쓰고 있습니다'],
    ['the phone server refusing the offer', { fail: { publish_offer: '잠금 실패' } }, running, '잠금 실패'],
  ])('says why with %s, and publishes nothing else', async (_, setup, deps, error) => {
    const call = program(setup);
    const done = await publishSale(call, entry({ price: 3000, currency: 'USD' }), deps);
    expect(done).toEqual({ ok: false, error });
    if (error !== '잠금 실패') expect(callsOf(call, 'publish_offer')).toEqual([]);
  });
});

describe('the sell sheet by link', () => {
  const BAKERY = { name: 'BAKERY', amount: 20, ipfs_hash: null };
  const published = (over = {}) => ({ id: 'BAKERY-10-1', link: 'http://192.168.0.10:8790/buy?id=BAKERY-10-1', public: false, offer: { asset: 'BAKERY', qty: 5, rvn: 50 }, ...over });

  function fill(values, options) {
    const done = sellSheet(BAKERY, options);
    const panel = document.querySelector('.sell-sheet');
    for (const [name, value] of Object.entries(values)) panel.querySelector(`[name="${name}"]`).value = value;
    panel.querySelector('form').requestSubmit();
    return { done, panel };
  }

  it('publishes the terms and shows the link with its QR, and copies it', async () => {
    const call = program();
    const publish = vi.fn(async () => ({ ok: true, value: published() }));
    const copy = vi.fn(async () => true);
    const { done, panel } = fill({ qty: '5', price: '10', currency: 'RVN', cap: '30' }, { publish, call, copy });
    await flush();
    expect(publish).toHaveBeenCalledWith({ qty: 5, price: 10, currency: 'RVN', cap: 30 });
    expect(panel.querySelector('.modal-title').textContent).toBe('손님에게 보낼 링크');
    expect(panel.querySelector('.sell-summary').textContent).toBe('5 × BAKERY · 50 RVN');
    expect(panel.querySelector('.sell-link').textContent).toBe('http://192.168.0.10:8790/buy?id=BAKERY-10-1');
    expect(callsOf(call, 'qr_svg')).toEqual([{ text: 'http://192.168.0.10:8790/buy?id=BAKERY-10-1' }]);
    expect(decodeURIComponent(panel.querySelector('.sell-qr-img').src.split(',')[1])).toBe(SVG);
    expect(panel.querySelector('.sell-wifi').textContent).toContain('이 링크는 같은 wifi 안에서만 열립니다.');
    expect(callsOf(call, 'share_targets')).toEqual([]);
    panel.querySelector('.sell-copy').click();
    await flush();
    expect(copy).toHaveBeenCalledWith('http://192.168.0.10:8790/buy?id=BAKERY-10-1');
    expect(panel.querySelector('.sell-copied').textContent).toBe('링크를 복사했습니다.');
    panel.querySelector('.sell-close').click();
    await expect(done).resolves.toEqual(published());
    expect(document.querySelector('.sell-sheet')).toBeNull();
  });

  it('a link through the outside connection gets the share buttons, and a refused one says why', async () => {
    const call = program({ fail: { open_share: '이 주소는 열 수 없습니다.' } });
    const publish = async () => ({ ok: true, value: published({ public: true, link: 'https://shop.trycloudflare.example/buy?id=BAKERY-10-1' }) });
    const { panel } = fill({ qty: '5', price: '10' }, { publish, call });
    await flush();
    expect(callsOf(call, 'share_targets')).toEqual([{ text: '5 × BAKERY · 50 RVN', url: 'https://shop.trycloudflare.example/buy?id=BAKERY-10-1' }]);
    expect([...panel.querySelectorAll('.share-btn')].map((b) => b.textContent)).toEqual(['X', '스레드']);
    expect(panel.querySelector('.sell-share-manual li').textContent).toBe('인스타그램 — 게시물에 링크를 넣을 수 없습니다. 저장한 QR 사진을 올리세요.');
    expect(panel.querySelector('.sell-wifi')).toBeNull();
    panel.querySelector('[data-share="threads"]').click();
    await flush();
    expect(callsOf(call, 'open_share')).toEqual([{ url: 'https://threads.example/intent/post?text=a' }]);
    const said = panel.querySelector('.sell-share-failed');
    expect(said.hidden).toBe(false);
    expect(said.textContent).toBe('열지 못했습니다 — 이 주소는 열 수 없습니다.');
  });

  it('keeps the terms and says why when publishing fails, and takes a second try', async () => {
    const publish = vi
      .fn()
      .mockResolvedValueOnce({ ok: false, error: 'RVN 가격을 정하지 못해 링크를 만들지 못했어요. 인터넷 연결을 확인하고 다시 해 주세요.' })
      .mockResolvedValueOnce({ ok: true, value: published() });
    const { panel } = fill({ qty: '5', price: '3000', currency: 'KRW' }, { publish, call: program() });
    await flush();
    expect(panel.querySelector('.sell-problem').textContent).toBe('RVN 가격을 정하지 못해 링크를 만들지 못했어요. 인터넷 연결을 확인하고 다시 해 주세요.');
    expect(panel.querySelector('[name="price"]').value).toBe('3000');
    expect(panel.querySelector('button[type="submit"]').disabled).toBe(false);
    panel.querySelector('form').requestSubmit();
    await flush();
    expect(publish).toHaveBeenCalledTimes(2);
    expect(panel.querySelector('.sell-link')).not.toBeNull();
  });

  it('closed while publishing, it stays closed when the answer comes', async () => {
    let answer;
    const publish = vi.fn(() => new Promise((done) => (answer = done)));
    const call = program();
    const { done, panel } = fill({ qty: '5', price: '10' }, { publish, call });
    await flush();
    expect(panel.querySelector('button[type="submit"]').disabled).toBe(true);
    expect(panel.querySelector('button[type="submit"]').textContent).toBe('링크를 만드는 중…');
    panel.querySelector('.ghost-btn').click();
    await expect(done).resolves.toBeNull();
    answer({ ok: true, value: published() });
    await flush();
    expect(document.querySelector('.sell-sheet')).toBeNull();
    // No link step is drawn for a sheet that is gone.
    expect(callsOf(call, 'qr_svg')).toEqual([]);
  });

  it.each([['0'], ['-3'], ['x']])('refuses a daily limit of %s', async (cap) => {
    const publish = vi.fn();
    const { panel } = fill({ qty: '5', price: '10', cap }, { publish, call: program() });
    await flush();
    expect(panel.querySelector('.sell-problem').textContent).toBe('하루 최대는 0보다 큰 수로 넣어 주세요.');
    expect(publish).not.toHaveBeenCalled();
  });

  it('the outside-connection button closes the sheet and opens the settings', async () => {
    const openOutside = vi.fn();
    const { done, panel } = fill({ qty: '5', price: '10' }, { publish: async () => ({ ok: true, value: published() }), call: program(), openOutside });
    await flush();
    panel.querySelector('.sell-outside').click();
    await expect(done).resolves.toEqual(published());
    expect(openOutside).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.sell-sheet')).toBeNull();
  });
});

describe('the sale box sells by link', () => {
  const BAKERY = { name: 'BAKERY', amount: 100, ipfs_hash: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG' };

  it('lists the offer under its id with the daily limit, publishes it and shows its link', async () => {
    const call = program();
    const box = saleBox({ call, publishing: running });
    await box.sell(BAKERY, { qty: 5, price: 10, currency: 'RVN' });
    const second = await box.sell(BAKERY, { qty: 2, price: 10, currency: 'RVN', cap: 7 });
    expect(second.value.id).toBe('BAKERY-10-2');
    expect(callsOf(call, 'publish_offer').map((p) => [p.id, p.offer.daily_cap, p.offer.image])).toEqual([
      ['BAKERY-10-1', 50, BAKERY.ipfs_hash],
      ['BAKERY-10-2', 7, BAKERY.ipfs_hash],
    ]);
    // The payments are still asked for by the sale terms alone.
    expect(callsOf(call, 'pending_sales').at(-1).offers.at(-1)).toEqual({ asset: 'BAKERY', qty: 2, price: 10, currency: 'RVN', address: 'RSellOfferAddress2', daily_cap: 7 });
    const rows = [...box.card.querySelectorAll('.sale-offer')].map((li) => [li.dataset.offer, li.querySelector('.sale-link-text').textContent, li.querySelector('.sale-link-btn').textContent]);
    expect(rows).toEqual([
      ['BAKERY-10-1', 'http://192.168.0.10:8790/buy?id=BAKERY-10-1', '링크·QR 보기'],
      ['BAKERY-10-2', 'http://192.168.0.10:8790/buy?id=BAKERY-10-2', '링크·QR 보기'],
    ]);
  });

  it('an offer whose publishing failed keeps its address and can be published from the box', async () => {
    let quoting = false;
    const base = program();
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'quote_price' && !quoting) throw '시세를 받지 못했습니다';
      return base(cmd, args);
    });
    const box = saleBox({ call, publishing: running });
    document.body.append(box.card);
    const failed = await box.sell(BAKERY, { qty: 1, price: 5000, currency: 'KRW' });
    expect(failed.ok).toBe(false);
    expect(box.offers.map((o) => o.address)).toEqual(['RSellOfferAddress1']);
    const button = box.card.querySelector('.sale-link-btn');
    expect(button.textContent).toBe('링크 만들기');
    quoting = true;
    button.click();
    await flush();
    expect(callsOf(call, 'publish_offer').map((p) => p.id)).toEqual(['BAKERY-5000-1']);
    const dialog = [...document.querySelectorAll('.sell-sheet')].at(-1);
    expect(dialog.querySelector('.sell-link').textContent).toBe('http://192.168.0.10:8790/buy?id=BAKERY-5000-1');
    expect(box.card.querySelector('.sale-link-btn').textContent).toBe('링크·QR 보기');
  });
});

describe('selling from the assets page', () => {
  it('the sheet of a sellable asset lists, publishes and links its offer', async () => {
    document.body.innerHTML = '<section id="page-assets"><div data-slot="selling"></div></section>';
    const base = program();
    const call = vi.fn(async (cmd, args) => (cmd === 'sellable_assets' ? { assets: [{ name: 'BAKERY', amount: 100, ipfs_hash: null }] } : base(cmd, args)));
    const view = mountSelling({ root: document, call, publishing: running });
    await view.load();
    document.querySelector('[data-asset="BAKERY"] .sell-btn').click();
    await flush();
    const sheet = document.querySelector('.sell-sheet');
    sheet.querySelector('[name="qty"]').value = '3';
    sheet.querySelector('[name="price"]').value = '12';
    sheet.querySelector('form').requestSubmit();
    await flush();
    expect(callsOf(call, 'new_address')).toEqual([{ label: 'sell:BAKERY' }]);
    expect(callsOf(call, 'publish_offer').map((p) => p.id)).toEqual(['BAKERY-12-1']);
    expect(sheet.querySelector('.sell-link').textContent).toBe('http://192.168.0.10:8790/buy?id=BAKERY-12-1');
    expect(document.querySelector('[data-card="sale-box"]').hidden).toBe(false);
  });
});
