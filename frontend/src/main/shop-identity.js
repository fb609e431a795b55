// The "내 가게" page: how the shop is known outside this computer. Its name
// on the public ledger, the shops already listed there, the profile document
// other shops read, telling them the shop is open, and moving the signboard
// key onto the chain profile so the 12 words alone bring it back.
// Everything another shop wrote (names, descriptions, pictures' names) goes
// onto the page as text only.
import { shopPhotoCard } from './shop-photo.js';
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatDateTime } from '../shared/format.js';
import { errorState, loadingState, settle } from '../shared/states.js';

const text = (v) => (typeof v === 'string' ? v : '');
const card = (key, title, ...body) =>
  h('section', { class: 'card shop-card', dataset: { card: key } }, h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: title })), h('div', { class: 'card-body' }, ...body));

export const ALREADY_MOVED = '이미 12단어에서 나온 열쇠를 쓰고 있습니다. 바꿀 것이 없습니다.';

// ---- the shop's name -------------------------------------------------------

// The new-asset sheet, loaded the first time the owner registers a name.
const wizardSheet = (options) => import('./asset-wizard.js').then((m) => m.openWizard(options));

// The button under a free name: the new-asset sheet opened on that root
// name, with the burn issuing it costs. No button when the name rules do not
// read it as a root name with a burn: the card never states a cost it guessed.
async function registerButton({ call, input, openWizard }) {
  const full = await settle(call('shop_asset_name', { input }));
  if (!full.ok || typeof full.value !== 'string' || !full.value) return null;
  const rules = await settle(call('validate_name', { name: full.value }));
  const burn = rules.ok && rules.value?.valid === true && rules.value.kind === 'root' ? Number(rules.value.burn) : NaN;
  if (!Number.isFinite(burn) || burn <= 0) return null;
  const button = h('button', { type: 'button', class: 'primary-btn', id: 'shop-name-register', dataset: { asset: full.value }, copy: ['{0} 등록하기 · {1} RVN 소각', full.value, burn] });
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    button.disabled = true;
    try {
      const sheet = await openWizard({ call, begin: { kind: 'root', name: full.value } });
      await sheet?.ready;
    } finally {
      button.disabled = false;
    }
  });
  return h('div', { class: 'setting-actions shop-name-register' }, button);
}

export function nameCard({ call, openWizard = wizardSheet }) {
  const input = h('input', { type: 'text', class: 'text-input', id: 'shop-name-input', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: '예: my cafe', 'aria-label': '가게 이름' } });
  const candidate = h('p', { class: 'shop-name-candidate', attrs: { 'aria-live': 'polite' } });
  const check = h('button', { type: 'button', class: 'ghost-btn', id: 'shop-name-check', text: '쓸 수 있는지 보기' });
  const answer = h('div', { class: 'shop-name-answer', attrs: { 'aria-live': 'polite' } });
  let typed = 0;
  let asks = 0;

  input.addEventListener('input', async () => {
    const ticket = ++typed;
    asks++;
    replace(answer);
    if (!input.value.trim()) return replace(candidate);
    const name = await settle(call('shop_asset_name', { input: input.value }));
    if (ticket !== typed) return;
    replace(candidate, name.ok ? [h('span', { class: 'muted', text: '공개 장부에 올라갈 이름' }), ' ', raw('b', text(name.value), 'mono')] : h('span', { class: 'notice warn', text: shownError(name.error) }));
  });

  check.addEventListener('click', async () => {
    if (!input.value.trim()) return replace(answer, h('p', { class: 'notice warn', text: '가게 이름을 적어 주세요.' }));
    // Typing again clears the answer; an answer for a name no longer typed is dropped.
    const ticket = ++asks;
    const asked = input.value;
    check.disabled = true;
    replace(answer, loadingState('공개 장부에 물어보는 중…'));
    const free = await settle(call('shop_name_free', { name: asked }));
    const register = free.ok && free.value === true ? await registerButton({ call, input: asked, openWizard }) : null;
    check.disabled = false;
    if (ticket !== asks) return;
    if (!free.ok) return replace(answer, h('p', { class: 'notice warn', text: shownError(free.error) }));
    replace(answer, free.value === true ? [h('p', { class: 'notice ok', text: '아무도 쓰지 않는 이름입니다. 이 이름으로 등록할 수 있습니다.' }), register] : h('p', { class: 'notice warn', text: '이미 누가 쓰고 있는 이름입니다. 다른 이름을 골라 주세요.' }));
  });

  return {
    card: card(
      'shop-name',
      '가게 이름',
      h('p', { class: 'muted', text: '공개 장부에 낼 가게 이름이에요. 영어 대문자와 숫자로 바뀌고, 앞에 SW.S. 가 붙어요.' }),
      h('div', { class: 'setting-actions' }, input, check),
      candidate,
      answer,
    ),
  };
}

