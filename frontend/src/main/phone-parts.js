// The status page's cards for what phones and the outside reach: the phone
// server, the event relay it carries and the quick tunnel. Each card shows
// only what its status command answers.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatCount } from '../shared/format.js';
import { TIMED_OUT, errorState, loadingState, settle, withinTime } from '../shared/states.js';
import { fact } from './node-cards.js';

// The port the phone server always listens on; a start answer names it too.
export const PHONE_PORT = 8790;

// The program binds its port, restores orders and looks up its address
// before it answers; past this the owner is told instead of left waiting.
export const START_WAIT_MS = 20000;
export const START_LATE = '폰 연결이 20초 안에 답하지 않았어요. 잠시 뒤 다시 해 주세요.';

// The port named by the last start answer of this window, whichever page
// asked for it.
let knownPort = PHONE_PORT;
export const phonePort = () => knownPort;

// Hands the saved shop settings to the phone server, which serves them to
// the phones with its own address; the start's answer stands either way.
async function publishSavedShop(call) {
  const stored = await settle(call('shop_load'));
  if (!stored.ok || stored.value === null || typeof stored.value !== 'object' || Array.isArray(stored.value)) return;
  await settle(call('publish_shop', { shop: stored.value }));
}

// Starts the phone server, or has the running one answer its links again:
// { ok, value } with the start answer, or { ok: false, error } with the
// sentence to show.
export async function startPhoneServer(call, waitMs = START_WAIT_MS) {
  const answer = await settle(withinTime(call('start_phone_server'), waitMs));
  if (answer.ok) {
    if (Number.isInteger(answer.value?.port)) knownPort = answer.value.port;
    await publishSavedShop(call);
    return answer;
  }
  return { ok: false, error: answer.error === TIMED_OUT ? START_LATE : shownError(answer.error) };
}

export const RELAY_CAPTION = '이 컴퓨터가 다른 가게의 공지도 같이 나릅니다. 가게가 늘수록 그물이 촘촘해지고, 남의 릴레이가 끊겨도 서로 붙습니다.';
export const RELAY_INSIDE_ONLY = '가게 안에서만 — 「바깥에서 열기」를 켜면 밖에서도 붙습니다';

function setDot(card, on, label) {
  const dot = card?.querySelector('.part-head .dot');
  if (!dot) return;
  dot.dataset.level = on === null ? 'unknown' : on ? 'ok' : 'bad';
  if (label) {
    dot.setAttribute('role', 'img');
    dot.setAttribute('aria-label', label);
    dot.setAttribute('title', label);
  } else {
    dot.removeAttribute('role');
    dot.removeAttribute('aria-label');
    dot.removeAttribute('title');
  }
}

// A card with no answer yet, or whose command failed: says so and answers
// true, so the caller draws nothing more.
function pending(card, body, result, retry) {
  if (result?.ok) return false;
  setDot(card, null);
  replace(body, result ? errorState(result.error, retry) : loadingState());
  return true;
}

// The phone server raises the relay's flag once it holds its port, so the
// relay's status is also the phone server's.
export function renderPhoneServer(card, body, relay, retry, port = phonePort()) {
  if (pending(card, body, relay, retry)) return;
  const on = relay.value?.running === true;
  setDot(card, on);
  replace(
    body,
    on ? h('p', { class: 'part-line', copy: ['{0} 포트에서 돌고 있어요', port] }) : h('p', { class: 'part-line', text: '꺼져 있어요' }),
    h('p', { class: 'muted small', text: on ? '가게 와이파이의 폰이 이 컴퓨터에 들어올 수 있어요.' : '꺼져 있으면 손님과 직원 폰이 이 컴퓨터에 들어오지 못해요.' }),
  );
}

