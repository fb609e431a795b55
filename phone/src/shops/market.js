// The market tab: second-hand listings (NIP-99, kind 30402) read from the
// public relays, without the deleted and the sold ones.

import { h } from '../wallet/ui.js';
import { haversine } from './directory.js';

const tag = (e, name) => e.tags.find((t) => t[0] === name)?.[1];

// Listings left after the author's own deletions and the sold ones, and only
// those meant for Ravencoin, newest first.
export function liveListings(listings, deletions) {
  const gone = (l) => deletions.some((d) => d.pubkey === l.pubkey && d.created_at >= l.created_at && d.tags.some((t) =>
    (t[0] === 'e' && t[1] === l.id) || (t[0] === 'a' && t[1] === `30402:${l.pubkey}:${tag(l, 'd')}`)));
  return listings
    .filter((l) => l.kind === 30402 && !gone(l) && tag(l, 'status') !== 'sold')
    .filter((l) => {
      const price = l.tags.find((t) => t[0] === 'price');
      const cur = String(price?.[2] ?? '').toLowerCase();
      const topic = l.tags.some((t) => t[0] === 't' && ['rvn', 'ravencoin', 'zulto'].includes(String(t[1]).toLowerCase()));
      return cur.includes('rvn') || cur.includes('vezav') || topic;
    })
    .sort((a, b) => b.created_at - a.created_at);
}

const B32 = '0123456789bcdefghjkmnpqrstuvwxyz';
export function geohashCentre(hash) {
  let lat = [-90, 90];
  let lon = [-180, 180];
  let even = true;
  for (const ch of String(hash).toLowerCase()) {
    const v = B32.indexOf(ch);
    if (v < 0) return null;
    for (let bit = 4; bit >= 0; bit--) {
      const r = even ? lon : lat;
      const mid = (r[0] + r[1]) / 2;
      if ((v >> bit) & 1) r[0] = mid;
      else r[1] = mid;
      even = !even;
    }
  }
  return { lat: (lat[0] + lat[1]) / 2, lon: (lon[0] + lon[1]) / 2 };
}

export function geohashOf(lat, lon, length = 6) {
  let la = [-90, 90];
  let lo = [-180, 180];
  let even = true;
  let out = '';
  let bits = 0;
  let v = 0;
  while (out.length < length) {
    const r = even ? lo : la;
    const x = even ? lon : lat;
    const mid = (r[0] + r[1]) / 2;
    v <<= 1;
    if (x >= mid) { v |= 1; r[0] = mid; } else r[1] = mid;
    even = !even;
    if (++bits === 5) { out += B32[v]; bits = 0; v = 0; }
  }
  return out;
}

// Ways to reach the seller: a private message in the wallet, and a call when
// the seller published a number.
function contact(l) {
  const phone = String(tag(l, 'phone') ?? '').replace(/[^\d+]/g, '');
  return h('div', { class: 'contact' },
    /^[0-9a-f]{64}$/.test(l.pubkey) ? h('a', { href: '/wallet#talk?to=' + l.pubkey, text: '문의하기' }) : null,
    phone.replace(/\D/g, '').length >= 8 ? h('a', { href: 'tel:' + phone, text: '전화' }) : null);
}

export function createMarket({ root, query, storage, position }) {
  let items = [];
  let shown = 30;
  const search = h('input', { type: 'search', placeholder: '찾을 물건' });
  const listEl = h('div', { class: 'listings' });
  const more = h('button', { text: '30개 더 보기', hidden: true, on: { click: () => { shown += 30; draw(); } } });
  const favs = () => { try { return new Set(JSON.parse(storage.getItem('zulto-fav') ?? '[]')); } catch { return new Set(); } };

  function draw() {
    const q = search.value.trim().toLowerCase();
    const hits = items.filter((l) => !q || [tag(l, 'title'), l.content, tag(l, 'location')].some((t) => String(t ?? '').toLowerCase().includes(q)));
    const fav = favs();
    listEl.replaceChildren(...hits.slice(0, shown).map((l) => {
      const price = l.tags.find((t) => t[0] === 'price') ?? [];
      const star = h('button', { class: 'fav', text: fav.has(l.id) ? '★' : '☆', on: { click: () => {
        const f = favs();
        if (f.has(l.id)) f.delete(l.id); else f.add(l.id);
        storage.setItem('zulto-fav', JSON.stringify([...f]));
        draw();
      } } });
      return h('article', { class: 'listing', translate: 'no' },
        h('b', { text: tag(l, 'title') ?? '' }),
        h('p', { class: 'price', text: `${price[1] ?? ''} ${price[2] ?? ''}` }),
        h('p', { text: [...String(l.content)].slice(0, 300).join('') }),
        tag(l, 'location') ? h('p', { class: 'where', text: tag(l, 'location') }) : null,
        contact(l),
        star);
    }));
    more.hidden = hits.length <= shown;
  }
  search.addEventListener('input', draw);
  root.replaceChildren(
    search, listEl, more,
    h('a', { href: '/wallet#sell', text: '내 물건 올리기 · 지우기' }));

  async function load() {
    const [listings, deletions] = await Promise.all([
      query({ kinds: [30402], limit: 200 }, 8000),
      query({ kinds: [5], limit: 500 }, 8000),
    ]);
    items = liveListings(listings, deletions);
    const pos = await position().catch(() => null);
    if (pos) {
      const d = (l) => { const c = geohashCentre(tag(l, 'g') ?? ''); return c && tag(l, 'g') ? haversine(pos.lat, pos.lon, c.lat, c.lon) : Infinity; };
      items = items.map((l, i) => ({ l, i, d: d(l) })).sort((a, b) => a.d - b.d || a.i - b.i).map((x) => x.l);
    }
    draw();
  }
  return { load, items: () => items };
}
