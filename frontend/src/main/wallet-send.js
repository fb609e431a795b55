// The wallet card "보내기": the owner writes where, what and how much, the
// card shows the node's view of that send (address, history, balance, fee)
// and only then offers the send button. One reviewed send keeps one request
// id for every retry, so a second press after an error can never pay twice.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatDateTime, formatRvn } from '../shared/format.js';
import { currentLanguage } from '../shared/i18n.js';
import { loadingState, settle } from '../shared/states.js';

// Coin sends of at least this many RVN to an address never paid before need
// the last four characters typed back.
export const BIG_SEND = 30000;
export const NAMES_KEY = 'sablewick-send-names';

export const TEXTS = {
  invalid: '이 공개 장부의 주소가 아닙니다. 한 글자라도 틀리면 이렇게 나옵니다.',
  firstTime: '처음 보내는 주소예요. 주소 앞뒤 글자를 한 번 더 확인하세요',
  lastTime: '지난번 {0} · {1}',
  notEnough: '보유 {0}. 보내려는 {1}보다 적습니다.',
  own: '내 지갑끼리 옮기기예요. 돈은 그대로이고 수수료만 나가요.',
  differs: '원본과 다릅니다. 주소가 바뀌었을 수 있으니 보내지 마세요.',
  feeNote: '노드가 지금 계산한 값이에요. 보낼 때 노드가 다시 계산해 아주 조금 다를 수 있어요.',
  feeShort: '수수료까지 합치면 잔액이 모자라요. 금액을 조금 줄여 주세요.',
  feeFailed: '이번 수수료를 노드에 묻지 못했어요.',
  feeInRvn: '자산을 보낼 때도 수수료는 RVN으로 나가요.',
};

// The amount as typed: digits with an optional decimal point; thousands
// commas and spaces are allowed. Anything else is not an amount.
export function parseAmount(text) {
  const t = String(text ?? '').replace(/[\s,]/g, '');
  if (!/^(\d+(\.\d*)?|\.\d+)$/.test(t)) return NaN;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? n : NaN;
}

// Whether the owner must type the address's last four characters back: an
// address this wallet never paid (or one the assistant filled in) for an
// asset send or a big coin send. A history that could not be read counts
// as never paid.
export function needsLastFour({ preview, asset, amount, assisted = false }) {
  if (assisted) return true;
  if (preview?.history?.known === true) return false;
  return Boolean(asset) || Number(amount) >= BIG_SEND;
}

// { ok, differs }: ok once the typed text is the address's last four
// characters in any letter case; differs once four or more are typed and
// they are not.
export function lastFourCheck(address, typed) {
  const want = String(address ?? '').slice(-4).toLowerCase();
  const got = String(typed ?? '').trim().toLowerCase();
  const ok = want.length === 4 && got === want;
  return { ok, differs: !ok && got.length >= 4 };
}

// The fee line of a coin send, from the settled send_fee answer.
export function feeView(answer, amount) {
  if (!answer?.ok) return { kind: 'failed', text: TEXTS.feeFailed };
  const v = answer.value ?? {};
  if (v.short === true) return { kind: 'short', text: TEXTS.feeShort };
  const fee = v.fee;
  if (typeof fee !== 'number' || !Number.isFinite(fee)) return { kind: 'failed', text: TEXTS.feeFailed };
  const total = typeof v.total === 'number' && Number.isFinite(v.total) ? v.total : Number(amount) + fee;
  return { kind: 'priced', fee, total, text: TEXTS.feeNote };
}

// Whether the send button may be pressed. A coin send the fee preview
// found short stays off, as one the balance cannot cover does: the node
// would only refuse it.
export function sendReady({ preview, fee, needsFour, four, busy }) {
  if (busy || !preview || preview.valid !== true || preview.enough !== true) return false;
  if (fee?.kind === 'short') return false;
  return !needsFour || four?.ok === true;
}

