// The wallet page, loaded the first time it opens. Each card loads and fails
// on its own: sending and receiving first, the address book under them with
// the warning of spends this program did not send, then the lock card, the
// wallet-file cards (their own chunk, loaded with the page) and the ownership
// cards.
import { replace } from '../shared/dom.js';
import { bookCard } from './wallet-book.js';
import { foreignCard } from './wallet-foreign.js';
import { lockCard } from './wallet-lock.js';
import { receiveCard } from './wallet-receive.js';
import { sendCard } from './wallet-send.js';
import { ownerTokensCard, whoseCard } from './wallet-whose.js';

export function mountWallet({ root, call, onSent }) {
  const page = root.getElementById('page-wallet');
  const send = sendCard({ call, onSent });
  const receive = receiveCard({ call });
  const book = bookCard({ call });
  const foreign = foreignCard({ call });
  const lock = lockCard({ call, root });
  const whose = whoseCard({ call });
  const tokens = ownerTokensCard({ call });
  replace(page.querySelector('[data-slot="wallet"]'), send.card, receive.card, book.card, foreign.card, lock.card, whose.card, tokens.card);
  // A chunk that does not load leaves the other cards as they are.
  const file = import('./wallet-file.js').then(
    (m) => {
      const view = m.walletFileCard({ call });
      lock.card.after(view.card, m.keyMoveCard({ call }).card);
      return view;
    },
    (err) => {
      console.warn('[wallet] wallet-file chunk:', err);
      return null;
    },
  );
  // The address check keeps its answer between visits; the owner asked it.
  // A send being reviewed stays as it is; only its asset list is read again.
  const load = () => Promise.all([send.load(), receive.load(), book.load(), foreign.load(), lock.load(), tokens.load(), file.then((view) => view?.load())]);
  return { load, send };
}