export function renderRelay(card, body, relay, { retry, openSettings, start, starting = false, startNote = null }) {
  if (pending(card, body, relay, retry)) return;
  const r = relay.value ?? {};
  const on = r.running === true;
  setDot(card, on, on ? '릴레이 켜짐' : '릴레이 꺼짐');
  const events = Number.isFinite(Number(r.events)) ? formatCount(r.events) : '0';
  const url = typeof r.url === 'string' && r.url ? r.url : null;
  replace(
    body,
    h(
      'dl',
      { class: 'facts two relay-facts' },
      fact('지금', h('dd', { text: on ? '돌고 있습니다' : '꺼져 있습니다' })),
      fact('들고 있는 공지', h('dd', { copy: ['{0}개', events] })),
      // The address, or the sentence in its place, takes the whole line.
      h('div', { class: 'fact wide' }, h('dt', { text: '바깥 주소' }), url ? raw('dd', url, 'mono relay-url') : h('dd', { text: RELAY_INSIDE_ONLY })),
    ),
    h('p', { class: 'muted small part-note', text: RELAY_CAPTION }),
    h(
      'div',
      { class: 'setting-actions' },
      on
        ? h('button', { type: 'button', class: 'link-btn relay-settings', text: '바깥에서 열기 설정', on: { click: () => openSettings() } })
        : h(
            'button',
            { type: 'button', class: 'primary-btn relay-start', disabled: starting, on: { click: () => start() } },
            starting ? h('span', { class: 'spinner', 'aria-hidden': 'true' }) : null,
            h('span', { text: starting ? '켜는 중…' : '지금 켜기' }),
          ),
    ),
    startNote ? h('p', { class: 'setting-note error', text: startNote }) : null,
  );
}

export function renderTunnel(card, body, tunnel, retry) {
  if (pending(card, body, tunnel, retry)) return;
  const s = tunnel.value ?? {};
  const on = s.running === true;
  setDot(card, on, on ? '바깥 연결 켜짐' : '바깥 연결 꺼짐');
  const url = typeof s.url === 'string' && s.url ? s.url : null;
  replace(
    body,
    h(
      'dl',
      { class: 'facts tunnel-facts' },
      fact('지금', h('dd', { text: on ? '바깥에서 들어올 수 있습니다' : '가게 안에서만 됩니다' })),
      fact('바깥 주소', url ? raw('dd', url, 'mono tunnel-url') : h('dd', { text: '없음' })),
      fact('준비물', h('dd', { text: s.installed === true ? '갖춰져 있습니다' : '아직 안 받았습니다' })),
    ),
  );
}

// The three cards, read together: the relay's answer serves two of them.
export function phoneParts(root, { call, openSettings = () => {}, waitMs = START_WAIT_MS }) {
  const part = (name) => root.querySelector(`.part[data-part="${name}"]`);
  const slot = (name) => part(name)?.querySelector(`[data-slot="parts-${name}"]`);
  const cards = { server: part('server'), relay: part('relay'), tunnel: part('tunnel') };
  const bodies = { server: slot('server'), relay: slot('relay'), tunnel: slot('tunnel') };
  const data = { relay: null, tunnel: null, starting: false, startNote: null };

  function show() {
    if (bodies.server) renderPhoneServer(cards.server, bodies.server, data.relay, retry);
    if (bodies.relay) renderRelay(cards.relay, bodies.relay, data.relay, { retry, openSettings, start, starting: data.starting, startNote: data.startNote });
    if (bodies.tunnel) renderTunnel(cards.tunnel, bodies.tunnel, data.tunnel, retry);
  }

  async function load() {
    const [relay, tunnel] = await Promise.all([settle(call('relay_status')), settle(call('tunnel_status'))]);
    data.relay = relay;
    data.tunnel = tunnel;
    show();
  }

  function retry() {
    data.relay = data.tunnel = null;
    show();
    return load();
  }

  async function start() {
    if (data.starting) return;
    data.starting = true;
    data.startNote = null;
    show();
    const answer = await startPhoneServer(call, waitMs);
    data.starting = false;
    if (!answer.ok) data.startNote = answer.error;
    show();
    await load();
  }

  show();
  return { load };
}
