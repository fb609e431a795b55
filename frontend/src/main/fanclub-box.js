// The fan club box on the talk page: the wallet's assets with the rooms tied
// to them, the count of addresses holding each, and one announcement into
// every room of the chosen assets at once.
// Asset names, room names and the program's reasons come from the relays and
// the node: they go onto the page as text only.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { loadingState, settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';

export const NO_ASSET_CHOSEN = '어느 자산의 방에 보낼지 골라 주세요.';
export const NO_TEXT = '보낼 내용이 없습니다.';
export const UNNAMED_ROOM = '이름 없는 방';
// What the room maker's name field starts with: the asset name and this.
export const ROOM_NAME_TAIL = ' 팬 방';

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);
const count = (v) => (Number.isInteger(v) && v > 0 ? v : 0);

// The rooms a choice of groups reaches, as the program will count them.
export function roomsOf(groups, chosen) {
  return groups.filter((g) => chosen.has(g.asset)).reduce((n, g) => n + count(g.room_count), 0);
}

// `openRoomMaker({asset, name})` opens the talk page's room maker with the
// asset chosen and the name filled in.
export function mountFanclubBox(container, { invoke, ask = askConfirm, openRoomMaker = () => {} } = {}) {
  const state = { groups: [], chosen: new Set(), loaded: false, sending: false };

  const limitsBox = h('div', { class: 'fan-limits' });
  const sayBox = h('div', { class: 'fan-say', attrs: { 'aria-live': 'polite' } });
  const rowsBox = h('ul', { class: 'fan-rows' });
  const textField = h('textarea', { class: 'text-input fan-text', id: 'fan-text', rows: '4', attrs: { 'aria-label': '보낼 글', placeholder: '팬들에게 알릴 내용' } });
  const linkField = h('input', { type: 'url', class: 'text-input fan-link', id: 'fan-link', autocomplete: 'off', spellcheck: 'false', attrs: { 'aria-label': '링크 (없어도 됩니다)', placeholder: 'https://' } });
  const sendButton = h('button', { type: 'button', class: 'primary-btn', id: 'fan-send', text: '골라 둔 방에 보내기', on: { click: () => send() } });
  const resultBox = h('div', { class: 'fan-result', attrs: { 'aria-live': 'polite' } });

  const body = h(
    'div',
    { class: 'card-body fan-body' },
    limitsBox,
    sayBox,
    rowsBox,
    h(
      'div',
      { class: 'fan-compose' },
      h('h3', { class: 'small-title', text: '공지 보내기' }),
      textField,
      linkField,
      h('div', { class: 'setting-actions' }, sendButton),
      resultBox,
    ),
  );
  const fold = h('details', { class: 'book-fold fan-fold' }, h('summary', { class: 'fan-summary', id: 'fan-toggle' }, h('h2', { class: 'card-title', text: '팬클럽' })), body);
  const card = h('article', { class: 'card fan-card', dataset: { card: 'fanclub' } }, fold);
  replace(container, card);

  // Folded until the owner opens it; the first opening reads the assets.
  fold.addEventListener('toggle', () => {
    if (fold.open && !state.loaded) load();
  });

  function showLimits(limits) {
    const lines = limits && typeof limits === 'object' ? Object.values(limits).filter((v) => typeof v === 'string') : [];
    if (!lines.length) return replace(limitsBox);
    replace(limitsBox, h('div', { class: 'notice fan-limits-note' }, h('strong', { text: '먼저 아셔야 할 것' }), h('ul', { class: 'fan-limit-lines' }, lines.map((line) => raw('li', line)))));
  }

  async function load() {
    state.loaded = true;
    replace(sayBox, loadingState());
    const answer = await settle(invoke('fan_rooms'));
    if (!answer.ok) {
      state.loaded = false;
      return replace(sayBox, h('p', { class: 'notice warn' }, h('span', { text: shownError(answer.error) })));
    }
    const v = answer.value ?? {};
    showLimits(v.limits);
    replace(sayBox, h('p', { class: v.ok === false ? 'notice warn fan-say-line' : 'fan-say-line', text: text(v.say) }));
    state.groups = list(v.groups).filter((g) => g && typeof g === 'object' && text(g.asset));
    for (const asset of [...state.chosen]) if (!state.groups.some((g) => g.asset === asset && !g.need_room)) state.chosen.delete(asset);
    drawRows();
  }

  function roomLine(group) {
    if (group.need_room && group.i_issued) {
      return h(
        'div',
        { class: 'fan-room-line' },
        h('p', { class: 'muted small', text: '아직 방이 없습니다. 「방 만들기」를 누르면 「이야기」로 가고, 이 자산이 골라져 있습니다.' }),
        h('button', { type: 'button', class: 'ghost-btn small fan-make-room', text: '방 만들기', on: { click: () => openRoomMaker({ asset: group.asset, name: group.asset + ROOM_NAME_TAIL }) } }),
      );
    }
    if (group.need_room) return h('p', { class: 'muted small fan-room-line', text: '제가 낸 자산이 아닙니다 — 팬 방은 낸 분이 엽니다. 그래도 여시려면 「이야기 → 방 만들기」에서 이 자산을 고르세요.' });
    const names = list(group.rooms).map((r) => text(r?.name) || UNNAMED_ROOM);
    const line = h('p', { class: 'muted small fan-room-line' });
    setCopy(line, '방 {0}곳', count(group.room_count));
    return h('div', { class: 'fan-room-line' }, line, raw('p', names.join(' · '), 'small fan-room-names'));
  }

  function drawRows() {
    if (!state.groups.length) return replace(rowsBox);
    replace(
      rowsBox,
      state.groups.map((group) => {
        const holders = h('div', { class: 'fan-holders', attrs: { 'aria-live': 'polite' } });
        const countButton = h('button', { type: 'button', class: 'ghost-btn small fan-count', text: '팬 수 세기' });
        countButton.addEventListener('click', () => countFans(group.asset, countButton, holders));
        let head;
        if (group.need_room) {
          head = raw('strong', group.asset, 'fan-asset');
        } else {
          const box = h('input', { type: 'checkbox', class: 'fan-choose', dataset: { asset: group.asset } });
          box.checked = state.chosen.has(group.asset);
          box.addEventListener('change', () => (box.checked ? state.chosen.add(group.asset) : state.chosen.delete(group.asset)));
          head = h('label', { class: 'check-row fan-check' }, box, raw('strong', group.asset, 'fan-asset'));
        }
        return h(
          'li',
          { class: 'fan-row', dataset: { asset: group.asset } },
          h('div', { class: 'fan-row-head' }, head, group.i_issued ? h('span', { class: 'badge fan-mine', text: '내가 낸 자산' }) : null, countButton),
          roomLine(group),
          holders,
        );
      }),
    );
  }

  async function countFans(asset, button, box) {
    button.disabled = true;
    button.textContent = '세는 중…';
    const answer = await settle(invoke('fan_holders', { asset }));
    button.disabled = false;
    button.textContent = '팬 수 세기';
    if (!answer.ok) return replace(box, h('p', { class: 'notice warn small' }, h('span', { text: shownError(answer.error) })));
    const v = answer.value ?? {};
    const lines = ['why', 'ok_without', 'caveat', 'privacy'].filter((k) => text(v[k])).map((k) => h('p', { class: 'muted small', dataset: { part: k }, text: v[k] }));
    replace(box, h('div', { class: 'fan-count-answer' }, h('p', {}, h('strong', { dataset: { part: 'say' }, text: text(v.say) })), lines));
  }

  async function send() {
    if (state.sending) return;
    const assets = state.groups.filter((g) => state.chosen.has(g.asset)).map((g) => g.asset);
    const say = (...parts) => replace(resultBox, h('p', { class: 'notice warn' }, ...parts));
    if (!assets.length) return say(h('span', { text: NO_ASSET_CHOSEN }));
    const body = textField.value;
    if (!body.trim()) return say(h('span', { text: NO_TEXT }));
    const link = linkField.value.trim();
    const where = h('p', { class: 'modal-text' });
    setCopy(where, '자산 {0}개, 방 {1}곳에 갑니다. 올린 글은 되돌릴 수 없고, 자산이 없는 분도 읽을 수 있습니다.', assets.length, roomsOf(state.groups, state.chosen));
    const yes = await ask({ title: '이 글을 보낼까요?', lines: [where], confirm: '보내기' });
    if (!yes) return;
    state.sending = true;
    sendButton.disabled = true;
    replace(resultBox, loadingState('보내는 중…'));
    const answer = await settle(invoke('fan_announce', { assets, text: body, link: link === '' ? null : link }));
    state.sending = false;
    sendButton.disabled = false;
    if (!answer.ok) return say(h('span', { text: shownError(answer.error) }));
    showResult(answer.value ?? {});
  }

  function showResult(v) {
    const sent = list(v.sent);
    const failed = list(v.failed);
    const where = (e) => [raw('strong', text(e?.room_name) || (e?.room ? UNNAMED_ROOM : text(e?.asset)), 'fan-place'), e?.room ? raw('span', text(e?.asset), 'muted small fan-place-asset') : null];
    replace(
      resultBox,
      h(
        'div',
        { class: 'fan-sent' },
        h('p', { class: failed.length ? 'notice warn fan-sent-say' : 'notice fan-sent-say', text: text(v.say) }),
        sent.length ? h('div', { class: 'fan-went' }, h('h4', { class: 'small-title', text: '간 곳' }), h('ul', { class: 'fan-places' }, sent.map((e) => h('li', {}, where(e))))) : null,
        failed.length
          ? h('div', { class: 'fan-missed' }, h('h4', { class: 'small-title', text: '못 간 곳' }), h('ul', { class: 'fan-places' }, failed.map((e) => h('li', {}, where(e), h('p', { class: 'muted small fan-why', text: text(e?.why) })))))
          : null,
        text(v.caveat) ? h('p', { class: 'muted small fan-caveat', text: v.caveat }) : null,
      ),
    );
  }

  return { card, load, refresh: () => (state.loaded ? load() : undefined) };
}