// ---- shops on the ledger ---------------------------------------------------

export function listCard({ call, count = 20 }) {
  const rows = h('div', { class: 'shop-rows' });
  const history = h('div', { class: 'shop-history', attrs: { 'aria-live': 'polite' } });
  let start = 0;
  const more = h('button', { type: 'button', class: 'ghost-btn', id: 'shops-more', text: '다음 쪽', hidden: true });
  const back = h('button', { type: 'button', class: 'ghost-btn', id: 'shops-back', text: '앞 쪽', hidden: true });

  async function when(asset) {
    replace(history, loadingState());
    const got = await settle(call('shop_history', { asset }));
    if (!got.ok) return replace(history, h('p', { class: 'notice warn', text: shownError(got.error) }));
    const a = got.value ?? {};
    replace(
      history,
      h(
        'p',
        { class: 'notice' },
        raw('b', text(a.asset) || asset, 'mono'),
        ' ',
        a.pending ? h('span', { text: '아직 블록에 담기지 않았습니다.' }) : h('span', { copy: ['{0}번 블록, {1}부터 있었습니다.', a.block ?? '?', a.since ? formatDateTime(a.since) : '?'] }),
      ),
    );
  }

  function row(shop) {
    const title = text(shop?.title) || text(shop?.name) || text(shop?.asset);
    return h(
      'div',
      { class: 'shop-row' },
      h(
        'div',
        { class: 'shop-row-main' },
        raw('span', title, 'shop-row-title'),
        title !== text(shop?.asset) ? raw('span', text(shop?.asset), 'mono muted small shop-row-asset') : null,
        text(shop?.description) ? raw('p', shop.description, 'muted small shop-row-desc') : null,
      ),
      h(
        'div',
        { class: 'shop-row-side' },
        shop?.profile_ok === false || shop?.offline === true
          ? h('span', { class: 'badge warn', text: '정보 없음' })
          : typeof shop?.ipfs_hash === 'string'
            ? h('span', { class: 'badge ok', text: '정보 있음' })
            : null,
        h('button', { type: 'button', class: 'link-btn', text: '언제 생겼나', on: { click: () => when(text(shop?.asset)) } }),
      ),
    );
  }

  async function load() {
    replace(rows, loadingState());
    const got = await settle(call('list_shops', { count, start }));
    if (!got.ok) return replace(rows, errorState(got.error, load));
    const shops = Array.isArray(got.value?.shops) ? got.value.shops : [];
    replace(rows, shops.length ? shops.map(row) : h('p', { class: 'muted', text: start ? '더 없어요.' : '아직 공개 장부에서 찾은 가게가 없어요.' }));
    more.hidden = shops.length < count;
    back.hidden = start === 0;
  }
  more.addEventListener('click', () => ((start += count), load()));
  back.addEventListener('click', () => ((start = Math.max(0, start - count)), load()));

  return {
    card: card('shops', '공개 장부의 가게들', rows, h('div', { class: 'setting-actions' }, back, more), history),
    load,
  };
}

// ---- the profile document --------------------------------------------------

// The arguments of build_shop_profile from the stored shop settings.
export function profileArgs(shop) {
  const s = shop && typeof shop === 'object' && !Array.isArray(shop) ? shop : {};
  const names = {};
  for (const [lang, key] of [['ko', 'name'], ['en', 'name_en'], ['ja', 'name_ja'], ['zh', 'name_zh']]) if (text(s[key]).trim()) names[lang] = s[key];
  const opt = (v) => (typeof v === 'string' && v.trim() ? v : null);
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  return {
    displayNames: names,
    descriptions: text(s.description).trim() ? { ko: s.description } : {},
    paymentAddress: text(s.payment_address),
    location: opt(s.location),
    lat: num(s.lat),
    lon: num(s.lon),
    phone: opt(s.phone),
    delivery: s.delivery === true,
    pickup: s.pickup !== false,
    menuCid: null,
    icon: opt(s.icon),
    photosCid: opt(s.photos_cid),
    orderUrl: opt(s.order_url),
  };
}

