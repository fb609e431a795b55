// The directory page's own script: the shop list, its search, nearest-first,
// the cards with their age and live state, the details sheet and directions.
// Everything a shop wrote about itself goes in as text.

import { h, getJson } from '../wallet/ui.js';
import {
  ageLabel, byDistance, distanceLabel, fillMapLink, filterShops, hasCoords, iconSource, liveButton, MAP_APPS,
  orderAddress, shopLabel, shopName, warningTag,
} from './directory.js';

const CID_V0 = /^Qm[1-9A-HJ-NP-Za-km-z]{44}$/;

export function createDirectory(env = {}) {
  const win = env.window ?? window;
  const doc = win.document;
  const fetchFn = env.fetch ?? ((...a) => win.fetch(...a));
  const now = env.now ?? (() => Math.floor(Date.now() / 1000));
  const live = env.live ?? ((asset, key) => (win.rvnLiveShopAddress ? win.rvnLiveShopAddress(asset, key) : Promise.resolve(null)));
  const storage = env.storage ?? win.localStorage;

  const list = doc.getElementById('shop-list');
  const count = doc.getElementById('shop-count');
  const search = doc.getElementById('shop-search');
  const near = doc.getElementById('shop-near');
  const note = doc.getElementById('shop-note');
  const sheet = doc.getElementById('sheet');

  let shops = [];
  const ages = new Map();
  const lives = new Map();

  async function load() {
    const r = await getJson(fetchFn, '/api/chain/shops');
    if (!r.ok || !Array.isArray(r.body?.shops)) {
      count.textContent = '';
      list.replaceChildren(
        h('p', { class: 'fail', text: r.notReady ? '준비 중' : '가게 목록을 불러오지 못했습니다.' }),
        h('p', { text: '잠시 뒤에 다시 열어 주세요.' }));
      return;
    }
    shops = r.body.shops.filter((s) => s && typeof s.asset === 'string');
    count.textContent = `${shops.length}곳`;
    draw();
  }

  function draw(ordered) {
    const shown = filterShops(ordered ?? shops, search.value);
    if (!shops.length) {
      list.replaceChildren(h('div', { class: 'empty' },
        h('img', { src: '/vezav-hello.webp', alt: '' }),
        h('p', { text: '이 동네의 첫 가게를 찾고 있습니다' }),
        h('p', { text: '가게 앱을 켜고 공개 장부에 이름을 올리면 첫 가게가 됩니다.' })));
      return;
    }
    if (!shown.length) {
      list.replaceChildren(h('div', { class: 'empty' }, h('img', { src: '/vezav-wait.webp', alt: '' }), h('p', { text: '찾는 가게가 없습니다' })));
      return;
    }
    list.replaceChildren(...shown.map(card));
  }

  function picture(shop) {
    const src = iconSource(shop.icon);
    return src ? h('img', { class: 'pic', src, alt: '' }) : h('div', { class: 'pic placeholder' });
  }

  function card(shop) {
    const name = h('b', { class: 'name', translate: 'no', text: shopName(shop) });
    const about = h('p', { class: 'about', translate: 'no', text: shop.description || shop.location || shopLabel(shop.asset) });
    const tags = h('div', { class: 'tags' });
    if (shop.distance !== undefined) tags.append(h('span', { text: distanceLabel(shop.distance) }));
    const age = h('span', { class: 'age' });
    tags.append(age);
    if (shop.menu_count > 0) tags.append(h('span', { text: `메뉴 ${shop.menu_count}가지` }));
    const warn = warningTag(shop);
    if (warn) tags.append(h('span', { class: 'warn', text: warn }));
    let pic = picture(shop);
    const actions = h('div', { class: 'actions' });
    const fixed = orderAddress(shop.order_url);
    let place = null;
    if (fixed) actions.append(orderLink(fixed, '주문하러 가기'));
    else if (shop.nostr_pubkey) {
      place = h('span', { class: 'live', text: '지금 여는지 확인 중…' });
      actions.append(place);
    }
    if (hasCoords(shop)) actions.append(h('button', { text: '길찾기', on: { click: (e) => { e.stopPropagation(); directions(shop); } } }));
    const el = h('article', { class: 'card', on: { click: (e) => { if (!e.target.closest('a,button')) details(shop); } } },
      pic, h('div', { class: 'body' }, name, about, tags, actions));

    fillAge(shop, age);
    if (place) {
      fillLive(shop).then((ans) => {
        const btn = liveButton(ans, now());
        if (!btn) { place.remove(); return; }
        // The announcement carries the shop's current public profile inside it.
        const inner = ans.profile?.profile;
        const p = inner && typeof inner === 'object' ? inner : {};
        if (name.textContent === shopLabel(shop.asset) && typeof p.title === 'string' && p.title) name.textContent = p.title;
        const text = p.description || p.location;
        if (typeof text === 'string' && text) about.textContent = text;
        const src = iconSource(p.icon);
        if (src) {
          // Swap only once the new picture has loaded, so a dead address
          // never replaces a working one.
          const img = new win.Image();
          img.onload = () => { const next = h('img', { class: 'pic', src, alt: '' }); pic.replaceWith(next); pic = next; };
          img.src = src;
        }
        place.replaceWith(orderLink(btn.url, btn.text));
      });
    }
    return el;
  }

  function orderLink(url, text) {
    return h('a', { class: 'order', href: url, target: '_blank', rel: 'noopener noreferrer', text });
  }

  async function fillAge(shop, el) {
    if (!ages.has(shop.asset)) {
      ages.set(shop.asset, getJson(fetchFn, '/api/shop-history?a=' + encodeURIComponent(shop.asset)).then((r) => (r.ok && Number.isFinite(r.body?.since) ? r.body.since : null)));
    }
    const since = await ages.get(shop.asset);
    if (since === null) el.remove();
    else el.textContent = ageLabel(since, now());
  }

  function fillLive(shop) {
    // One look per shop and page: typing in the search redraws the cards
    // but does not ask the relays again.
    if (!lives.has(shop.asset)) lives.set(shop.asset, Promise.resolve().then(() => live(shop.asset, shop.nostr_pubkey)).catch(() => null));
    return lives.get(shop.asset);
  }

  function openSheet(...content) {
    sheet.replaceChildren(h('div', { class: 'card' }, ...content, h('button', { text: '닫기', on: { click: closeSheet } })));
    sheet.hidden = false;
  }
  function closeSheet() {
    sheet.hidden = true;
    sheet.replaceChildren();
  }
  sheet.addEventListener('click', (e) => { if (e.target === sheet) closeSheet(); });

  async function details(shop) {
    const rows = [['이름', shopName(shop)], ['주소', shop.location]];
    const body = [h('h2', { translate: 'no', text: shopName(shop) })];
    if (shop.description) body.push(h('p', { translate: 'no', text: shop.description }));
    const dl = h('dl');
    for (const [k, v] of rows) if (v) dl.append(h('dt', { text: k }), h('dd', { translate: 'no', text: v }));
    if (shop.phone) {
      const digits = String(shop.phone).replace(/[^\d+]/g, '');
      dl.append(h('dt', { text: '전화' }), h('dd', {}, h('a', { href: 'tel:' + digits, text: shop.phone })));
    }
    dl.append(h('dt', { text: '공개 장부 이름' }), h('dd', { translate: 'no', text: shop.asset }));
    if (shop.distance !== undefined) dl.append(h('dt', { text: '거리' }), h('dd', { text: distanceLabel(shop.distance) }));
    body.push(dl);
    if (shop.offline) body.push(h('p', { class: 'warn', text: '가게 컴퓨터가 꺼져 있어 정보를 읽지 못했을 수 있습니다.' }));
    const actions = h('div', { class: 'actions' });
    const fixed = orderAddress(shop.order_url);
    const btn = fixed ? { url: fixed, text: '주문하러 가기' } : shop.nostr_pubkey ? liveButton(await fillLive(shop), now()) : null;
    if (btn) actions.append(orderLink(btn.url, btn.text));
    if (hasCoords(shop)) actions.append(h('button', { text: '길찾기', on: { click: () => directions(shop) } }));
    if (typeof shop.menu_cid === 'string' && CID_V0.test(shop.menu_cid)) {
      actions.append(h('a', { href: '/ipfs/' + shop.menu_cid, target: '_blank', rel: 'noopener noreferrer', text: '메뉴 보기' }));
    }
    if (!btn) actions.append(h('p', { text: '지금은 주문을 못 받습니다 — 가게 컴퓨터가 꺼져 있습니다. 전화나 길찾기는 위에 있습니다.' }));
    body.push(actions);
    openSheet(...body);
  }

  async function directions(shop) {
    const spot = { lat: Number(shop.lat), lon: Number(shop.lon), label: shopName(shop) };
    const r = await getJson(fetchFn, `/api/directions?lat=${spot.lat}&lon=${spot.lon}&label=${encodeURIComponent(spot.label)}`);
    const apps = Array.isArray(r.body) && r.ok ? r.body : MAP_APPS.map((a) => ({ ...a, app: fillMapLink(a.app, spot), web: fillMapLink(a.web, spot) }));
    const go = (a) => {
      const started = Date.now();
      win.location.href = a.app;
      win.setTimeout(() => {
        if (doc.visibilityState === 'visible' && Date.now() - started < 1600 && /^https?:/.test(a.web)) win.location.href = a.web;
      }, 900);
    };
    const remembered = apps.find((a) => a.id === storage.getItem('zulto-map-app'));
    if (remembered) return go(remembered);
    const keep = h('input', { type: 'checkbox', checked: true });
    openSheet(
      h('h2', { text: '어느 지도로 안내할까요' }),
      apps.map((a) => h('button', { class: 'map', on: { click: () => { if (keep.checked) storage.setItem('zulto-map-app', a.id); closeSheet(); go(a); } } },
        a.name, a.note ? h('small', { text: ' ' + a.note }) : null)),
      h('label', {}, keep, '다음부터 이 앱으로'),
      h('button', { text: '취소', on: { click: closeSheet } }));
  }

  search.addEventListener('input', () => draw(currentOrder));
  let currentOrder = null;
  near.addEventListener('click', () => {
    const geo = win.navigator.geolocation;
    if (!geo) { note.textContent = '이 브라우저는 위치를 지원하지 않습니다.'; return; }
    if (!win.isSecureContext) {
      note.textContent = '브라우저는 http 주소에서 위치를 알려 주지 않습니다. 가게가 바깥 주소를 켜야 가까운 순으로 볼 수 있습니다.';
      return;
    }
    geo.getCurrentPosition(
      (pos) => { note.textContent = ''; currentOrder = byDistance(shops, pos.coords.latitude, pos.coords.longitude); draw(currentOrder); },
      () => { note.textContent = '위치를 받지 못했습니다.'; },
      { timeout: 10000 });
  });

  return { load, draw, shops: () => shops };
}
