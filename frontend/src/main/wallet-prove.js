// Under an address the check found to be this wallet's: signing a text with
// its key, so that someone else (a seller, a market, a buyer's shop) can see
// the request comes from the owner of that address. The signature is the
// node's standard signed-message text, which any Ravencoin wallet checks.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { copyText } from './node-cards.js';
import { signWithWallet } from './wallet-sign.js';

export function proveBox({ call, address, prompt, clipboard }) {
  const message = h('textarea', { class: 'text-input prove-message', rows: 2, attrs: { maxlength: 1000, 'aria-label': '서명할 문장', placeholder: '예: 주문 #7 을 연 사람은 이 주소의 주인입니다' } });
  const sign = h('button', { type: 'submit', class: 'ghost-btn', text: '이 주소로 서명하기' });
  const out = h('div', { class: 'prove-out', attrs: { 'aria-live': 'polite' } });

  async function run() {
    if (sign.disabled) return;
    if (!message.value.trim()) return replace(out, h('p', { class: 'notice warn', text: '서명할 문장을 적어 주세요.' }));
    sign.disabled = true;
    try {
      const signed = await signWithWallet(call, address, message.value, prompt ? { prompt } : {});
      const signature = typeof signed?.signature === 'string' ? signed.signature : '';
      const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
      const copy = h('button', { type: 'button', class: 'link-btn small', text: '서명 복사' });
      copy.addEventListener('click', async () => {
        const ok = await copyText(signature, clipboard);
        note.classList.toggle('error', !ok);
        replace(note, ok ? '복사했어요.' : '복사하지 못했어요. 위 글자를 직접 골라 복사해 주세요.');
      });
      replace(
        out,
        h('p', { class: 'muted small', text: '주소, 문장, 서명 세 가지를 함께 건네면 받는 쪽이 확인할 수 있어요.' }),
        raw('p', signature, 'mono prove-signature'),
        copy,
        note,
      );
    } catch (err) {
      replace(out, h('p', { class: 'notice warn', text: shownError(err) }));
    } finally {
      sign.disabled = false;
    }
  }

  return h(
    'details',
    { class: 'prove-box' },
    h('summary', { text: '이 주소의 주인임을 보여 주기' }),
    h('form', { class: 'prove-form', on: { submit: (e) => (e.preventDefault(), run()) } }, message, sign),
    out,
  );
}