export function profileCard({ call }) {
  const out = h('div', { class: 'shop-profile' });
  const make = h('button', { type: 'button', class: 'ghost-btn', id: 'profile-build', text: '지금 설정으로 만들어 보기' });

  async function build() {
    make.disabled = true;
    replace(out, loadingState());
    try {
      const shop = await call('shop_load');
      const doc = await call('build_shop_profile', profileArgs(shop));
      const asset = doc?.rip0014?.metadata?.asset_data ?? {};
      replace(
        out,
        h('p', {}, h('span', { class: 'muted', text: '대표 이름' }), ' ', raw('b', text(asset.name) || '—')),
        text(doc?.rip0014?.metadata?.other_data?.nostr_pubkey) ? null : h('p', { class: 'notice warn', text: '간판 열쇠를 읽지 못해 문서에 넣지 않았어요.' }),
        raw('pre', JSON.stringify(doc, null, 2), 'log-box shop-profile-json'),
      );
    } catch (err) {
      replace(out, errorState(err, build));
    } finally {
      make.disabled = false;
    }
  }
  make.addEventListener('click', build);
  return {
    card: card(
      'profile',
      '가게 정보 문서',
      h('p', { class: 'muted', text: '다른 가게와 손님이 공개 장부에서 읽는 문서예요. 가게 설정의 이름·소개·주소로 만들어져요.' }),
      h('div', { class: 'setting-actions' }, make),
      out,
    ),
  };
}

// ---- telling others the shop is open ---------------------------------------

export function announceCard({ call }) {
  const asset = h('input', { type: 'text', class: 'text-input mono', id: 'announce-asset', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: 'SW.S.MY_CAFE', 'aria-label': '가게 자산 이름' } });
  const url = h('input', { type: 'text', class: 'text-input', id: 'announce-url', autocomplete: 'off', spellcheck: 'false', attrs: { placeholder: 'https:// (비우면 지금은 닫힘으로 알려요)', 'aria-label': '주문 주소' } });
  const again = h('button', { type: 'button', class: 'primary-btn', id: 'announce-again', text: '다시 알리기' });
  const send = h('button', { type: 'button', class: 'ghost-btn', id: 'announce-send', text: '이 주소로 알리기' });
  const out = h('div', { class: 'announce-result', attrs: { 'aria-live': 'polite' } });

  function show(answer) {
    if (!answer.ok) return replace(out, h('p', { class: 'notice warn', text: shownError(answer.error) }));
    const took = Array.isArray(answer.value?.ok) ? answer.value.ok : [];
    const failed = Array.isArray(answer.value?.failed) ? answer.value.failed : [];
    replace(
      out,
      h('p', { class: ['notice', took.length ? 'ok' : 'warn'], copy: ['중계소 {0}곳에 알렸어요.', took.length] }),
      failed.length
        ? h('ul', { class: 'muted small' }, failed.map((f) => h('li', {}, raw('span', text(f?.relay ?? f?.url ?? f?.[0] ?? (typeof f === 'string' ? f : '')), 'mono'), ' ', raw('span', text(f?.reason ?? f?.error ?? f?.[1])))))
        : null,
    );
  }

  async function run(button, job) {
    button.disabled = true;
    replace(out, loadingState('알리는 중…'));
    show(await settle(job()));
    button.disabled = false;
  }
  again.addEventListener('click', () => run(again, () => call('shop_refresh')));
  send.addEventListener('click', () => run(send, () => call('shop_announce', { asset: asset.value, url: url.value })));

  async function load() {
    const shop = await settle(call('shop_load'));
    if (shop.ok && !asset.value) asset.value = text(shop.value?.chain_asset);
  }

  return {
    card: card(
      'announce',
      '가게 알리기',
      h('p', { class: 'muted', text: '다른 가게와 손님에게 지금 열려 있고 어디서 주문받는지 알려요. 세 시간 동안 보여요.' }),
      h('div', { class: 'setting-actions' }, again),
      h('div', { class: 'shop-grid-2' }, asset, url),
      h('div', { class: 'setting-actions' }, send),
      out,
    ),
    load,
  };
}

// ---- the signboard key onto the chain profile ------------------------------

