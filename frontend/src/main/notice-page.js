// The page "공지": notices to everyone who holds one of the shop's assets (sent
// on the asset's chain message channel), the notices this computer's node
// has received, and direct messages to another computer over IPFS pubsub.
// Notice titles and bodies, channel names, transaction ids and the program's
// answers come from outside: they go onto the page as text only.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';

const text = (v) => (typeof v === 'string' ? v : '');

// The channel names of a my_channels answer.
export function channelsOf(answer) {
  const list = answer && typeof answer === 'object' && Array.isArray(answer.channels) ? answer.channels : [];
  return list.filter((c) => typeof c === 'string');
}

// The root name of an asset: without its marks and what follows a "/", "#" or "~".
export function rootName(asset) {
  return text(asset).replace(/!+$/, '').split(/[/#~]/)[0];
}

// How long ago a Unix time was: [pattern, value] for the page walker, or
// null when the value is not a time.
// The node writes a message's time as UTC text ("2023-11-14 22:13:20").
const NODE_TIME = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;

function secondsOf(value) {
  if (typeof value === 'number') return value;
  if (typeof value !== 'string' || value.trim() === '') return NaN;
  const m = NODE_TIME.exec(value.trim());
  if (!m) return Number(value);
  const [, y, mo, d, hh, mm, ss] = m.map(Number);
  return Date.UTC(y, mo - 1, d, hh, mm, ss) / 1000;
}

export function ageOf(value, nowMs) {
  const seconds = secondsOf(value);
  if (!Number.isFinite(seconds)) return null;
  const past = Math.max(0, Math.floor(nowMs / 1000 - seconds));
  if (past < 60) return ['방금'];
  if (past < 3600) return ['{0}분 전', Math.floor(past / 60)];
  if (past < 86400) return ['{0}시간 전', Math.floor(past / 3600)];
  return ['{0}일 전', Math.floor(past / 86400)];
}

// What an inbox entry shows: its heading, its body (null when the notice
// could not be read) and the line under it.
export function entryShown(entry, nowMs) {
  const notice = entry?.notice?.zulto_notice;
  const title = text(notice?.title);
  const body = typeof notice?.body === 'string' ? notice.body : null;
  const channel = text(entry?.channel);
  const age = entry?.time === null || entry?.time === undefined ? null : ageOf(entry.time, nowMs);
  return { heading: title || channel || null, body, channel, age };
}

export function mountNotices({ root = document, call, shopName = () => '', now = () => Date.now() }) {
  const page = root.getElementById('page-msg');
  const slot = page.querySelector('[data-slot="msg"]');
  const state = { channels: [], tab: 'send', listing: 0, busy: false };

  // ---- tabs ----------------------------------------------------------------
  const tabButton = (id, label) => h('button', { type: 'button', class: 'tab-link', role: 'tab', dataset: { msgTab: id }, text: label });
  const tabs = [tabButton('send', '공지 보내기'), tabButton('inbox', '받은 공지'), tabButton('pubsub', '서버끼리 대화')];
  const panes = {};

  // ---- send ----------------------------------------------------------------
  const channel = h('select', { class: 'select', id: 'msg-channel', attrs: { 'aria-label': '어느 자산 보유자에게' } });
  const channelNote = h('p', { class: 'muted small msg-channel-note' });
  const title = h('input', { type: 'text', class: 'text-input', id: 'msg-title', autocomplete: 'off', attrs: { placeholder: '이번 주 휴무 안내' } });
  const body = h('textarea', { class: 'text-input msg-body-input', id: 'msg-body', rows: '4', attrs: { placeholder: '9월 20일 하루 쉽니다' } });
  const send = h('button', { type: 'button', class: 'primary-btn', id: 'msg-send', text: '공지 보내기' });
  const sendResult = h('div', { class: 'msg-result', attrs: { 'aria-live': 'polite' } });
  const field = (label, el) => h('label', { class: 'shop-field' }, h('span', { class: 'send-label', text: label }), el);
  panes.send = h(
    'div',
    { class: 'msg-pane', dataset: { msgPane: 'send' } },
    h(
      'article',
      { class: 'card' },
      h('div', { class: 'card-body msg-form' }, field('어느 자산 보유자에게', channel), channelNote, field('제목', title), field('내용', body)),
      h(
        'div',
        { class: 'notice warn msg-warning' },
        h('p', {}, h('span', { text: '보낸 공지는' }), ' ', h('b', { text: '지울 수 없습니다.' }), ' ', h('span', { text: '공개 장부에 영구히 남고 누구나 볼 수 있습니다.' })),
        h('p', { text: '보낼 때마다 네트워크 수수료가 듭니다. 답장은 오지 않습니다 — 이건 방송입니다.' }),
      ),
      h('div', { class: 'setting-actions' }, send),
      sendResult,
    ),
  );

  function drawChannels(answer) {
    const chosen = channel.value;
    if (!answer.ok) {
      state.channels = [];
      replace(channel);
      replace(channelNote, raw('span', shownError(answer.error)));
    } else {
      state.channels = channelsOf(answer.value);
      replace(channel, state.channels.map((c) => raw('option', c)));
      for (const [i, c] of state.channels.entries()) channel.options[i].value = c;
      if (state.channels.includes(chosen)) channel.value = chosen;
      replace(
        channelNote,
        h('span', { text: state.channels.length ? '이 자산을 가진 사람 전원에게 갑니다' : '보낼 수 있는 채널이 없습니다. 자산을 발행하면 그 자산이 채널이 됩니다.' }),
      );
    }
    send.disabled = state.busy || state.channels.length === 0;
  }

  async function loadChannels(ask = call) {
    drawChannels(await settle(ask('my_channels')));
  }

  send.addEventListener('click', async () => {
    if (send.disabled || !state.channels.length) return;
    state.busy = true;
    send.disabled = true;
    replace(sendResult, h('p', { class: 'muted msg-sending', text: 'IPFS 파일창고에 올리고 공개 장부에 기록하는 중…' }));
    const answer = await settle(call('broadcast', { channel: channel.value, title: title.value, body: body.value }));
    state.busy = false;
    if (answer.ok) {
      replace(
        sendResult,
        h(
          'div',
          { class: 'notice msg-sent' },
          h('p', {}, h('b', { text: '보냈습니다' })),
          h('p', { class: 'msg-txid' }, h('span', { text: '트랜잭션' }), ' ', raw('span', text(answer.value?.txid), 'mono')),
          h('p', { class: 'small', text: '되돌릴 수 없습니다. 고칠 것이 있으면 정정 공지를 하나 더 보내야 합니다.' }),
        ),
      );
      title.value = '';
      body.value = '';
    } else {
      replace(sendResult, h('div', { class: 'notice warn msg-failed', attrs: { role: 'alert' } }, raw('p', shownError(answer.error))));
    }
    send.disabled = state.channels.length === 0;
  });

  // ---- inbox ---------------------------------------------------------------
  const reload = h('button', { type: 'button', class: 'ghost-btn small', id: 'msg-inbox-load', text: '불러오기' });
  const count = h('span', { class: 'muted small msg-count' });
  const list = h('div', { class: 'msg-inbox', attrs: { 'aria-live': 'polite' } });
  panes.inbox = h(
    'div',
    { class: 'msg-pane', dataset: { msgPane: 'inbox' } },
    h('article', { class: 'card' }, h('div', { class: 'card-title-row' }, count, reload), list),
  );

  function entryView(entry) {
    const shown = entryShown(entry, now());
    const meta = h('p', { class: 'muted small msg-meta' }, raw('span', shown.channel));
    if (shown.age) {
      meta.append(' · ');
      meta.append(setCopy(h('span'), ...shown.age));
    }
    return h(
      'div',
      { class: 'msg-entry' },
      shown.heading === null ? h('h3', { class: 'msg-heading', text: '공지' }) : raw('h3', shown.heading, 'msg-heading'),
      shown.body === null ? h('p', { class: 'muted msg-missing', text: '내용을 불러오지 못했습니다' }) : raw('p', shown.body, 'msg-text'),
      meta,
    );
  }

  async function loadInbox() {
    const ticket = ++state.listing;
    replace(count);
    replace(list, h('p', { class: 'muted', text: '불러오는 중…' }));
    const answer = await settle(call('inbox'));
    if (ticket !== state.listing) return;
    if (!answer.ok) return replace(list, h('div', { class: 'notice warn', attrs: { role: 'alert' } }, raw('p', shownError(answer.error))));
    const entries = Array.isArray(answer.value?.messages) ? answer.value.messages : [];
    setCopy(count, '{0}건', entries.length);
    replace(
      list,
      entries.length ? entries.map(entryView) : h('p', { class: 'muted msg-empty', text: '받은 공지가 없습니다. 어떤 자산을 갖고 있으면 그 발행자의 공지가 여기 옵니다.' }),
    );
  }
  reload.addEventListener('click', loadInbox);

  // ---- pubsub --------------------------------------------------------------
  const ready = h('div', { class: 'notice msg-ready', attrs: { 'aria-live': 'polite' } });
  const topic = h('input', { type: 'text', class: 'text-input', id: 'msg-ps-topic', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: 'zulto-도매-2026' } });
  const said = h('input', { type: 'text', class: 'text-input', id: 'msg-ps-text', autocomplete: 'off', attrs: { placeholder: '원두 20kg 다음 주에 가능할까요?' } });
  const speak = h('button', { type: 'button', class: 'primary-btn', id: 'msg-ps-send', text: '보내기' });
  speak.disabled = true;
  const note = h('p', { class: 'small msg-ps-note', attrs: { 'aria-live': 'polite' } });
  panes.pubsub = h(
    'div',
    { class: 'msg-pane', dataset: { msgPane: 'pubsub' } },
    h(
      'article',
      { class: 'card' },
      ready,
      h(
        'div',
        { class: 'card-body msg-form' },
        field('대화방 이름 (상대와 미리 정한 것)', topic),
        h('p', { class: 'muted small', text: '이 이름을 아는 사람은 누구나 들을 수 있습니다. 비밀 대화가 아닙니다.' }),
        h('label', { class: 'shop-field' }, h('span', { class: 'send-label', text: '할 말' }), h('span', { class: 'msg-say' }, said, speak)),
        note,
      ),
      h(
        'p',
        { class: 'muted small msg-closing' },
        h('span', { text: '서버 없이 두 컴퓨터가 직접 주고받습니다. 수수료도 없습니다.' }),
        h('br'),
        h('span', { text: '대신' }),
        ' ',
        h('b', { text: '상대가 켜져 있어야' }),
        ' ',
        h('span', { text: '하고, 지나간 말은 남지 않습니다.' }),
        ' ',
        h('span', { text: '손님 폰에는 닿지 않습니다 — 그쪽은 위의 공지나 매장 wifi를 씁니다.' }),
      ),
    ),
  );

  async function loadReady() {
    const answer = await settle(call('pubsub_ready'));
    // A failed command leaves the box as it was.
    if (!answer.ok) return;
    const on = answer.value?.ready === true;
    ready.classList.toggle('warn', !on);
    if (on) replace(ready, h('p', {}, h('span', { class: 'good', text: '서버끼리 직접 대화할 수 있습니다.' }), ' ', h('span', { text: '서버도 수수료도 없습니다.' })));
    else replace(ready, h('p', {}, h('b', { text: '아직 켜져 있지 않습니다.' }), h('br'), raw('span', text(answer.value?.how))));
    speak.disabled = !on;
  }

  speak.addEventListener('click', async () => {
    const t = topic.value.trim();
    const words = said.value.trim();
    if (speak.disabled || !t || !words) return;
    speak.disabled = true;
    const answer = await settle(call('pubsub_send', { topic: t, from: text(shopName()), text: words }));
    speak.disabled = false;
    if (answer.ok) {
      said.value = '';
      replace(note, h('span', { class: 'good', text: '보냈습니다.' }), ' ', h('span', { text: '상대가 켜져 있어야 받습니다.' }));
    } else {
      replace(note, raw('span', shownError(answer.error), 'warn-text'));
    }
  });

  // ---- the page --------------------------------------------------------------
  function showTab(id) {
    state.tab = id;
    for (const b of tabs) {
      b.classList.toggle('on', b.dataset.msgTab === id);
      b.setAttribute('aria-selected', String(b.dataset.msgTab === id));
    }
    for (const [key, pane] of Object.entries(panes)) pane.classList.toggle('on', key === id);
    if (id === 'inbox') loadInbox();
    else if (id === 'pubsub') loadReady();
  }
  for (const b of tabs) b.addEventListener('click', () => showTab(b.dataset.msgTab));

  replace(
    slot,
    h('button', { type: 'button', class: 'link-btn msg-back', dataset: { goto: 'shop' }, text: '← 가게' }),
    h('p', { class: 'lede msg-lede', text: '자산을 가진 사람 전원에게 갑니다. 답장은 받을 수 없습니다.' }),
    h('nav', { class: 'shop-tabs msg-tabs', role: 'tablist' }, tabs),
    panes.send,
    panes.inbox,
    panes.pubsub,
  );
  showTab('send');
  drawChannels({ ok: true, value: { channels: [] } });
  replace(channelNote);

  return {
    // The channels are read when the window starts (`ask`: a quiet caller).
    start: (ask) => loadChannels(ask),
    // The asset panel's button: the send tab, the channels read again and
    // the asset's root name chosen when it is one of them.
    async openSend(asset) {
      showTab('send');
      await loadChannels();
      const name = rootName(asset);
      if (state.channels.includes(name)) channel.value = name;
    },
    showTab,
  };
}