// The send itself. A reviewed send gets its request id on the first press
// and keeps it for every retry. Once the node has answered, the money has
// left: the answer is shown even when the acknowledgement fails, and the
// request id is kept apart from the review (which an edit drops) until an
// acknowledgement goes through, tried again before the next send.
export function createSendFlow({ call, newId = () => crypto.randomUUID() }) {
  let reviewed = null;
  const unacknowledged = new Set();

  async function acknowledge(requestId) {
    try {
      await call('send_ack', { requestId });
      unacknowledged.delete(requestId);
    } catch {
      unacknowledged.add(requestId);
    }
  }

  return {
    get reviewed() {
      return reviewed;
    },
    get unacknowledged() {
      return [...unacknowledged];
    },
    review({ address, asset, amount }) {
      reviewed = { address, asset: asset || null, amount, requestId: null };
      return reviewed;
    },
    drop() {
      reviewed = null;
    },
    async send(passphrase) {
      const r = reviewed;
      if (!r) throw new Error('no reviewed send');
      if (!r.requestId) r.requestId = newId();
      for (const id of [...unacknowledged]) await acknowledge(id);
      const pass = passphrase ? passphrase : null;
      const txid = r.asset
        ? await call('send_asset', { asset: r.asset, qty: r.amount, toAddress: r.address, passphrase: pass, requestId: r.requestId })
        : await call('send_rvn', { toAddress: r.address, amount: r.amount, comment: null, passphrase: pass, requestId: r.requestId });
      await acknowledge(r.requestId);
      if (reviewed === r) reviewed = null;
      return { address: r.address, asset: r.asset, amount: r.amount, txid: typeof txid === 'string' ? txid : String(txid ?? '') };
    },
  };
}

