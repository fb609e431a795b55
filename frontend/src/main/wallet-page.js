// The wallet page, loaded the first time it opens. Each card loads and fails
// on its own: sending and receiving first, the address book under them with
// the warning of spends this program did not send, then the lock card, the
// wallet-file cards (their own chunk, loaded with the page) and the ownership
// cards. A send reads the address book and the tokens again (their totals
// moved); the node coming up or going away reads every card again. The
// history of sends and receipts is the home page's "최근 거래", which the
// page points to.
import { h, replace } from '../shared/dom.js';
import { onNodeUp } from './node-start.js';
import { bookCard } from './wallet-book.js';
import { foreignCard } from './wallet-foreign.js';
import { lockCard } from './wallet-lock.js';
import { receiveCard } from './wallet-receive.js';
import { sendCard } from './wallet-send.js';
import { ownerTokensCard, whoseCard } from './wallet-whose.js';

export function mountWallet({ root, call, onSent = () => {}, nodeWatch = null, starter = null }) {
  const page = root.getElementById('page-wallet');
  let book = null;
  let tokens = null;
  const send = sendCard({
    call,
    onSent: (done) => {
      book?.load();
      tokens?.load();
      onSent(done);
    },
  });
  const receive = receiveCard({ call });
  book = bookCard({ call });
  const foreign = foreignCard({ call });
  let file = null;
  // A new pass phrase changes what the wallet file card can do.
  const lock = lockCard({ call, root, starter, onChange: () => file?.then((view) => view?.load()) });
  const whose = whoseCard({ call });
  tokens = ownerTokensCard({ call });
  const history = h(
    'p',
    { class: 'muted small wallet-history' },
    h('span', { text: '받고 보낸 내역은 홈 화면의 「최근 거래」에 있어요.' }),
    ' ',
    h('button', { type: 'button', class: 'link-btn', dataset: { goto: 'home' }, text: '최근 거래 보기' }),
  );
  replace(page.querySelector('[data-slot="wallet"]'), history, send.card, receive.card, book.card, foreign.card, lock.card, whose.card, tokens.card);
  // A chunk that does not load leaves the other cards as they are.
  file = import('./wallet-file.js').then(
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
  if (nodeWatch) {
    onNodeUp(nodeWatch, () => {
      lock.nodeUp();
      load();
    });
    // The node going away (a pass phrase put on ends it) changes what the
    // cards can say as much as its coming back.
    let up = null;
    nodeWatch.subscribe((result) => {
      const now = result?.ok === true;
      if (up === true && !now) load();
      up = now;
    });
  }
  return { load, send };
}
