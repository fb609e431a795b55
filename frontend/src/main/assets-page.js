// The assets page, loaded the first time it opens: a warning while the
// wallet holds ownership tokens, with the way to move them off this
// computer, and the assets the wallet holds.
import { h, raw, replace } from '../shared/dom.js';
import { formatRvn } from '../shared/format.js';
import { emptyState, loadInto, settle } from '../shared/states.js';
import { keepControls } from './asset-keep.js';
import { contentPanel } from './content-panel.js';
import { askConfirm, promptPassword } from './dialog.js';
import { copyText } from './node-cards.js';
import { mountSwapBox } from './swap-box.js';
import { claimDrops } from './drop.js';
import { moveOwnerToken } from './owner-move.js';
import { verifyPanel } from './verify-panel.js';
import { nativeKeys, webOrderBox } from './web-orders.js';

// The held ownership-token names from an owner_tokens answer; anything
// else in it is not a token.
export function heldTokens(answer) {
  return Array.isArray(answer) ? answer.filter((n) => typeof n === 'string' && n.endsWith('!')) : [];
}

export function heldAssets(answer) {
  return Array.isArray(answer) ? answer.filter((a) => a && typeof a === 'object' && typeof a.name === 'string' && a.name) : [];
}

// The root name of an asset, which the reward page shares out among the
// holders of: up to the first "/" or "#", without a leading "$" or the
// ownership token's "!".
export function rootName(name) {
  return String(name ?? '')
    .replace(/^\$/, '')
    .split(/[/#]/)[0]
    .replace(/!+$/, '');
}

// The row's button that opens the reward page on the asset's root name.
function rewardButton(a, onReward) {
  return h('button', {
    type: 'button',
    class: 'ghost-btn small reward-btn',
    text: '나눠주기',
    on: { click: (e) => (e.stopPropagation(), onReward(rootName(a.name))), keydown: (e) => e.stopPropagation() },
  });
}

// A row whose asset carries an IPFS hash opens its file view when `onOpen` is given.
// `keepButton`, when given, makes the row's keep button; `onNotice`, when
// given, the "공지 보내기" button of an asset the wallet owns; `onReward` the reward button.
function assetRow(a, onOpen, keepButton, onNotice, onReward) {
  const opens = onOpen && typeof a.ipfs_hash === 'string' && a.ipfs_hash !== '';
  return h(
    'li',
    {
      class: ['asset-row', a.mine === true ? 'owner' : '', opens ? 'opens' : ''],
      dataset: { asset: a.name },
      attrs: opens ? { role: 'button', tabindex: '0' } : undefined,
      on: opens ? { click: () => onOpen(a), keydown: (e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), onOpen(a)) } : undefined,
    },
    raw('span', a.name, 'asset-name mono'),
    h('span', { class: 'asset-tags' }, a.mine === true ? h('span', { class: 'badge ok', text: '주인 자격 있음' }) : null),
    raw('span', formatRvn(a.amount), 'asset-amount'),
    keepButton ? keepButton(a) : null,
    onNotice && a.mine === true ? noticeButton(a, onNotice) : null,
    onReward ? rewardButton(a, onReward) : null,
  );
}

function noticeButton(a, onNotice) {
  return h('button', {
    type: 'button',
    class: 'ghost-btn small asset-notice',
    dataset: { notice: a.name },
    text: '공지 보내기',
    // The row itself may open the file view.
    on: { click: (e) => (e.stopPropagation(), onNotice(a.name)), keydown: (e) => e.stopPropagation() },
  });
}

export function drawHeld(answer, onOpen, keepButton, onNotice, onReward) {
  const list = heldAssets(answer);
  if (!list.length) return emptyState('이 지갑에는 자산이 없어요.', '자산을 받거나 만들면 여기에 보여요.');
  return h('ul', { class: 'asset-rows' }, list.map((a) => assetRow(a, onOpen, keepButton, onNotice, onReward)));
}

export function ownerWarningCard({ call, onMoved = () => {}, move = moveOwnerToken }) {
  const names = h('p', { class: 'owner-warning-head' });
  const button = h('button', { type: 'button', class: 'primary-btn', id: 'owner-move', text: '주인 자격 옮기기' });
  const card = h(
    'article',
    { class: 'card assets-card owner-warning', dataset: { card: 'owner-warning' }, hidden: true },
    names,
    h(
      'div',
      { class: 'owner-warning-body' },
      h('p', { text: '소유권 토큰은 자산 이름 뒤에 「!」가 붙은 단 한 개의 토큰이에요. 이 토큰을 가진 지갑만 그 자산을 더 찍거나 설명을 바꿀 수 있어요.' }),
      h('p', { text: '다른 지갑으로 옮기면 그 권리가 통째로 넘어가고, 되돌릴 수 없어요. 손님을 받는 이 컴퓨터보다 따로 두는 지갑에 두는 편이 안전해요.' }),
      h('p', { class: 'muted small', text: '이 토큰이 여기 있는 동안에는 자동 발송을 켤 수 없어요.' }),
    ),
    h('div', { class: 'owner-warning-actions' }, button),
  );
  let tokens = [];
  let loads = 0;

  // A failed read hides the warning: the list card below shows the node's
  // trouble in its own place.
  async function load() {
    const ticket = ++loads;
    const answer = await settle(call('owner_tokens'));
    if (ticket !== loads) return;
    tokens = answer.ok ? heldTokens(answer.value) : [];
    card.hidden = tokens.length === 0;
    replace(names, tokens.length ? h('span', { copy: ['소유권 토큰이 이 컴퓨터에 있습니다 — {0}', tokens.join(', ')] }) : null);
  }

  button.addEventListener('click', async () => {
    if (button.disabled) return;
    button.disabled = true;
    try {
      const done = await move({ call, tokens });
      if (done) await onMoved(done);
    } finally {
      button.disabled = false;
    }
  });

  return { card, load, button };
}

// `onReload` is what its "다시 보기" button runs: the page reads the warning
// again with the list.
export function heldAssetsCard({ call, onReload, onOpen, keepButton, onNotice, onReward }) {
  const body = h('div', { class: 'held-body' });
  const reload = h('button', { type: 'button', class: 'ghost-btn small', id: 'assets-reload', text: '다시 보기' });
  const load = loadInto(body, () => call('list_assets'), (answer) => drawHeld(answer, onOpen, keepButton, onNotice, onReward), onReload);
  reload.addEventListener('click', () => (onReload ? onReload() : load()));

  const card = h(
    'article',
    { class: 'card assets-card', dataset: { card: 'held-assets' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '가진 자산' }), reload),
    h('div', { class: 'card-body' }, h('p', { class: 'muted', text: '이 지갑에 있는 자산과 그 양이에요. 「주인 자격 있음」은 그 자산을 더 찍을 수 있는 소유권 토큰도 이 지갑에 있다는 뜻이에요.' }), body),
  );
  return { card, load };
}