export function keyMoveCard({ call }) {
  const body = h('div', { class: 'keymove-body' });
  const out = h('div', { class: 'keymove-result', attrs: { 'aria-live': 'polite' } });

  function draw(plan) {
    if (plan?.blocked === ALREADY_MOVED) return replace(body, h('p', { class: 'notice ok', text: ALREADY_MOVED }));
    const qty = h('input', { type: 'number', class: 'text-input', id: 'keymove-qty', min: '0', step: '1', attrs: { 'aria-label': '늘릴 수량' } });
    qty.value = '0';
    if (typeof plan?.max_add === 'number') qty.max = String(plan.max_add);
    const agree = h('input', { type: 'checkbox', id: 'keymove-agree' });
    const go = h('button', { type: 'button', class: 'danger-btn', id: 'keymove-go', text: '간판 열쇠 옮기기', disabled: true });
    const blocked = typeof plan?.blocked === 'string' ? plan.blocked : '';
    agree.addEventListener('change', () => (go.disabled = !agree.checked || Boolean(blocked)));
    go.addEventListener('click', async () => {
      const n = Number(qty.value);
      if (!Number.isInteger(n) || n < 0) return replace(out, h('p', { class: 'notice warn', text: '늘릴 수량은 0 이상의 정수로 적어 주세요.' }));
      go.disabled = true;
      agree.disabled = true;
      replace(out, loadingState('공개 장부에 새기는 중…'));
      const moved = await settle(call('shop_key_move', { qty: n, passphrase: null }));
      agree.disabled = false;
      if (!moved.ok) {
        go.disabled = !agree.checked;
        return replace(out, h('p', { class: 'notice warn', text: shownError(moved.error) }));
      }
      const r = moved.value ?? {};
      replace(out, h('div', { class: 'notice ok' }, h('p', { text: text(r.note) || '옮겼습니다.' }), h('p', { class: 'small' }, h('span', { text: '거래번호' }), ' ', raw('span', text(r.txid), 'mono modal-txid'))));
      agree.checked = false;
    });
    replace(
      body,
      h(
        'div',
        { class: 'keymove-facts' },
        h('span', { class: 'muted small', text: '가게 자산' }), raw('span', text(plan?.asset), 'mono'),
        h('span', { class: 'muted small', text: '지금 열쇠' }), text(plan?.now_pubkey) ? raw('span', plan.now_pubkey, 'mono small') : h('span', { class: 'small', text: '없음' }),
        h('span', { class: 'muted small', text: '새 열쇠' }), raw('span', text(plan?.new_pubkey) || '—', 'mono small'),
      ),
      h('p', { class: 'notice warn keymove-cost', copy: ['옮기려면 공개 장부에 한 번 새겨야 해서 {0} RVN 이 태워집니다. 되돌릴 수 없습니다.', plan?.burn ?? 100] }),
      text(plan?.note) ? h('p', { class: 'muted small', text: plan.note }) : null,
      blocked ? h('p', { class: 'notice warn keymove-blocked', text: blocked }) : null,
      h('label', { class: 'shop-field' }, h('span', { class: 'send-label', copy: ['늘릴 수량 (최대 {0})', typeof plan?.max_add === 'number' ? plan.max_add.toLocaleString('ko-KR') : '?'] }), qty),
      h('label', { class: 'check-row' }, agree, h('span', { copy: ['{0} RVN 이 태워지는 것을 알고 옮깁니다.', plan?.burn ?? 100] })),
      h('div', { class: 'setting-actions' }, go),
    );
    if (blocked) agree.disabled = true;
  }

  async function load() {
    replace(out);
    replace(body, loadingState('공개 장부의 가게 정보를 읽는 중…'));
    const plan = await settle(call('shop_key_move_plan'));
    if (!plan.ok) return replace(body, errorState(plan.error, load));
    draw(plan.value ?? {});
  }

  return {
    card: card(
      'keymove',
      '간판 열쇠를 12단어로 옮기기',
      h('p', { class: 'muted', text: '지금 간판 열쇠는 이 컴퓨터의 파일에만 있어요. 공개 장부의 가게 정보를 12단어에서 나온 열쇠로 바꾸면 컴퓨터를 잃어도 12단어로 되살릴 수 있어요. 먼저 지갑을 열어 두세요.' }),
      body,
      out,
    ),
    load,
  };
}

export function mountShop({ root, call }) {
  const page = root.getElementById('page-shop');
  const name = nameCard({ call });
  const list = listCard({ call });
  const profile = profileCard({ call });
  const announce = announceCard({ call });
  const move = keyMoveCard({ call });
  const photo = shopPhotoCard({ call });
  replace(page.querySelector('[data-slot="shop"]'), name.card, photo.card, announce.card, profile.card, move.card, list.card);
  const load = () => Promise.all([list.load(), announce.load(), move.load(), photo.load()]);
  return { load, takePhoto: (path) => photo.takeDropped(path) };
}
