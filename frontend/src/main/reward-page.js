// The page "나눠주기": the owner books a block at which the node freezes an
// asset's holder list, watches the bookings until the chain passes them,
// reads the frozen list, and shares out RVN or another asset among those
// holders, first as a dry run and then for real. The node does all of it;
// the page keeps only what the owner typed.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { formatCount, formatRvn } from '../shared/format.js';
import { settle } from '../shared/states.js';

// Where a distribution's outcome is unknown: the command's failure begins
// with this marker, and the page offers the node's status of it.
export const UNKNOWN_MARK = 'REWARD_UNKNOWN: ';

export const CHOICES = [
  { minutes: 10, label: '10분 뒤' },
  { minutes: 60, label: '1시간 뒤' },
  { minutes: 360, label: '6시간 뒤' },
  { minutes: 1440, label: '내일 이맘때' },
];

// The booking height `minutes` from now: at least two blocks ahead.
export function bookingHeight(height, secondsPerBlock, minutes) {
  const spb = Number.isFinite(secondsPerBlock) && secondsPerBlock > 0 ? secondsPerBlock : 60;
  return height + Math.max(2, Math.floor((minutes * 60) / spb + 0.5));
}

// An entry's booked height: `block_height`, else `height`, else 0.
export function entryHeight(entry) {
  for (const key of ['block_height', 'height']) {
    if (Number.isInteger(entry?.[key])) return entry[key];
  }
  return 0;
}

// The leave-out field as the node wants it: pieces between commas, trimmed, none empty.
export function skipList(text) {
  return String(text ?? '')
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
}

// Up to 20 of the wallet's own addresses worth leaving out: those holding
// RVN or carrying a name.
export function ownAddresses(book) {
  const rows = Array.isArray(book?.rows) ? book.rows : [];
  return rows
    .filter((r) => r && typeof r.address === 'string' && r.address && ((typeof r.balance === 'number' && r.balance > 0) || (typeof r.label === 'string' && r.label.trim())))
    .slice(0, 20)
    .map((r) => r.address);
}

const json = (value) => raw('pre', JSON.stringify(value, null, 2), 'reward-json mono');

function card(title, ...body) {
  return h('article', { class: 'card reward-card' }, h('h2', { class: 'card-title', text: title }), ...body);
}

function field(label, input) {
  return h('label', { class: 'reward-field' }, h('span', { class: 'field-label', text: label }), input);
}

