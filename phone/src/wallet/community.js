// The wallet's community screens: talk rooms, name tags, announcements to an
// asset's fans and the user's own second-hand listings. Every event is signed
// here with the wallet's person key and goes out through the phone server.
// Whatever other people wrote is put on the page as text.

import { h, getJson, safeHttp } from './ui.js';
import { nameHue, signEvent } from './nostr.js';
import { geohashOf } from '../shops/market.js';
import { giftWrap, unwrap } from './nip44.js';

export const QUERY_MS = 12_000;
const HEX64 = /^[0-9a-f]{64}$/;
const PICTURE_IN_TEXT = /https:\/\/\S+?\.(?:png|jpe?g|gif|webp|avif)(?=\s|$)/i;

export const MSG = {
  closed: '지갑을 먼저 열어 주세요.',
  roomName: '방 이름을 적어 주세요.',
  fanEmpty: '보낼 내용이 없습니다.',
  fanLink: '링크는 https 로 시작해야 합니다.',
  fanNoRoom: '보낼 방이 없습니다. 내 자산으로 만든 방이 있어야 합니다 — 방은 컴퓨터 프로그램에서 만드실 수 있습니다.',
  phoneShort: '전화번호가 짧습니다. 다시 봐 주세요.',
  picHttp: '사진 주소는 http 로 시작해야 합니다.',
  title: '무엇을 파시는지 적어 주세요.',
  price: '얼마에 파실지 숫자로 적어 주세요.',
  noRelay: '어느 릴레이도 받지 못했습니다. 인터넷을 확인하고 다시 눌러 주세요.',
};

// A room message's picture and the text left to show: an "imeta" url first,
// else the first https picture address in the text, which then leaves it.
export function messageParts(e) {
  let text = [...String(e.content)].slice(0, 800).join('');
  for (const t of e.tags) {
    if (t[0] !== 'imeta') continue;
    for (const part of t.slice(1)) {
      if (typeof part === 'string' && part.startsWith('url ')) {
        const url = safeHttp(part.slice(4), { httpsOnly: true });
        if (url) return { text, picture: url };
      }
    }
  }
  const m = PICTURE_IN_TEXT.exec(text);
  if (m && safeHttp(m[0], { httpsOnly: true })) {
    text = (text.slice(0, m.index) + text.slice(m.index + m[0].length)).trim();
    return { text, picture: m[0] };
  }
  return { text, picture: null };
}

// The user's listings still standing: deleted ones (by id, or by their
// coordinate when the deletion is not older) dropped, newest per "d".
export function myListings(events, me) {
  const listings = events.filter((e) => e.kind === 30402 && e.pubkey === me);
  const deletions = events.filter((e) => e.kind === 5 && e.pubkey === me);
  const dOf = (e) => e.tags.find((t) => t[0] === 'd')?.[1] ?? '';
  const gone = (l) => deletions.some((d) => d.tags.some((t) => (t[0] === 'e' && t[1] === l.id)
    || (t[0] === 'a' && t[1] === `30402:${me}:${dOf(l)}` && d.created_at >= l.created_at)));
  const newest = new Map();
  for (const l of listings) {
    if (gone(l)) continue;
    const d = dOf(l);
    if (!newest.has(d) || newest.get(d).created_at < l.created_at) newest.set(d, l);
  }
  return [...newest.values()].sort((a, b) => b.created_at - a.created_at);
}

export function fanTargets(rooms, held) {
  const mine = new Set(held.map((a) => a.toUpperCase()));
  const out = [];
  for (const r of rooms) {
    let asset = r.tags.find((t) => t[0] === 'asset')?.[1];
    if (!asset) {
      try { asset = JSON.parse(r.content)?.asset; } catch { asset = null; }
    }
    if (typeof asset === 'string' && mine.has(asset.toUpperCase())) out.push(r);
    if (out.length === 20) break;
  }
  return out;
}

