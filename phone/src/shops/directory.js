// The shop directory's rules, apart from the page that draws them.

export const STALE_SECONDS = 50 * 60;
export const FRESH_SECONDS = 5 * 60;
const EARTH_M = 6_371_000;

export function shopLabel(asset) {
  return String(asset ?? '').replace(/^(SW\.S\.|SHOP\.)/, '');
}

export function shopName(shop) {
  return shop.title || shopLabel(shop.asset);
}

// Asset or name containing the typed text, ignoring case.
export function filterShops(shops, typed) {
  const q = String(typed ?? '').trim().toLowerCase();
  if (!q) return shops;
  return shops.filter((s) => String(s.asset ?? '').toLowerCase().includes(q) || String(s.title ?? '').toLowerCase().includes(q));
}

const DATA_IMAGE = /^data:image\/(png|jpeg|gif|webp|avif);base64,[A-Za-z0-9+/]+=*$/;
const CID_V0 = /^Qm[1-9A-HJ-NP-Za-km-z]{44}(\/[^/?#\s]{1,40})?$/;

// A shop picture only from places that cannot run code: https, a raster data
// address, or an IPFS hash through the phone server. Anything else is null.
export function iconSource(icon) {
  if (typeof icon !== 'string') return null;
  if (CID_V0.test(icon)) return '/ipfs/' + icon;
  if (DATA_IMAGE.test(icon)) return icon;
  try {
    const u = new URL(icon);
    if (u.protocol === 'https:') return u.href;
  } catch {
    // not an address
  }
  return null;
}

export function ageLabel(since, now) {
  const days = Math.floor((now - since) / 86400);
  if (days < 1) return '오늘 생김';
  if (days < 30) return `${days}일째`;
  if (days < 365) return `${Math.floor(days / 30)}개월째`;
  const years = Math.floor(days / 365);
  const months = Math.floor((days - years * 365) / 30);
  return months ? `${years}년 ${months}개월째` : `${years}년째`;
}

export function haversine(lat1, lon1, lat2, lon2) {
  const rad = (d) => (d * Math.PI) / 180;
  const a = Math.sin(rad(lat2 - lat1) / 2) ** 2 + Math.cos(rad(lat1)) * Math.cos(rad(lat2)) * Math.sin(rad(lon2 - lon1) / 2) ** 2;
  return 2 * EARTH_M * Math.asin(Math.min(1, Math.sqrt(a)));
}

export function distanceLabel(m) {
  if (m < 1000) return `직선 ${Math.round(m / 10) * 10}m`;
  return `직선 ${(m / 1000).toFixed(1)}km`;
}

const hasCoords = (s) => Number.isFinite(Number(s.lat)) && Number.isFinite(Number(s.lon)) && s.lat !== '' && s.lat !== null && s.lon !== '' && s.lon !== null;

// Nearest first; shops without coordinates keep their order at the end.
export function byDistance(shops, lat, lon) {
  const withD = shops.map((s, i) => ({ s, i, d: hasCoords(s) ? haversine(lat, lon, Number(s.lat), Number(s.lon)) : Infinity }));
  withD.sort((a, b) => a.d - b.d || a.i - b.i);
  return withD.map(({ s, d }) => ({ ...s, distance: Number.isFinite(d) ? d : undefined }));
}

export { hasCoords };

export function warningTag(shop) {
  if (shop.offline) return '정보를 못 읽었습니다';
  if (shop.verified === false) return '확인 못 함';
  if (!shop.description && !hasCoords(shop) && !(shop.menu_count > 0)) return '이름만 등록됨';
  return null;
}

export function orderAddress(url) {
  try {
    const u = new URL(String(url));
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : null;
  } catch {
    return null;
  }
}

// What the card's live place becomes: null removes it; else the button text
// and the https address. An announcement older than 50 minutes is closed:
// an open desk re-announces every 45 minutes and relays need not drop
// expired events.
export function liveButton(live, now) {
  if (!live || !live.url || !Number.isFinite(live.at) || now - live.at > STALE_SECONDS) return null;
  const age = now - live.at;
  if (age <= FRESH_SECONDS) return { url: live.url, text: '방금 문 열었습니다 · 주문하러 가기' };
  return { url: live.url, text: `${Math.floor(age / 60)}분 전에 열려 있었습니다 · 주문하러 가기` };
}

export const MAP_APPS = [
  { id: 'naver', name: '네이버 지도', note: '', app: 'nmap://place?lat={lat}&lng={lon}&name={label}', web: 'https://map.naver.com/p/search/{label}' },
  { id: 'kakao', name: '카카오맵', note: '', app: 'kakaomap://look?p={lat},{lon}', web: 'https://map.kakao.com/link/map/{label},{lat},{lon}' },
  { id: 'tmap', name: 'T맵', note: '', app: 'tmap://route?goalx={lon}&goaly={lat}&goalname={label}', web: 'https://tmap.life' },
  { id: 'google', name: 'Google 지도', note: '', app: 'https://www.google.com/maps/search/?api=1&query={lat},{lon}', web: 'https://www.google.com/maps/search/?api=1&query={lat},{lon}' },
  { id: 'apple', name: 'Apple 지도', note: 'iPhone', app: 'https://maps.apple.com/?ll={lat},{lon}&q={label}', web: 'https://maps.apple.com/?ll={lat},{lon}&q={label}' },
];

export function fillMapLink(template, { lat, lon, label }) {
  return template.replace(/\{lat\}/g, encodeURIComponent(lat)).replace(/\{lon\}/g, encodeURIComponent(lon)).replace(/\{label\}/g, encodeURIComponent(label));
}