export function rewardPage({ call, ask, takeAsset = () => '' }) {
  const warning = h('div', { class: 'reward-warning', hidden: true });
  const cards = h('div', { class: 'reward-cards', hidden: true });

  // Card 1: when the list freezes.
  const asset = h('input', { type: 'text', class: 'text-input mono', id: 'reward-asset', autocomplete: 'off', spellcheck: 'false', attrs: { 'aria-label': '자산 이름' } });
  const choiceRow = h('div', { class: 'reward-choices', attrs: { role: 'radiogroup' } });
  const when = h('p', { class: 'reward-when' });
  const book = h('button', { type: 'button', class: 'primary-btn', id: 'reward-book', text: '예약' });
  const booked = h('p', { class: 'reward-note', attrs: { 'aria-live': 'polite' } });
  let now = null;
  let minutes = CHOICES[0].minutes;
  let height = null;
  const choiceButtons = CHOICES.map((c) =>
    h('button', { type: 'button', class: 'chip-btn', dataset: { minutes: String(c.minutes) }, attrs: { role: 'radio' }, text: c.label, on: { click: () => choose(c.minutes) } }),
  );
  choiceRow.append(...choiceButtons);

  function choose(m) {
    minutes = m;
    for (const b of choiceButtons) {
      const on = Number(b.dataset.minutes) === m;
      b.classList.toggle('on', on);
      b.setAttribute('aria-checked', String(on));
    }
    if (!now) return;
    height = bookingHeight(now.height, now.seconds_per_block, m);
    setCopy(when, '그때 명단이 굳습니다. ({0}번 블록)', formatCount(height));
    showBasis();
  }

  book.addEventListener('click', async () => {
    if (book.disabled || height === null) return;
    book.disabled = true;
    try {
      const answer = await settle(call('reward_request', { asset: asset.value.trim(), height }));
      if (answer.ok) {
        setCopy(booked, '예약했습니다. 그 블록이 지나면 명단이 굳습니다.');
        booked.classList.remove('bad');
        await loadRequests();
      } else {
        booked.classList.add('bad');
        replace(booked, raw('span', answer.error));
      }
    } finally {
      book.disabled = false;
    }
  });

  // Card 2: the bookings.
  const list = h('div', { class: 'reward-list' });
  let listing = 0;

  async function loadRequests() {
    const ticket = ++listing;
    const answer = await settle(call('reward_requests', { asset: asset.value.trim() }));
    // A failed listing leaves the card as it was.
    if (ticket !== listing || !answer.ok) return;
    const entries = Array.isArray(answer.value?.requests) ? answer.value.requests.filter((e) => e && typeof e === 'object') : [];
    const tip = Number.isInteger(answer.value?.now) ? answer.value.now : 0;
    if (!entries.length) return replace(list, h('p', { class: 'muted', text: '아직 예약이 없습니다.' }));
    replace(list, h('ul', { class: 'reward-rows' }, entries.map((e) => requestRow(e, tip))));
  }

  function requestRow(entry, tip) {
    const at = entryHeight(entry);
    const name = typeof entry.asset_name === 'string' ? entry.asset_name : '';
    const left = at - tip;
    const state = left > 0 ? h('span', { class: 'reward-left', copy: ['{0}블록 남음 (약 {1}분)', formatCount(left), formatCount(left)] }) : h('span', { class: 'badge ok', text: '굳었습니다' });
    const out = h('div', { class: 'reward-snapshot', attrs: { 'aria-live': 'polite' } });
    const look = h('button', { type: 'button', class: 'ghost-btn small reward-look', text: '명단 보기' });
    look.addEventListener('click', async () => {
      if (look.disabled) return;
      look.disabled = true;
      try {
        // The listing of every asset names each booking's own asset.
        const of = name || asset.value.trim();
        const answer = await settle(call('reward_snapshot', { asset: of, height: at }));
        if (!answer.ok) return replace(out, raw('span', answer.error, 'bad'));
        const v = answer.value ?? {};
        replace(out, h('span', { copy: ['보유자 {0}명', formatCount(v.holders)] }), h('span', { class: 'reward-total' }, h('span', { text: '합계' }), ' ', raw('span', formatRvn(v.total_owned), 'mono')));
        // This frozen list is the one card 3 pays against.
        if (name) asset.value = name;
        height = at;
        showBasis();
      } finally {
        look.disabled = false;
      }
    });
    return h('li', { class: 'reward-row' }, raw('span', name, 'reward-row-asset mono'), raw('span', formatCount(at), 'reward-row-height mono'), state, look, out);
  }

  // Card 3: sharing out.
  const payWith = h('input', { type: 'text', class: 'text-input mono', id: 'reward-pay', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: 'RVN 또는 자산 이름' } });
  const amount = h('input', { type: 'number', class: 'text-input', id: 'reward-amount', min: '0', step: 'any', autocomplete: 'off' });
  const skip = h('input', { type: 'text', class: 'text-input', id: 'reward-skip', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: '비워 두면 나에게도 보냅니다' } });
  const fill = h('button', { type: 'button', class: 'ghost-btn small', id: 'reward-fill', text: '내 주소 채우기' });
  const dry = h('button', { type: 'button', class: 'ghost-btn', id: 'reward-dry', text: '먼저 계산해 보기' });
  const send = h('button', { type: 'button', class: 'danger-btn', id: 'reward-send', text: '진짜로 보내기', disabled: true });
  const basis = h('p', { class: 'muted small reward-basis' });
  const result = h('div', { class: 'reward-result', attrs: { 'aria-live': 'polite' } });
  let busy = false;

  function showBasis() {
    if (height === null) return replace(basis);
    setCopy(basis, '{0} · {1}번 블록 명단으로 나눕니다.', asset.value.trim() || '—', formatCount(height));
  }

  // Any change of what would be paid asks for a new dry run first.
  for (const input of [asset, payWith, amount, skip]) input.addEventListener('input', () => ((send.disabled = true), showBasis()));
  choiceRow.addEventListener('click', () => (send.disabled = true));

  fill.addEventListener('click', async () => {
    if (fill.disabled) return;
    fill.disabled = true;
    try {
      const answer = await settle(call('addr_book'));
      if (answer.ok) {
        skip.value = ownAddresses(answer.value).join(', ');
        send.disabled = true;
      } else replace(result, raw('p', answer.error, 'bad'));
    } finally {
      fill.disabled = false;
    }
  });

  function args(isDry, passphrase) {
    const n = Number(amount.value);
    return { asset: asset.value.trim(), height: height ?? 0, payWith: payWith.value.trim(), amount: Number.isFinite(n) ? n : 0, skip: skipList(skip.value), dry: isDry, passphrase };
  }

  function failed(error, sent) {
    const text = String(error ?? '');
    if (!text.startsWith(UNKNOWN_MARK)) return replace(result, raw('p', text, 'bad'));
    // The node may have paid: the owner reads its status before anything else.
    const status = h('button', { type: 'button', class: 'ghost-btn small', id: 'reward-status', text: '상태 확인' });
    const out = h('div', { class: 'reward-status-out' });
    status.addEventListener('click', async () => {
      if (status.disabled) return;
      status.disabled = true;
      const { dry: _dry, passphrase: _pass, ...which } = sent;
      const answer = await settle(call('reward_status', which));
      status.disabled = false;
      replace(out, answer.ok ? [h('p', { class: 'reward-result-head', text: '나눠 주기 상태' }), json(answer.value)] : raw('p', answer.error, 'bad'));
    });
    replace(result, raw('p', text.slice(UNKNOWN_MARK.length), 'bad'), status, out);
  }

  dry.addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    dry.disabled = true;
    send.disabled = true;
    replace(result, h('p', { class: 'muted', text: '계산 중…' }));
    try {
      const sent = args(true, null);
      const answer = await settle(call('reward_distribute', sent));
      if (!answer.ok) return failed(answer.error, sent);
      replace(result, h('p', { class: 'reward-result-head', text: '이렇게 나갑니다' }), json(answer.value?.result ?? null));
      send.disabled = false;
    } finally {
      busy = false;
      dry.disabled = false;
    }
  });

  send.addEventListener('click', async () => {
    if (busy || send.disabled) return;
    busy = true;
    try {
      const sent = args(false, null);
      const sure = await ask.confirm({
        title: '정말 보낼까요?',
        lines: [h('span', { copy: ['{0} 보유자에게 {1} {2} 을 나눠 줍니다. 되돌릴 수 없습니다.', sent.asset, sent.payWith, formatRvn(sent.amount)] })],
        confirm: '보내기',
        danger: true,
      });
      if (!sure) return;
      const pass = await ask.password({ title: '지갑 암호', note: '한 번만 열고 바로 잠급니다.' });
      if (!pass) return;
      send.disabled = true;
      dry.disabled = true;
      replace(result, h('p', { class: 'muted', text: '보내는 중…' }));
      sent.passphrase = pass;
      const answer = await settle(call('reward_distribute', sent));
      if (!answer.ok) return failed(answer.error, sent);
      replace(result, h('p', { class: 'reward-result-head ok', text: '보냈습니다' }), json(answer.value?.result ?? null));
    } finally {
      busy = false;
      dry.disabled = false;
    }
  });

  cards.append(
    card('1. 명단을 굳힐 때를 정합니다', field('자산 이름', asset), choiceRow, when, h('div', { class: 'reward-actions' }, book), booked),
    card('2. 예약해 둔 것', list),
    card(
      '3. 나눠 주기',
      h('p', { class: 'reward-caution', text: '보낸 것은 되돌릴 수 없습니다. 먼저 계산해 본 뒤에만 보낼 수 있습니다.' }),
      basis,
      field('무엇으로 줄까요', payWith),
      field('전체 얼마', amount),
      field('나에게는 안 보내기', skip),
      h('div', { class: 'reward-actions' }, fill, dry, send),
      result,
    ),
  );
  asset.addEventListener('change', () => loadRequests());

  const el = h('div', { class: 'reward-page' }, warning, cards);

  async function load() {
    minutes = CHOICES[0].minutes;
    const wanted = takeAsset();
    if (wanted) {
      asset.value = wanted;
      send.disabled = true;
    }
    const ready = await settle(call('reward_ready'));
    if (!ready.ok || ready.value?.ready !== true) {
      const why = ready.ok ? ready.value?.why : ready.error;
      const fix = ready.ok ? ready.value?.fix : '';
      replace(warning, h('strong', { class: 'reward-why', text: String(why ?? '') }), fix ? h('p', { class: 'reward-fix', text: String(fix) }) : null);
      warning.hidden = false;
      cards.hidden = true;
      return;
    }
    warning.hidden = true;
    cards.hidden = false;
    const tip = await settle(call('reward_now'));
    if (tip.ok && Number.isInteger(tip.value?.height)) {
      now = tip.value;
      choose(minutes);
    } else if (!tip.ok) replace(when, raw('span', tip.error, 'bad'));
    await loadRequests();
  }

  choose(minutes);
  return { el, load, refresh: load };
}

export function mountReward({ root, call, ask, takeAsset }) {
  const view = rewardPage({ call, ask, takeAsset });
  replace(root.querySelector('#page-reward [data-slot="reward"]'), view.el);
  return view;
}