// The names the owner gave addresses on this screen, kept in the page's
// storage; a broken entry reads as no names.
export function loadNames(storage = globalThis.localStorage) {
  try {
    const v = JSON.parse(storage?.getItem(NAMES_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export function saveName(address, name, storage = globalThis.localStorage) {
  const names = loadNames(storage);
  names[address] = name;
  storage?.setItem(NAMES_KEY, JSON.stringify(names));
}

// A line that says one text or nothing.
function say(el, text) {
  if (text) return setCopy(el, text);
  el.removeAttribute('data-desktop-copy');
  return replace(el);
}

const unit = (asset) => asset || 'RVN';
const amountText = (n, asset) => `${formatRvn(n)} ${unit(asset)}`;

function field(label, input, id) {
  input.id = id;
  return h('label', { class: 'send-field', attrs: { for: id } }, h('span', { class: 'send-label', text: label }), input);
}

// `onSent` hears of every finished send, for a phone's request that the
// owner is carrying out here.
export function sendCard({ call, storage = globalThis.localStorage, newId, onSent = () => {} } = {}) {
  const flow = createSendFlow({ call, newId });
  const address = h('input', { type: 'text', class: 'text-input mono', spellcheck: 'false', autocomplete: 'off', attrs: { placeholder: '받는 사람의 주소를 붙여 넣어 주세요' } });
  const asset = h('select', { class: 'select' });
  const assetName = h('input', { type: 'text', class: 'text-input mono', spellcheck: 'false', autocomplete: 'off', hidden: true, attrs: { placeholder: '자산 이름', 'aria-label': '자산 이름' } });
  const amount = h('input', { type: 'text', class: 'text-input', inputmode: 'decimal', autocomplete: 'off', attrs: { placeholder: '0' } });
  const addressNote = h('p', { class: 'send-note', attrs: { 'aria-live': 'polite' } });
  const reviewBtn = h('button', { type: 'submit', class: 'primary-btn', id: 'send-review', text: '검토하기' });
  const review = h('div', { class: 'send-review', attrs: { 'aria-live': 'polite' } });
  const result = h('div', { class: 'send-result', attrs: { 'aria-live': 'polite' } });
  let assisted = false;
  let reviews = 0;

  function fillAssets(holdings) {
    const kept = asset.options.length ? asset.value : 'RVN';
    replace(
      asset,
      h('option', { value: 'RVN', translate: 'no', text: 'RVN' }),
      holdings.map((a) => h('option', { value: a.name, translate: 'no', text: `${a.name} (${formatRvn(a.amount)})` })),
      h('option', { value: '', text: '다른 자산 이름 쓰기' }),
    );
    if ([...asset.options].some((o) => o.value === kept)) asset.value = kept;
    assetName.hidden = asset.value !== '';
  }
  fillAssets([]);

  async function load() {
    const list = await settle(call('list_assets'));
    const holdings = list.ok && Array.isArray(list.value) ? list.value.filter((a) => a && typeof a.name === 'string' && a.name && !a.name.endsWith('!')) : [];
    fillAssets(holdings);
  }

  const chosenAsset = () => (asset.value === 'RVN' ? null : asset.value === '' ? assetName.value.trim() : asset.value);

  function dropReview() {
    reviews++;
    flow.drop();
    replace(review);
    reviewBtn.disabled = false;
  }

  async function startReview() {
    replace(result);
    say(addressNote, '');
    addressNote.classList.remove('error');
    const to = address.value.trim();
    const what = chosenAsset();
    const n = parseAmount(amount.value);
    if (!to || !Number.isFinite(n) || (asset.value === '' && !what)) {
      addressNote.classList.add('error');
      return setCopy(addressNote, '받는 주소, 보낼 것, 금액을 모두 적어 주세요.');
    }
    dropReview();
    const ticket = reviews;
    reviewBtn.disabled = true;
    replace(review, loadingState('노드에 물어보는 중…'));
    const preview = await settle(call('preview_send', { address: to, asset: what, amount: n }));
    if (ticket !== reviews) return;
    reviewBtn.disabled = false;
    if (!preview.ok) {
      replace(review);
      addressNote.classList.add('error');
      return setCopy(addressNote, shownError(preview.error));
    }
    const p = preview.value ?? {};
    if (p.valid !== true) {
      replace(review);
      addressNote.classList.add('error');
      return setCopy(addressNote, TEXTS.invalid);
    }
    flow.review({ address: to, asset: what, amount: n });
    let fee = null;
    if (!what) {
      replace(review, loadingState('수수료를 묻는 중…'));
      fee = feeView(await settle(call('send_fee', { address: to, amount: n })), n);
      if (ticket !== reviews) return;
    }
    drawReview({ to, what, n, p, fee });
  }

  function drawReview({ to, what, n, p, fee }) {
    const history = p.history && typeof p.history === 'object' ? p.history : {};
    const label = (typeof history.label === 'string' && history.label) || loadNames(storage)[to] || '';
    const needsFour = needsLastFour({ preview: p, asset: what, amount: n, assisted });
    const four = h('input', { type: 'text', class: 'text-input mono send-four', id: 'send-last4', maxlength: 8, spellcheck: 'false', autocomplete: 'off', attrs: { placeholder: '끝 네 글자' } });
    const fourNote = h('p', { class: 'send-note error', attrs: { 'aria-live': 'polite' } });
    const pass = h('input', { type: 'password', class: 'text-input', id: 'send-pass', autocomplete: 'off', spellcheck: 'false' });
    const sendBtn = h('button', { type: 'button', class: 'primary-btn', id: 'send-confirm', text: '보내기' });
    const fix = h('button', { type: 'button', class: 'ghost-btn', id: 'send-cancel', text: '고치기', on: { click: dropReview } });
    const error = h('div', { class: 'send-error', attrs: { 'aria-live': 'polite' } });
    let busy = false;

    const update = () => {
      const check = lastFourCheck(to, four.value);
      say(fourNote, needsFour && check.differs ? TEXTS.differs : '');
      sendBtn.disabled = !sendReady({ preview: p, fee, needsFour, four: check, busy });
    };
    four.addEventListener('input', update);

    sendBtn.addEventListener('click', async () => {
      if (sendBtn.disabled) return;
      busy = true;
      update();
      replace(error);
      try {
        const done = await flow.send(pass.value);
        pass.value = '';
        replace(review);
        showResult(done, label);
        onSent(done);
      } catch (err) {
        replace(error, h('p', { class: 'notice warn', text: shownError(err) }));
        busy = false;
        update();
      }
    });

    const facts = [h('div', { class: 'fact' }, h('dt', { text: '보낼 금액' }), raw('dd', amountText(n, what)))];
    if (fee?.kind === 'priced') {
      facts.push(
        h('div', { class: 'fact' }, h('dt', { text: '수수료' }), raw('dd', `${formatRvn(fee.fee)} RVN`)),
        h('div', { class: 'fact' }, h('dt', { text: '모두 합쳐서' }), raw('dd', `${formatRvn(fee.total)} RVN`)),
      );
    }
    replace(
      review,
      h('h3', { class: 'small-title', text: '보내기 전에 확인해 주세요' }),
      h(
        'div',
        { class: 'send-recipient' },
        label ? raw('b', label, 'send-recipient-name') : h('b', { class: 'send-recipient-name muted', text: '이름 없는 주소' }),
        raw('span', to, 'mono send-recipient-address'),
        history.known === true
          ? h('p', { class: 'muted small send-history', copy: [TEXTS.lastTime, history.last_amount == null ? '—' : `${formatRvn(history.last_amount)} RVN`, formatDateTime(history.last_time, currentLanguage())] })
          : h('p', { class: 'notice warn send-history', text: TEXTS.firstTime }),
      ),
      p.enough !== true ? h('p', { class: 'notice warn send-short', copy: [TEXTS.notEnough, amountText(p.held ?? 0, what), amountText(n, what)] }) : null,
      p.is_mine === true ? h('p', { class: 'notice send-own', text: TEXTS.own }) : null,
      h('dl', { class: 'facts send-facts' }, facts),
      fee ? h('p', { class: ['small send-fee', fee.kind === 'priced' ? 'muted' : 'notice warn'], text: fee.text }) : h('p', { class: 'muted small send-fee', text: TEXTS.feeInRvn }),
      needsFour
        ? h(
            'div',
            { class: 'send-four-box' },
            field('주소 끝 네 글자를 원본에서 보고 적어 주세요', four, 'send-last4'),
            fourNote,
          )
        : null,
      field('지갑 암호', pass, 'send-pass'),
      h('p', { class: 'muted small', text: '지갑이 잠겨 있을 때만 넣어요. 이번 한 번만 열고 바로 잠가요.' }),
      h('div', { class: 'setting-actions' }, sendBtn, fix),
      error,
    );
    update();
  }

  function showResult(done, knownName) {
    const isNew = !knownName;
    const name = h('input', { type: 'text', class: 'text-input', id: 'send-save-name', autocomplete: 'off', attrs: { placeholder: '예: 원두 가게', 'aria-label': '이 주소의 이름' } });
    const saveNote = h('p', { class: 'muted small', attrs: { 'aria-live': 'polite' } });
    const save = h('form', {
      class: 'send-save',
      on: {
        submit: (e) => {
          e.preventDefault();
          const text = name.value.trim();
          if (!text) return;
          saveName(done.address, text, storage);
          replace(save, h('p', { class: 'muted small', copy: ['「{0}」(으)로 저장했어요.', text] }));
        },
      },
    }, h('span', { class: 'send-label', text: '다음에 알아보게 이 주소에 이름을 붙여 둘까요?' }), h('div', { class: 'send-save-row' }, name, h('button', { type: 'submit', class: 'ghost-btn', id: 'send-save-btn', text: '이름 저장' })), saveNote);
    replace(
      result,
      h(
        'div',
        { class: 'notice send-done', attrs: { role: 'status' } },
        h('p', {}, h('b', { text: '보냈어요' })),
        h(
          'dl',
          { class: 'facts send-facts' },
          h('div', { class: 'fact' }, h('dt', { text: '보낸 것' }), raw('dd', amountText(done.amount, done.asset))),
          h('div', { class: 'fact wide' }, h('dt', { text: '받는 주소' }), raw('dd', done.address, 'mono send-break')),
          h('div', { class: 'fact wide' }, h('dt', { text: '거래 번호' }), raw('dd', done.txid, 'mono send-break send-txid')),
        ),
        isNew ? save : null,
      ),
    );
    address.value = '';
    amount.value = '';
    assisted = false;
  }

  for (const input of [address, asset, assetName, amount]) {
    input.addEventListener('input', () => {
      if (input === address) assisted = false;
      if (flow.reviewed || review.firstChild) dropReview();
    });
  }
  asset.addEventListener('change', () => {
    assetName.hidden = asset.value !== '';
    if (flow.reviewed || review.firstChild) dropReview();
  });

  const form = h(
    'form',
    { class: 'send-form', id: 'send-form', on: { submit: (e) => (e.preventDefault(), startReview()) } },
    field('받는 주소', address, 'send-address'),
    addressNote,
    h('div', { class: 'send-row' }, h('div', { class: 'send-what' }, field('보낼 것', asset, 'send-asset'), assetName), field('금액', amount, 'send-amount')),
    h('div', { class: 'setting-actions' }, reviewBtn),
  );
  assetName.id = 'send-asset-name';

  const card = h(
    'article',
    { class: 'card wallet-card', dataset: { card: 'send' } },
    h('h2', { class: 'card-title', text: '보내기' }),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted', text: '받는 주소와 금액을 적고 「검토하기」를 누르면, 보내기 전에 한 번 더 보여 드려요.' }),
      form,
      review,
      result,
    ),
  );

  // The assistant's fill-in: the owner then always types the last four back.
  function prefill({ address: to = '', amount: n = '' } = {}) {
    dropReview();
    address.value = String(to);
    amount.value = String(n);
    assisted = Boolean(to);
  }

  return { card, load, prefill, flow };
}
