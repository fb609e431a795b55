// The swap box on the assets page: selling an exact quantity of an asset for
// RVN with a half-signed offer that travels as text, and buying from such an
// offer. The box keeps nothing: an offer leaves only as text the owner
// copies, a received one arrives only as text the owner pastes.
//
// The box opens the wallet itself (60 seconds through unlock_for), so the
// swap commands always get a null pass phrase and never lock the wallet
// under another operation.
import { emphasised, h, replace } from '../shared/dom.js';
import { currentLanguage } from '../shared/i18n.js';
import { formatCount, formatRvn } from '../shared/format.js';
import './market.css';

const SENT_UNKNOWN = 'SENT_UNKNOWN: ';
export const failText = (e) => String(e?.message ?? e ?? '').replaceAll(SENT_UNKNOWN, '');

function decimalMark(lang) {
  try {
    return new Intl.NumberFormat(lang).formatToParts(1.5).find((p) => p.type === 'decimal')?.value ?? '.';
  } catch {
    return '.';
  }
}

// The typed price as a decimal text, in the owner's decimal mark with at
// most eight decimals; 0 for anything else (a sign, an exponent, zero).
export function readPrice(text, lang = currentLanguage()) {
  const mark = decimalMark(lang);
  const t = String(text ?? '').trim();
  const esc = mark.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(`^(\\d+)(?:${esc}(\\d{1,8}))?$`).exec(t);
  if (!m) return 0;
  const whole = m[1].replace(/^0+(?=\d)/, '');
  const frac = (m[2] ?? '').replace(/0+$/, '');
  if (/^0*$/.test(whole) && !frac) return 0;
  return frac ? `${whole}.${frac}` : whole;
}

export function readQuantity(text) {
  const t = String(text ?? '').trim();
  if (!/^(\d+(\.\d*)?|\.\d+)$/.test(t)) return 0;
  const n = Number(t);
  return Number.isFinite(n) ? n : 0;
}

const quantityText = (n) => (Number.isInteger(Number(n)) ? formatCount(n) : formatRvn(n));
const rvn = (v) => formatRvn(v ?? 0);

// The front end's wallet-opening step: true to go on, false to end the flow.
export async function openWallet({ call, reason, askPassword, notice }) {
  let lock;
  try {
    lock = await call('wallet_lock_state');
  } catch (e) {
    await notice({ title: '지갑을 열지 못했습니다', text: failText(e) });
    return false;
  }
  if (lock?.encrypted !== true || lock?.unlocked === true) return true;
  const passphrase = await askPassword({ title: '지갑 암호', note: reason });
  if (!passphrase) return false;
  try {
    await call('unlock_for', { passphrase, seconds: 60 });
  } catch (e) {
    await notice({ title: '지갑을 열지 못했습니다', text: failText(e) });
    return false;
  }
  return true;
}

// What the offer form still needs, in the owner's words; null when complete.
// A quantity or price that cannot be read goes to the command as 0, whose
// refusal says so; only the asset's name is asked for here.
export function offerMissing({ asset }) {
  if (!asset) return '팔 자산의 이름을 위 칸에 적어 주세요. 이 지갑에 자산이 하나도 없다면 아직 팔 것이 없어요 — 자산은 「만들기」 화면에서 만들 수 있어요.';
  return null;
}