// The card that opens the new-asset sheet; the sheet's module loads on the
// first press. While the sheet is open it takes the window's dropped files.
export function newAssetCard({ call, onDone = () => {}, giveBackDrops = () => {}, load = () => import('./asset-wizard.js') }) {
  const button = h('button', { type: 'button', class: 'primary-btn', id: 'wizard-open', text: '새 자산 만들기' });
  // `dropped`: a file dropped on the page, chosen already as the asset's file.
  async function openSheet(dropped = '') {
    if (button.disabled) return false;
    button.disabled = true;
    try {
      const { openWizard } = await load();
      const sheet = openWizard({
        call,
        dropped,
        takeDrops: (take) => (take ? claimDrops(take) : giveBackDrops()),
        onClose: (result) => (giveBackDrops(), result && onDone(result)),
      });
      await sheet.ready;
      return true;
    } finally {
      button.disabled = false;
    }
  }
  button.addEventListener('click', () => openSheet());
  const card = h(
    'article',
    { class: 'card assets-card new-asset', dataset: { card: 'new-asset' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '새 자산 만들기' }), button),
    h('p', { class: 'muted', text: '루트·하위·고유 자산, 더 찍기, 자격 증명과 제한 자산을 공개 장부에 냅니다. 이름을 확인하고, 태우는 RVN과 되돌릴 수 없는 것을 보여 드린 뒤에 보냅니다.' }),
  );
  return { card, button, openSheet };
}

// The tile that leads to the reward page.
export function rewardTile({ onReward }) {
  const button = h('button', { type: 'button', class: 'ghost-btn', id: 'reward-tile', text: '나눠주기', on: { click: () => onReward('') } });
  const card = h(
    'article',
    { class: 'card assets-card reward-tile', dataset: { card: 'reward' } },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '나눠주기' }), button),
    h('p', { class: 'muted', text: '한 자산을 가진 사람들에게, 가진 만큼 RVN이나 다른 자산을 나눠 줍니다.' }),
  );
  return { card, button };
}

export function mountAssets({ root, call, keys = nativeKeys(call), openSettings = () => {}, openNotices, openReward = null }) {
  const page = root.getElementById('page-assets');
  const content = contentPanel({ call });
  const verify = verifyPanel({ call });
  const keep = keepControls({ call, openSettings, onVerify: (a) => (verify.select(a), verify.check()) });
  const open = (a) => (verify.select(a), content.open(a));
  const held = heldAssetsCard({ call, onReload: () => load(), onOpen: open, keepButton: keep.rowButton, onNotice: openNotices, onReward: openReward ?? undefined });
  const reward = openReward ? rewardTile({ onReward: openReward }) : null;
  const warning = ownerWarningCard({ call, onMoved: () => load() });
  const web = webOrderBox({ call, keys, promptPassword });
  const create = newAssetCard({ call, onDone: () => load(), giveBackDrops: () => claimDrops(verify.takeDrop) });
  const swap = mountSwapBox({ call, askPassword: promptPassword, askConfirm, copy: copyText, onBought: () => load() });
  replace(page.querySelector('[data-slot="assets"]'), create.card, swap.card, warning.card, keep.card, held.card, content.card, verify.card, web.card, reward?.card);
  claimDrops(verify.takeDrop);
  // Identifiers this computer stamped as fingerprints; none when the list cannot be read.
  const fingerprints = async () => {
    const list = (await settle(call('create_fingerprints'))).value;
    content.useFingerprints(list);
    keep.useFingerprints(list);
  };
  const load = async () => {
    await keep.load();
    await Promise.all([warning.load(), held.load(), web.load(), fingerprints()]);
  };
  keep.watch(() => page.classList.contains('on') && document.visibilityState !== 'hidden');
  return { load, keys, keep, verify, newAsset: (path) => create.openSheet(path) };
}