export function createCommunity(env = {}) {
  let wallet = null;
  let person = null;
  const names = new Map();
  const win = env.window ?? (typeof window !== 'undefined' ? window : undefined);
  const fetchFn = env.fetch ?? ((...a) => win.fetch(...a));
  const now = env.now ?? (() => Math.floor(Date.now() / 1000));

  async function query(filter) {
    const ctrl = new AbortController();
    const timer = setTimeout(() => ctrl.abort(), QUERY_MS);
    const r = await getJson(fetchFn, '/api/nostr/query', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ filter }), signal: ctrl.signal, credentials: 'same-origin',
    });
    clearTimeout(timer);
    return r.ok && Array.isArray(r.body?.events) ? r.body.events.filter((e) => e && typeof e === 'object' && Array.isArray(e.tags) && typeof e.content === 'string') : [];
  }

  // Answers {ok: count} or {error: sentence}.
  async function publish(kind, tags, content) {
    if (!person) return { error: MSG.closed };
    return publishEvent(signEvent(person.secret, { kind, tags, content, created_at: now() }));
  }

  async function publishEvent(event) {
    const r = await getJson(fetchFn, '/api/nostr/publish', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(event), credentials: 'same-origin',
    });
    if (r.notReady) return { error: '준비 중' };
    if (!r.ok) return { error: r.status ? `릴레이가 ${r.status} 로 답했습니다` : String(r.body?.error ?? r.error) };
    const ok = Array.isArray(r.body?.ok) ? r.body.ok.length : 0;
    return ok ? { ok, event } : { error: r.body?.error ?? MSG.noRelay };
  }

  async function loadNames(keys) {
    const missing = [...new Set(keys)].filter((k) => !names.has(k));
    for (let i = 0; i < missing.length; i += 10) {
      const group = missing.slice(i, i + 10);
      const events = await query({ kinds: [0], authors: group });
      for (const k of group) names.set(k, null);
      for (const e of events.sort((a, b) => a.created_at - b.created_at)) {
        if (!group.includes(e.pubkey)) continue;
        try {
          const c = JSON.parse(e.content);
          const name = typeof c?.name === 'string' ? [...c.name].slice(0, 40).join('') : '';
          names.set(e.pubkey, { name, picture: safeHttp(c?.picture, { httpsOnly: true }) });
        } catch { /* not a name tag */ }
      }
    }
  }

  function authorLine(key, inView) {
    const n = names.get(key);
    if (!n?.name) return h('span', { class: 'who', translate: 'no', text: key.slice(0, 8) });
    const same = new Set(inView.filter((k) => names.get(k)?.name === n.name)).size;
    const el = h('span', { class: 'who', translate: 'no', text: n.name, title: '누구나 어떤 이름이든 쓸 수 있습니다. 색으로 사람을 구별하세요.' });
    el.style.color = `hsl(${nameHue(key)}, 60%, 38%)`;
    return same > 1 ? [el, h('small', { text: ` 같은 이름 ${same}명` })] : el;
  }

  const need = (line) => {
    if (person) return true;
    line.textContent = MSG.closed;
    return false;
  };

  // --- rooms ------------------------------------------------------------------

  async function rooms(openId) {
    wallet.show('rooms', h('h1', { text: '이야기' }), h('p', { text: '방을 불러오는 중…' }));
    if (openId) return roomView(openId);
    const line = wallet.msgLine();
    const list = h('div', { class: 'rooms' });
    const nameIn = h('input', { id: 'room-name', maxlength: '40' });
    const held = wallet.heldAssets();
    const assetSel = held.length
      ? h('select', { id: 'room-asset' }, h('option', { value: '', text: '누구나 들어오는 방' }), held.map((a) => h('option', { value: a, text: a })))
      : null;
    const make = h('button', { id: 'room-make', text: '만들기' });
    make.addEventListener('click', async () => {
      if (!need(line)) return;
      const name = [...nameIn.value.trim()].slice(0, 40).join('');
      if (!name) { line.textContent = MSG.roomName; return; }
      const asset = assetSel?.value || '';
      const tags = [['t', 'ravencoin']];
      if (asset) tags.push(['asset', asset]);
      make.disabled = true;
      const r = await publish(40, tags, JSON.stringify({ name, about: '', asset }));
      make.disabled = false;
      if (r.error) { line.textContent = r.error; return; }
      roomView(r.event.id, name);
    });
    wallet.show('rooms',
      h('h1', { text: '이야기' }),
      nameTag(),
      h('details', {}, h('summary', { text: '방 만들기' }), h('label', {}, '방 이름', nameIn),
        assetSel ? h('label', {}, '이 자산을 가진 분만 (선택)', assetSel) : null, make),
      fanBox(),
      list, line,
      h('button', { text: '지갑으로', on: { click: () => wallet.main() } }));
    const events = await query({ kinds: [40], '#t': ['ravencoin'], limit: 50 });
    const seen = new Map();
    for (const e of events) if (typeof e.id === 'string' && !seen.has(e.id)) seen.set(e.id, e);
    if (!seen.size) { list.replaceChildren(h('p', { text: '아직 방이 없거나 릴레이가 늦게 답했습니다.' })); return; }
    list.replaceChildren(...[...seen.values()].map((e) => {
      let info = {};
      try { info = JSON.parse(e.content) ?? {}; } catch { info = {}; }
      const name = typeof info.name === 'string' && info.name ? info.name : '이름 없는 방';
      const asset = e.tags.find((t) => t[0] === 'asset')?.[1];
      return h('div', { class: 'room', on: { click: () => roomView(e.id, name) } },
        h('b', { translate: 'no', text: name }), asset ? h('small', { translate: 'no', text: ' ' + asset }) : null);
    }));
  }

  async function roomView(id, title) {
    if (!HEX64.test(id)) return rooms();
    const list = h('div', { class: 'messages' });
    const line = wallet.msgLine();
    const text = h('textarea', { id: 'room-text', rows: '2' });
    const send = h('button', { id: 'room-send', text: '보내기' });
    const doSend = async () => {
      if (!need(line)) return;
      const body = text.value.trim();
      const tags = [['e', id, '', 'root'], ['t', 'ravencoin']];
      if (!body) return;
      send.disabled = true;
      const r = await publish(42, tags, body);
      send.disabled = false;
      if (r.error) { line.textContent = r.error; return; }
      line.textContent = '';
      text.value = '';
      draw();
    };
    send.addEventListener('click', doSend);
    text.addEventListener('keydown', (e) => { if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); doSend(); } });
    wallet.show('rooms', h('h1', { text: title || '이야기' }), list, text, send, line,
      h('button', { text: '방 목록', on: { click: () => rooms() } }));

    async function draw() {
      const events = (await query({ kinds: [42], '#e': [id], limit: 60 })).sort((a, b) => a.created_at - b.created_at);
      const authors = events.map((e) => e.pubkey);
      await loadNames(authors);
      let prev = null;
      list.replaceChildren(...events.map((e) => {
        const mine = person && e.pubkey === person.pubkey;
        const parts = messageParts(e);
        const el = h('div', { class: mine ? 'mine' : 'msgline' },
          !mine && e.pubkey !== prev ? h('div', {}, authorLine(e.pubkey, authors)) : null,
          parts.text ? h('p', { class: 'text', translate: 'no', text: parts.text }) : null,
          parts.picture ? h('img', { src: parts.picture, alt: '', loading: 'lazy' }) : null,
          h('small', { text: new Date(e.created_at * 1000).toLocaleString() }),
          mine ? h('button', { text: '지우기 요청', on: { click: async () => {
            if (!win.confirm('이 글을 지워 달라고 릴레이에 요청할까요?')) return;
            const r = await publish(5, [['e', e.id]], '');
            line.textContent = r.error ?? '요청을 따르는 릴레이에서는 지워집니다. 이미 본 화면에는 남아 있을 수 있습니다.';
          } } }) : null);
        prev = e.pubkey;
        return el;
      }));
    }
    await draw();
  }

  function nameTag() {
    const name = h('input', { id: 'tag-name', maxlength: '40' });
    const about = h('input', { id: 'tag-about', maxlength: '140' });
    const line = wallet.msgLine();
    const go = h('button', { id: 'tag-go', text: '이 이름으로 하기' });
    let picture = '';
    const face = h('img', { id: 'tag-picture', class: 'art', alt: '', hidden: true });
    const showFace = () => { face.hidden = !picture; if (picture) face.src = picture; };
    const box = h('details', { id: 'name-tag' }, h('summary', { text: '내 이름표' }),
      h('label', {}, '이름', name), h('label', {}, '소개', about), face, go, line);
    box.addEventListener('toggle', async () => {
      if (!box.open || !person) return;
      const mine = (await query({ kinds: [0], authors: [person.pubkey], limit: 1 })).sort((a, b) => b.created_at - a.created_at)[0];
      try {
        const c = JSON.parse(mine?.content ?? '{}');
        name.value = typeof c.name === 'string' ? c.name : '';
        about.value = typeof c.about === 'string' ? c.about : '';
        picture = safeHttp(c.picture, { httpsOnly: true }) ?? '';
        showFace();
      } catch { /* keep empty */ }
    });
    go.addEventListener('click', async () => {
      if (!need(line)) return;
      const n = [...name.value.trim()].slice(0, 40).join('');
      go.disabled = true;
      const r = await publish(0, [], JSON.stringify({ name: n, about: [...about.value.trim()].slice(0, 140).join(''), picture }));
      go.disabled = false;
      if (r.error) { line.textContent = r.error; return; }
      names.set(person.pubkey, { name: n, picture: picture || null });
      line.textContent = n ? `이제 「${n}」 으로 보입니다.` : '이름을 비웠습니다. 앞 8글자로 보입니다.';
    });
    return box;
  }

  function fanBox() {
    const text = h('textarea', { id: 'fan-text', rows: '3' });
    const link = h('input', { id: 'fan-link', placeholder: 'https://' });
    const line = wallet.msgLine();
    const go = h('button', { id: 'fan-go', text: '보내기' });
    go.addEventListener('click', async () => {
      if (!need(line)) return;
      const body = text.value.trim();
      const url = link.value.trim();
      if (!body) { line.textContent = MSG.fanEmpty; return; }
      if (url && !url.startsWith('https://')) { line.textContent = MSG.fanLink; return; }
      const all = url ? `${body}\n${url}` : body;
      if ([...all].length > 8000) { line.textContent = '8000자까지 보낼 수 있습니다.'; return; }
      go.disabled = true;
      const targets = fanTargets(await query({ kinds: [40], '#t': ['ravencoin'], limit: 50 }), wallet.heldAssets());
      if (!targets.length) { go.disabled = false; line.textContent = MSG.fanNoRoom; return; }
      const failed = [];
      let reached = 0;
      for (const room of targets) {
        const r = await publish(42, [['e', room.id, '', 'root'], ['t', 'ravencoin']], all);
        if (r.error) {
          let n = '';
          try { n = JSON.parse(room.content)?.name ?? ''; } catch { n = ''; }
          failed.push(n || room.id.slice(0, 8));
        } else reached += 1;
      }
      go.disabled = false;
      line.textContent = `${reached}개 방에 보냈습니다.` + (failed.length ? ` 못 보낸 방: ${failed.join(', ')}` : '');
    });
    return h('details', { id: 'fan' }, h('summary', { text: '팬에게 알리기' }), text, h('label', {}, '링크 (선택)', link), go, line);
  }

  // --- private messages --------------------------------------------------------

  let inbox = null;
  async function loadInbox() {
    if (!person) return [];
    const me = person;
    const wraps = await query({ kinds: [1059], '#p': [me.pubkey], limit: 200 });
    const byPeer = new Map();
    const seen = new Set();
    for (const w of wraps) {
      const m = unwrap(me, w);
      if (!m) continue;
      const key = `${m.from}:${m.at}:${m.text}`;
      if (seen.has(key)) continue;
      seen.add(key);
      if (!byPeer.has(m.peer)) byPeer.set(m.peer, []);
      byPeer.get(m.peer).push(m);
    }
    if (person !== me) return [];
    inbox = [...byPeer.entries()].map(([peer, lines]) => ({ peer, lines: lines.sort((a, b) => a.at - b.at) }))
      .sort((a, b) => b.lines.at(-1).at - a.lines.at(-1).at);
    return inbox;
  }

  function inboxBox(openPeer) {
    const box = h('div', { id: 'inbox' }, h('h2', { text: '받은 문의' }), h('p', { text: '불러오는 중…' }));
    const draw = (list) => {
      box.replaceChildren(h('h2', { text: '받은 문의' }),
        list.length ? null : h('p', { text: '아직 받은 문의가 없습니다.' }),
        ...list.map((c) => {
          const last = c.lines.at(-1);
          return h('div', { class: 'room', on: { click: () => talk(c.peer) } },
            h('div', {}, authorLine(c.peer, [c.peer])),
            h('p', { translate: 'no', text: [...last.text].slice(0, 40).join('') }),
            h('small', { text: new Date(last.at * 1000).toLocaleDateString() }));
        }));
    };
    loadInbox().then(async (list) => {
      await loadNames(list.map((c) => c.peer));
      draw(list);
      if (openPeer) talk(openPeer);
    });
    return box;
  }

  function talk(peer) {
    const lines = h('div', { class: 'messages' });
    const draw = () => {
      const c = inbox?.find((x) => x.peer === peer);
      lines.replaceChildren(...(c?.lines ?? []).map((m) => h('div', { class: m.from === peer ? 'msgline' : 'mine' },
        h('p', { class: 'text', translate: 'no', text: m.text }), h('small', { text: new Date(m.at * 1000).toLocaleString() }))));
    };
    draw();
    const text = h('textarea', { id: 'talk-text', rows: '2' });
    const line = wallet.msgLine();
    const send = h('button', { id: 'talk-send', text: '보내기' });
    send.addEventListener('click', async () => {
      if (!need(line)) return;
      const body = text.value.trim();
      if (!body) return;
      send.disabled = true;
      const at = now();
      // One wrap for the other party and one for ourselves, so the inbox
      // keeps the line we sent.
      const r = await publishEvent(giftWrap(person, peer, body, at));
      if (!r.error) await publishEvent(giftWrap(person, peer, body, at, person.pubkey));
      send.disabled = false;
      if (r.error) { line.textContent = r.error; return; }
      text.value = '';
      let c = inbox?.find((x) => x.peer === peer);
      if (!c) { c = { peer, lines: [] }; inbox = [c, ...(inbox ?? [])]; }
      c.lines.push({ peer, from: person.pubkey, at, text: body });
      draw();
    });
    wallet.openSheet(
      h('h2', {}, authorLine(peer, [peer])),
      h('p', { class: 'note', text: '릴레이는 누가 누구에게 썼는지 볼 수 없습니다. 이 암호화는 아직 외부 감사를 받지 않았습니다.' }),
      lines, text, send, line);
  }

  // --- listings ---------------------------------------------------------------

  function sell(talkTo) {
    const f = {
      title: h('input', { id: 'sell-title', maxlength: '60' }),
      text: h('textarea', { id: 'sell-text', maxlength: '900', rows: '4' }),
      price: h('input', { id: 'sell-price', inputmode: 'decimal' }),
      currency: h('select', { id: 'sell-currency' }, ['KRW', 'RVN', 'USD'].map((c) => h('option', { value: c, text: c }))),
      place: h('input', { id: 'sell-place', maxlength: '40' }),
      picture: h('input', { id: 'sell-picture', placeholder: 'https://' }),
      phone: h('input', { id: 'sell-phone', inputmode: 'tel' }),
      status: h('select', { id: 'sell-status' }, [['active', '팝니다'], ['reserved', '예약 중'], ['sold', '판매 완료']].map(([v, t]) => h('option', { value: v, text: t }))),
    };
    const line = wallet.msgLine();
    const mineList = h('div', { id: 'my-listings' });
    let editing = null;
    let geo = '';
    const go = h('button', { id: 'sell-go', text: '올리기' });
    const stopEdit = h('button', { text: '고치기 그만두기', hidden: true, on: { click: () => { editing = null; go.textContent = '올리기'; stopEdit.hidden = true; } } });
    const here = h('button', { id: 'sell-here', text: '지금 자리' });
    here.addEventListener('click', () => {
      win.navigator.geolocation?.getCurrentPosition(
        (p) => { geo = geohashOf(p.coords.latitude, p.coords.longitude, 6); here.textContent = '이 동네로 두었습니다'; },
        () => { here.textContent = '위치를 못 읽었습니다. 다시'; },
        { timeout: 10000 });
    });
    go.addEventListener('click', async () => {
      if (!need(line)) return;
      const phone = f.phone.value.trim();
      if (phone && phone.replace(/\D/g, '').length < 8) { line.textContent = MSG.phoneShort; return; }
      const pic = f.picture.value.trim();
      if (pic && !/^https?:\/\//i.test(pic)) { line.textContent = MSG.picHttp; return; }
      const title = [...f.title.value.trim()].slice(0, 60).join('');
      if (!title) { line.textContent = MSG.title; return; }
      const price = Number(f.price.value.trim());
      if (!f.price.value.trim() || !Number.isFinite(price) || price <= 0) { line.textContent = MSG.price; return; }
      const d = editing ?? `zulto-${now().toString(36)}-${Math.floor(Math.random() * 1_000_000).toString(36)}`;
      const tags = [['d', d], ['title', title], ['price', String(price), f.currency.value], ['published_at', String(now())], ['t', 'zulto'], ['status', f.status.value]];
      if (f.place.value.trim()) tags.push(['location', [...f.place.value.trim()].slice(0, 40).join('')]);
      if (phone) tags.push(['phone', phone.replace(/[^\d+-]/g, '')]);
      const pay = wallet.receiveAddress();
      if (pay) tags.push(['pay', pay]);
      if (geo) tags.push(['g', geo]);
      if (pic) tags.push(['image', pic]);
      go.disabled = true;
      const r = await publish(30402, tags, [...f.text.value.trim()].slice(0, 900).join(''));
      go.disabled = false;
      line.textContent = r.error ? (r.error === MSG.closed ? r.error : MSG.noRelay) : `${r.ok}곳에 올렸습니다. 「가게 둘러보기」의 물건 탭에서 보입니다.`;
      if (!r.error) { editing = null; go.textContent = '올리기'; stopEdit.hidden = true; drawMine(); }
    });

    async function drawMine() {
      if (!person) return;
      const events = await query({ kinds: [30402, 5], authors: [person.pubkey], limit: 200 });
      const list = myListings(events, person.pubkey);
      mineList.replaceChildren(h('h2', { text: '내가 올린 것' }), ...list.map((l) => {
        const tag = (n) => l.tags.find((t) => t[0] === n);
        const d = tag('d')?.[1] ?? '';
        const statusText = { active: '팝니다', sold: '판매 완료', reserved: '예약 중' }[tag('status')?.[1]] ?? '';
        return h('div', { class: 'mine' },
          h('b', { text: tag('title')?.[1] ?? '' }),
          h('p', { text: `${tag('price')?.[1] ?? ''} ${tag('price')?.[2] ?? ''} · ${statusText} · ${new Date(l.created_at * 1000).toLocaleDateString()}` }),
          h('button', { text: '고치기', on: { click: () => {
            editing = d;
            f.title.value = tag('title')?.[1] ?? '';
            f.text.value = l.content;
            f.price.value = tag('price')?.[1] ?? '';
            f.currency.value = tag('price')?.[2] ?? 'KRW';
            f.place.value = tag('location')?.[1] ?? '';
            f.picture.value = tag('image')?.[1] ?? '';
            f.phone.value = tag('phone')?.[1] ?? '';
            go.textContent = '고쳐서 다시 올리기';
            stopEdit.hidden = false;
          } } }),
          h('button', { text: '팔렸어요', on: { click: async () => {
            const tags = l.tags.map((t) => (t[0] === 'status' ? ['status', 'sold'] : t));
            const r = await publish(30402, tags, l.content);
            line.textContent = r.error ?? '판매 완료로 바꿨습니다.';
            if (!r.error) drawMine();
          } } }),
          h('button', { text: '지우기', on: { click: async () => {
            if (!win.confirm('이 물건을 지울까요?')) return;
            const r = await publish(5, [['e', l.id], ['a', `30402:${person.pubkey}:${d}`], ['k', '30402']], '판매자가 내렸습니다.');
            line.textContent = r.error ?? '지웠습니다.';
            if (!r.error) drawMine();
          } } }));
      }));
    }

    wallet.show('sell',
      h('h1', { text: '내 물건 팔기' }),
      h('label', {}, '제목', f.title), h('label', {}, '설명', f.text),
      h('label', {}, '가격', f.price, f.currency), h('label', {}, '장소', f.place),
      h('label', {}, '사진 주소 (선택)', f.picture),
      h('label', {}, '전화 (선택)', f.phone),
      h('p', { class: 'warn', text: '전화번호는 온 세상에 공개되고, 복사된 곳에는 계속 남습니다.' }),
      here, h('label', {}, '상태', f.status),
      go, stopEdit, line, mineList,
      person ? inboxBox(talkTo && /^[0-9a-f]{64}$/.test(talkTo) ? talkTo : null) : null,
      h('button', { text: '지갑으로', on: { click: () => wallet.main() } }));
    drawMine();
  }

  return {
    attach(w) { wallet = w; },
    opened(p) { person = p; inbox = null; loadInbox(); },
    locked() { person = null; inbox = null; names.clear(); },
    talk,
    rooms, sell, roomView,
    entry() {
      return h('div', { class: 'community' },
        h('button', { id: 'open-rooms', text: '이야기', on: { click: () => rooms() } }),
        h('button', { id: 'open-sell', text: '내 물건 팔기', on: { click: () => sell() } }));
    },
  };
}