export function mountSwapBox({ call, askPassword, askConfirm, copy, onBought = () => {} }) {
  const notice = ({ title, text }) => askConfirm({ title, text, confirm: '닫기', cancel: '취소' });
  const open = (reason) => openWallet({ call, reason, askPassword, notice });

  const asset = h('input', { type: 'text', class: 'text-input', id: 'swap-asset', spellcheck: 'false', autocomplete: 'off', attrs: { placeholder: 'ZULTO' } });
  const amount = h('input', { type: 'number', class: 'text-input', id: 'swap-amount', min: '0', step: 'any' });
  amount.value = '1';
  const price = h('input', { type: 'text', class: 'text-input', id: 'swap-price', inputmode: 'decimal', autocomplete: 'off' });
  price.value = '100';
  const ready = h('p', { class: 'swap-ready' });
  const makeLot = h('button', { type: 'button', class: 'ghost-btn', id: 'swap-make-lot', text: '묶음 만들기' });
  const makeOffer = h('button', { type: 'button', class: 'primary-btn', id: 'swap-make-offer', text: '제안 만들기' });
  const offerArea = h('div', { class: 'swap-offer-area' });
  const pasted = h('textarea', { class: 'text-input swap-hex', id: 'swap-pasted', rows: '3', spellcheck: 'false', attrs: { placeholder: '0200000001…' } });
  const look = h('button', { type: 'button', class: 'ghost-btn', id: 'swap-look', text: '무엇인지 보기' });
  const checkArea = h('div', { class: 'swap-check-area' });

  const line = (el, text, style) => {
    el.textContent = text;
    el.className = el.className.replace(/\s*swap-(ok|warn|danger)\b/g, '');
    if (style) el.classList.add(`swap-${style}`);
  };

  const values = () => ({ asset: asset.value.trim(), amount: readQuantity(amount.value) });

  function readiness() {
    const v = values();
    if (!v.asset || !(v.amount > 0)) {
      line(ready, '', null);
      makeLot.hidden = true;
      return;
    }
    // Every keystroke asks; whichever answer arrives last stays on the line.
    call('swap_ready', { asset: v.asset, amount: v.amount }).then(
      (a) => {
        if (a?.ready === true) {
          line(ready, `팔 준비가 됐습니다 — 가진 것 ${formatCount(a.have)}`, 'ok');
          makeLot.hidden = true;
        } else {
          line(ready, String(a?.why ?? ''), 'warn');
          makeLot.hidden = false;
        }
      },
      (e) => line(ready, failText(e), 'danger'),
    );
  }
  asset.addEventListener('input', readiness);
  amount.addEventListener('input', readiness);

  makeLot.addEventListener('click', async () => {
    const v = values();
    if (!(await open('묶음을 만들려면 지갑을 열어야 합니다.'))) return;
    try {
      const a = await call('swap_make_lot', { asset: v.asset, amount: v.amount, passphrase: null });
      line(ready, a?.already === true ? '이미 준비돼 있습니다' : String(a?.note ?? ''), 'ok');
    } catch (e) {
      line(ready, failText(e), 'danger');
    }
  });

  makeOffer.addEventListener('click', async () => {
    const v = values();
    const p = readPrice(price.value);
    // A field left empty would only bring back the node's refusal, or nothing
    // at all: say what is missing and where it comes from.
    const missing = offerMissing(v);
    if (missing) return replace(offerArea, h('p', { class: 'swap-warn', text: missing }));
    if (!(await open('제안에 서명하려면 지갑을 열어야 합니다.'))) return;
    replace(offerArea, h('p', { class: 'muted', text: '만드는 중…' }));
    let answer;
    try {
      answer = await call('swap_offer', { asset: v.asset, amount: v.amount, price: p, passphrase: null });
    } catch (e) {
      replace(offerArea, h('p', { class: 'swap-danger', text: failText(e) }));
      return;
    }
    const hex = String(answer?.hex ?? '');
    const copied = h('span', { class: 'swap-copied' });
    const text = h('textarea', { class: 'text-input swap-hex', rows: '3', readonly: true, spellcheck: 'false' });
    text.value = hex;
    replace(
      offerArea,
      h(
        'div',
        { class: 'card swap-offer-card' },
        h('h3', { text: '제안을 만들었습니다' }),
        h('p', {}, h('span', { text: '파는 것' }), ' ', h('b', { translate: 'no', text: `${v.asset} ${quantityText(v.amount)}` }), h('span', { text: '개' })),
        h('p', {}, h('span', { text: '받을 돈' }), ' ', h('b', { translate: 'no', text: `${rvn(p)} RVN` })),
        h('p', { class: 'swap-note' }, h('span', { class: 'swap-dot', attrs: { 'aria-hidden': 'true' }, text: '●' }), ' ', h('span', { text: '이 글자만으로는 아무 일도 안 일어납니다. 사는 사람이 RVN 을 붙여야 거래가 됩니다 — 그래서 아무 데나 보내셔도 됩니다.' })),
        text,
        h(
          'div',
          { class: 'swap-actions' },
          h('button', {
            type: 'button',
            class: 'ghost-btn small',
            id: 'swap-copy',
            text: '글자 복사',
            on: {
              click: async () => {
                try {
                  await copy(hex);
                } catch {
                  // The text stays on screen to select by hand.
                }
                copied.textContent = '복사했습니다';
              },
            },
          }),
          copied,
        ),
      ),
    );
  });

  look.addEventListener('click', async () => {
    const hex = pasted.value.trim();
    if (!hex) return;
    replace(checkArea, h('p', { class: 'muted', text: '공개 장부에 물어보는 중…' }));
    let check;
    try {
      check = await call('swap_check', { hex });
    } catch (e) {
      replace(checkArea, h('p', { class: 'swap-danger', text: failText(e) }));
      return;
    }
    if (check?.ok !== true) {
      replace(checkArea, h('p', { class: 'swap-danger', text: String(check?.why ?? '') }));
      return;
    }
    const total = check.total ?? check.price;
    const fee = check.fee ?? 0;
    const note = h('p', { class: 'swap-take-note' });
    const buy = h('button', { type: 'button', class: 'primary-btn', id: 'swap-buy', text: '사기' });
    // "사기" buys the text that was looked at, whatever the field holds now.
    buy.addEventListener('click', () => take(hex, check, note));
    const row = (label, value, bold = false) => h('p', {}, h('span', { text: label }), ' ', h(bold ? 'b' : 'span', { translate: 'no', text: value }));
    replace(
      checkArea,
      h(
        'div',
        { class: 'card swap-check-card' },
        row('받는 것', `${check.asset} ${quantityText(check.amount)}개`),
        row('파는 사람에게', `${rvn(check.price)} RVN`),
        row('개발비 1%', `${rvn(fee)} RVN`),
        row('모두', `${rvn(total)} RVN`, true),
        row('한 개당', `${rvn(check.each)} RVN`),
        h('p', { class: 'muted', text: '한 거래 안에서 동시에 오갑니다. 먼저 보내지 않습니다.' }),
        h('div', { class: 'swap-actions' }, buy, note),
      ),
    );
  });

  async function take(hex, check, note) {
    if (!(await open('살 때 내 몫을 서명하려면 지갑을 열어야 합니다.'))) return;
    line(note, '조립하는 중…', null);
    let preview;
    try {
      preview = await call('swap_take', { hex, broadcast: false, passphrase: null });
    } catch (e) {
      line(note, failText(e), 'danger');
      return;
    }
    const text = [
      `${check.asset} ${quantityText(check.amount)}개를 받고 `,
      `모두 ${rvn(check.total ?? check.price)} RVN 을 냅니다 `,
      `(파는 사람 ${rvn(check.price)} · 개발비 ${rvn(check.fee ?? 0)}). `,
      `그 밖에 공개 장부 수수료 ${rvn(preview?.fee)} RVN. 되돌릴 수 없습니다.`,
    ].join('');
    if (!(await askConfirm({ title: '이대로 보낼까요?', text, confirm: '네', cancel: '취소' }))) {
      line(note, '', null);
      return;
    }
    try {
      const sent = await call('swap_take', { hex, broadcast: true, passphrase: null });
      line(note, `보냈습니다 — ${String(sent?.txid ?? '').slice(0, 20)}…`, 'ok');
      onBought();
    } catch (e) {
      line(note, failText(e), 'danger');
    }
  }

  makeLot.hidden = true;
  const body = h(
    'div',
    { class: 'swap-body', hidden: true },
    emphasised('p', '돈과 자산이 **한 거래 안에서 동시에** 오갑니다. 누구도 먼저 보내지 않습니다. 반쪽짜리 제안은 그냥 글자라, 문자로 보내도 되고 릴레이로 날려도 됩니다 — **우리 서버를 지나지 않습니다.**', 'muted'),
    h(
      'section',
      { class: 'swap-half swap-sell' },
      h('h3', { text: '팔기' }),
      h('label', { class: 'field' }, h('span', { text: '자산' }), asset),
      h('label', { class: 'field' }, h('span', { text: '수량' }), amount),
      h('label', { class: 'field' }, h('span', { text: '받을 RVN' }), price),
      ready,
      h('div', { class: 'swap-actions' }, makeLot, makeOffer),
      offerArea,
    ),
    h('section', { class: 'swap-half swap-buy' }, h('h3', { text: '사기' }), h('label', { class: 'field' }, h('span', { text: '받은 제안 글자를 붙여넣으세요' }), pasted), h('div', { class: 'swap-actions' }, look), checkArea),
  );
  const head = h(
    'button',
    { type: 'button', class: 'swap-head', id: 'swap-toggle', attrs: { 'aria-expanded': 'false' } },
    h('b', { text: '맞교환' }),
    ' — ',
    h('span', { text: '모르는 사람과도 안전하게 사고팔기' }),
  );
  head.addEventListener('click', () => {
    body.hidden = !body.hidden;
    head.setAttribute('aria-expanded', String(!body.hidden));
  });
  const card = h('article', { class: 'card assets-card swap-box', dataset: { card: 'swap' } }, head, body);
  return { card, readiness };
}
