// The wallet page, loaded the first time it opens. Each card loads and fails
// on its own; cards for sending, receiving and the address book join the
// same grid.
import { replace } from '../shared/dom.js';
import { lockCard } from './wallet-lock.js';
import { ownerTokensCard, whoseCard } from './wallet-whose.js';

export function mountWallet({ root, call }) {
  const page = root.getElementById('page-wallet');
  const lock = lockCard({ call, root });
  const whose = whoseCard({ call });
  const tokens = ownerTokensCard({ call });
  replace(page.querySelector('[data-slot="wallet"]'), lock.card, whose.card, tokens.card);
  // The address check keeps its answer between visits; the owner asked it.
  const load = () => Promise.all([lock.load(), tokens.load()]);
  return { load };
}
