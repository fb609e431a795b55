// The main window: sidebar, pages, and the program's events for this window.
import { channel, invoke, listen } from '../bridge/event.js';
import { LANGUAGE_EVENT, isAiTranslated } from '../shared/i18n.js';
import { startPage } from '../shared/page.js';
import { replace } from '../shared/dom.js';
import { soonState, errorState } from '../shared/states.js';
import { createCommands } from './commands.js';
import { askChoice, askConfirm, holdConfirm, promptPassword, promptText, showMessage } from './dialog.js';
import { createDropVeil, listenForDrops } from './drop.js';
import { createHome, HOME_EVERY_MS } from './home.js';
import { createNodeStarter, onNodeUp } from './node-start.js';
import { copyText } from './node-cards.js';
import { createNodeWatch, NODE_EVERY_MS } from './node-watch.js';
import { busyBar, toaster } from './overlays.js';
import { readHealth } from './service-health.js';
import { SPEED_EVERY_MS, createStatusPage } from './status-page.js';
import { createQuitFlow, watchCloseRequests, watchIdle } from './quit.js';
import { startReindexWatch } from './reindex-window.js';
import { createRouter } from './router.js';
import { createSeedBox } from './seed-box.js';
import { setupSidebar, showHealthRows, showMapRow, showModeLinks } from './sidebar.js';
import { startSweepTimer } from './sweep-timer.js';
import { MAP_ROW_EVERY_MS, SHOP_OPEN_CHANGED, followOpenSwitch } from './map-status.js';
import { mountNotices } from './notice-page.js';
import { sentAsAsked, startPairingBanner } from './pairing-banner.js';
import { createStandinNotice } from './standin-notice.js';
import { mountLockScreen } from './lock-screen.js';
import { miningSheet, mountMiningCard, showMiningRow } from './mining-card.js';
import { createModal } from './dialog.js';
import { mountReportButton } from './report-sheet.js';
import { mountUpdateLine } from './update-line.js';
import { followSellerMode, sellerModeOn } from './seller-mode.js';
import './main.css';
import './seller-pages.css';

// Before anything renders, so that the first paint is already in the
// owner's language.
startPage();

for (const el of document.querySelectorAll('.soon-state')) replace(el, soonState());

const say = toaster(document.querySelector('.toasts'));
const busy = busyBar(document.querySelector('.busy-bar'));
const reloaders = new Map();
let router = null;
let pairingBanner = null;
let walletLink = null;
let nodeWatch = null;

const commands = createCommands({
  invoke,
  showBusy: busy.show,
  hideBusy: busy.hide,
  onSeedLocked: (cmd, text) => seedBox(cmd, text),
  // The sidebar's rows, the node's and those of the services beside it.
  refreshStatus: () => {
    nodeWatch?.refresh();
    refreshHealth();
  },
});
const call = commands.call;
const background = commands.background;
const seedBox = createSeedBox({ call, currentSection: () => router?.currentSection(), reloaders });

// The pane "백업과 복구" starts with the window: the automatic backup runs
// now and every six hours, and the dropped-file dialog lives there.
const backupSection = import('./backup-section.js').then(
  // The chunk arrives after this file has run: the node reading is there.
  (m) => m.mountBackupSection({ root: document, call, background, openLockCard: () => showLockCard(), nodeWatch, starter: nodeStarter }),
  (err) => {
    console.warn('[main] backup chunk:', err);
    return null;
  },
);


for (const type of ['pointerdown', 'keydown']) window.addEventListener(type, () => commands.noteInput(), { capture: true, passive: true });

nodeWatch = createNodeWatch({ call, background });
// The one way the window starts a node that is off (the sidebar's dots, the
// status page's node card, the wallet card after a pass phrase went on).
const nodeStarter = createNodeStarter({ call, nodeWatch });
const miningRow = document.querySelector('.status-row[data-row="mining"]');
const onHealth = (health) => {
  showHealthRows(document, health);
  showMiningRow(miningRow, (cmd, args) => background(() => call(cmd, args)));
};
const refreshHealth = () =>
  background(() => readHealth(call)).then(
    (health) => {
      onHealth(health);
      statusPage.showHealth(health);
    },
    () => {},
  );
const home = createHome({ root: document, call, background, nodeWatch, onHealth });
// The practice node's notice: looked up at start and again whenever a page
// that carries it opens, so installing a real node drops it at the next look.
const standin = createStandinNotice({ root: document, call: (cmd, args) => background(() => call(cmd, args)) });
const statusPage = createStatusPage({
  root: document,
  call,
  background,
  nodeWatch,
  starter: nodeStarter,
  onHealth,
  onMapStatus: (status) => showMapRow(document, status),
  openSettings: () => openSettingsPane('node'),
  openPhoneSettings: () => openSettingsPane('outside'),
  openPairing: () => openPairingCard(),
  openMining: () => openMiningSettings(),
});

// Pages that load their own chunk the first time they open.
const lazy = {
  chain: { load: () => import('./chain-info-card.js').then((m) => m.mountChain({ root: document, call, background })) },
  settings: {
    load: () =>
      Promise.all([import('./settings-nav.js'), import('./zibo-settings.js')]).then(([m, zibo]) => {
        const view = m.mountSettings({
          root: document,
          call,
          background,
          onMode: (mode) => showModeLinks(document, mode),
          onSeedLocked: (cmd, text) => seedBox(cmd, text),
          reloaders,
          isShowing: () => router?.current === 'settings' && !document.hidden,
          onPhoneSend: fillPhoneSend,
          walletLink,
          version: __APP_VERSION__,
        });
        // The assistant's consent, record and greeting switch sit in the AI
        // pane; the companion's preferences close the page.
        const assistant = zibo.mountZiboSettings({ root: document, call, listen });
        // The backup pass card is read afresh each time the page opens.
        const backupPass = () => backupSection.then((section) => section?.onOpen());
        return { ...view, load: () => Promise.all([view.load(), assistant.load(), backupPass()]) };
      }),
  },
  wallet: { load: () => import('./wallet-page.js').then((m) => m.mountWallet({ root: document, call, onSent: phoneSendDone, nodeWatch, starter: nodeStarter })) },
  assets: {
    load: () =>
      Promise.all([import('./assets-page.js'), import('./vending-box.js')]).then(([assets, selling]) => {
        const views = [assets.mountAssets({ root: document, call, openSettings: () => openSettingsPane('ipfs'), openNotices, openReward }), selling.mountSelling({ root: document, call, openOutside: () => openSettingsPane('outside') })];
        return { load: () => Promise.all(views.map((v) => v.load())), assets: views[0], selling: views[1] };
      }),
  },
  create: {
    load: () =>
      Promise.all([import('./create-page.js'), import('./cert-roster-table.js'), import('./verify-panel.js')]).then(([create, roster, verify]) =>
        create.mountCreate({
          root: document,
          call,
          base: verify.verifyBase(typeof __VERIFY_BASE__ === 'string' ? __VERIFY_BASE__ : ''),
          // The roster asks the AI the owner chose in the settings, looked up when needed.
          mountRoster: (slot, options) => roster.mountRosterTable(slot, { provider: () => roster.chosenProvider(call), ...options }),
          shell: {
            show: (id) => router.show(id),
            openLink: (url) => window.open(url, '_blank', 'noopener'),
            ask: ({ title, text }) => askConfirm({ title, text }),
            countdown: ({ title, text }) => holdConfirm({ title, text }),
            copy: (text) => copyText(text),
            sell: sellOnAssetsPage,
          },
        }),
      ),
  },
  door: {
    load: () =>
      Promise.all([import('./member-page.js'), import('./member-privacy-panel.js'), import('./member-groups-panel.js'), import('./door-panel.js'), import('../shared/i18n.js'), import('./ticket-table.js'), import('./booking-schedule.js')]).then(
        ([page, privacy, groups, doors, i18n, tickets, schedule]) =>
          page.mountMembers({
            root: document,
            call,
            ask: { confirm: askConfirm, prompt: promptText, hold: holdConfirm, password: promptPassword },
            panels: {
              privacy: (box) => privacy.mountPrivacyPanel(box, { invoke: call, t: i18n.t }),
              groups: (box, onChange) => groups.mountGroupsPanel(box, { invoke: call, t: i18n.t, onChange }),
              doors: (box, onChange) => doors.mountDoorPanel(box, { invoke: call, t: i18n.t, onChange }),
              tickets: (box) => tickets.mountTicketTable(box, { invoke: call }),
              bookings: (box) => schedule.mountBookingSchedule(box, { invoke: call }),
            },
            chips: (box, options) => groups.groupChips(box, options),
          }),
      ),
  },
  reward: {
    load: () =>
      import('./reward-page.js').then((m) =>
        m.mountReward({ root: document, call, ask: { confirm: askConfirm, password: promptPassword }, takeAsset: () => takeRewardAsset() }),
      ),
  },
  market: {
    load: () =>
      Promise.all([import('./market-page.js'), import('./market-settings.js')]).then(([page, m]) => {
        const settings = m.marketSettings();
        return page.mountMarket({ root: document, call, lists: m.marketLists(settings, call), settings, askPassword: promptPassword, copy: copyText });
      }),
  },
  artist: { load: () => import('./artist-page.js').then((m) => m.mountArtist({ root: document, call })) },
  creator: {
    load: () =>
      import('./creator-page.js').then((m) =>
        m.mountCreator({
          root: document,
          call,
          copy: copyText,
          openAssets: (cid) => (copyText(cid), router.show('assets'), say('주소를 복사했어요. 새 자산 만들기의 IPFS 주소 칸에 붙여 넣어 주세요.')),
        }),
      ),
  },
  bulk: { load: () => import('./bulk-products.js').then((m) => m.mountBulk({ root: document, call, openMenu: () => openSettingsPane('shop') })) },
  devices: { load: () => import('./devices-page.js').then((m) => m.mountDevices({ root: document, call, background, confirm: askConfirm, copy: copyText })) },
  profile: { load: () => import('./talk-name.js').then((m) => m.mountProfile({ root: document, call })) },
  // The talk page; another page opens its room maker with
  // lazy.talk.view.then((view) => view?.openMaker({ asset, name })).
  talk: {
    load: () =>
      import('./talk-page.js').then((m) =>
        m.mountTalk({ root: document, call, background, ask: askConfirm, isShowing: () => router?.current === 'talk' && !document.hidden }),
      ),
  },
  // The assistant page: its four ways of asking Zibo, then its tools fold
  // with the panel that sends a transaction the phone signed. The slot
  // between them is kept for the tool-using conversation.
  zibo: {
    load: () =>
      Promise.all([import('./assistant-page.js'), import('./phone-tx-panel.js')]).then(([assistant, tools]) => {
        const page = assistant.mountAssistant({ root: document, call, navigate: openScreen, ask: askConfirm, openSend: fillAssistantSend, fillSetting: fillNodeSetting, channel });
        const fold = tools.mountZiboTools({ root: document, call });
        return { ...fold, load: () => Promise.all([page?.load(), fold?.load()]), assistant: page };
      }),
  },
  helping: { load: () => import('./helping-page.js').then((m) => m.mountHelping({ root: document, call })) },
  sales: { load: () => import('./sales-account-page.js').then((m) => m.mountSalesAccount({ root: document, call })) },
  shop: {
    load: () =>
      Promise.all([import('./shop-identity.js'), import('./sales-page.js'), import('./orders-page.js'), import('./auto-delivery.js'), import('./map-card.js'), import('./groupbuy-page.js'), earlyOrders]).then(([identity, sales, orders, auto, mapCard, groupbuy, early]) => {
        const map = mapCard.mapCard({ call, visible: () => router.current === 'shop' && !document.hidden, onStatus: showMap });
        replace(document.querySelector('#page-shop [data-slot="map"]'), map.card);
        const views = [
          identity.mountShop({ root: document, call }),
          sales.mountSales({ root: document, call }),
          early ?? mountShopOrders(orders),
          auto.mountAutoDelivery({ root: document, call }),
          map,
          groupbuy.mountGroupBuy({ root: document, call }),
        ];
        return { load: () => Promise.all(views.map((v) => v.load())), map, orders: views[2], identity: views[0] };
      }),
  },
};

function mountShopOrders(orders) {
  return orders.mountOrders({ root: document, call, background, showing: () => router.current === 'shop' && !document.hidden && shopTabShown('orders') });
}

// The sidebar's counts (new talk posts, orders not seen yet) come from their
// pages' own watchers, which must run before the owner first opens those
// pages: a moment after the window opens, the talk page and, in the usage
// mode "shop", the order list start in the background. The talk page asks
// for its key, which makes one when there is none: it starts early only on
// a computer that already has its talk key, so that the first key is still
// made when the owner first opens the page (from the words, once the wallet
// has them).
const COUNTS_AFTER_MS = 8000;
let earlyOrders = null;
async function startTalkEarly() {
  const id = await background(() => call('identity_status')).catch(() => null);
  const from = id?.now?.from;
  if (typeof from === 'string' && from !== 'none' && !lazy.talk.view) background(() => (openLazy('talk'), lazy.talk.view));
}
function startCounts(mode) {
  setTimeout(() => {
    startTalkEarly();
    if (mode === 'shop' && !lazy.shop.view && !earlyOrders) {
      earlyOrders = import('./orders-page.js').then((orders) => {
        const view = mountShopOrders(orders);
        background(() => view.load());
        return view;
      }, () => null);
    }
  }, COUNTS_AFTER_MS);
}

function openLazy(id) {
  const entry = lazy[id];
  if (!entry.view) {
    entry.view = entry.load().then(
      async (view) => {
        await view.load();
        return view;
      },
      (err) => {
        // The rest of the window keeps working without this page.
        console.warn(`[main] ${id} chunk:`, err);
        entry.view = null;
        const slot = router.section(id)?.querySelector('[data-slot]');
        if (slot) replace(slot, errorState('이 화면을 불러오지 못했어요.', () => openLazy(id)));
        return null;
      },
    );
    return;
  }
  entry.view.then((view) => view?.refresh?.() ?? view?.load());
}

// Where a dropped file goes once the drop veil has decided what it means
// (see drop.js): true or null when taken, a sentence to say otherwise.
async function takeDrop(plan) {
  switch (plan.kind) {
    case 'create': {
      const view = await lazy.create.view;
      return view ? ((await view.handleDrop(plan.paths)) ?? null) : false;
    }
    case 'creator':
      return dropOnCreator(plan.paths);
    case 'talk-photo': {
      // The talk page sends a dropped photo by its path with the next post.
      const view = await lazy.talk.view;
      return view?.takeDrop(plan.paths) ? null : '사진만 받습니다';
    }
    case 'shop-photo': {
      const view = await lazy.shop.view;
      return view?.identity ? view.identity.takePhoto(plan.path) : false;
    }
    case 'asset-file':
      return newAssetWith(plan.path);
    case 'asset-choice': {
      const choice = await askChoice({
        title: '이 사진으로 무엇을 할까요?',
        choices: [
          { id: 'certificate', label: '증명서 만들기', note: '사진의 지문만 공개 장부에 남겨요. 사진은 올리지 않아요.' },
          { id: 'asset', label: '새 자산 만들기', note: '사진을 IPFS에 올려 새 자산의 그림으로 써요.' },
        ],
      });
      if (choice === 'certificate') return certificateFrom(plan.path, false);
      if (choice === 'asset') return newAssetWith(plan.path);
      return null;
    }
    case 'certificate':
      return certificateFrom(plan.path, true);
    case 'product': {
      const yes = await askConfirm({ title: '이 파일로 상품을 만들까요?', text: '내 상품 올리기 화면에서 파일을 읽어 상품으로 만들어요. 올리기 전에 이름과 설명을 확인해요.', confirm: '상품 만들기' });
      return yes ? dropOnCreator(plan.paths) : null;
    }
    default:
      return false;
  }
}

// A certificate from a dropped document: its fingerprint is taken by the
// create page, and the file itself goes nowhere.
async function certificateFrom(path, ask) {
  if (ask) {
    const yes = await askConfirm({ title: '이 문서로 증명서 만들기', text: '문서의 지문만 공개 장부에 남기고, 파일은 어디에도 올리지 않아요.', confirm: '증명서 만들기' });
    if (!yes) return null;
  }
  if (!router.show('create')) return false;
  const view = await lazy.create.view;
  return view ? ((await view.handleDrop([path])) ?? null) : '만들기 화면을 열지 못했어요. 만들기 화면을 연 뒤 다시 놓아 주세요.';
}

async function newAssetWith(path) {
  if (!router.show('assets')) return false;
  const view = await lazy.assets.view;
  if (!view?.assets) return '자산 화면을 열지 못했어요. 자산 화면을 연 뒤 다시 놓아 주세요.';
  await view.assets.newAsset(path);
  return null;
}

async function dropOnCreator(paths) {
  if (!router.show('creator')) return false;
  const view = await lazy.creator.view;
  return view ? view.takeDrop(paths) : '내 상품 올리기 화면을 열지 못했어요. 그 화면을 연 뒤 다시 놓아 주세요.';
}

// Buttons that open one settings pane, such as the games hub's way to the
// seller switch.
document.addEventListener('click', (event) => {
  const link = event.target.closest?.('[data-open-pane]');
  if (link) openSettingsPane(link.dataset.openPane);
});

// The bird was clicked while this window is open: the program hid the bird
// and asks this window to bring up the assistant's chat instead.
async function openChat() {
  if (!router.show('zibo')) return;
  const view = await lazy.zibo.view;
  view?.assistant?.showMode('chat');
  document.querySelector('#page-zibo .zibo-input')?.focus();
}

// The wallet page's button to the panel that sends a phone-signed transaction.
document.querySelector('#open-phone-tx')?.addEventListener('click', async () => {
  if (!router.show('zibo')) return;
  const view = await lazy.zibo.view;
  view?.open();
});

// A made ticket goes to the assets page's sell flow; false when the wallet
// does not hold it yet (not in a block).
async function sellOnAssetsPage(name) {
  const selling = await import('./vending-box.js');
  const answer = await call('sellable_assets').catch(() => null);
  const asset = selling.sellableOf(answer).find((a) => a.name === name);
  if (!asset || !router.show('assets')) return false;
  const view = await lazy.assets.view;
  if (!view?.selling) return false;
  await view.selling.sell(asset);
  return true;
}

// The reward page opens on an asset when the assets page's reward button
// led there; the page takes the name once.
let rewardAsset = '';
function takeRewardAsset() {
  const name = rewardAsset;
  rewardAsset = '';
  return name;
}
function openReward(asset) {
  rewardAsset = asset;
  router.show('reward');
}

// Opens the settings page on one pane; the panes are plain sections, so
// this works before the page's chunk has loaded.
function openSettingsPane(pane) {
  if (!router.show('settings')) return;
  const page = document.getElementById('page-settings');
  for (const l of page.querySelectorAll('.pane-link')) l.classList.toggle('on', l.dataset.pane === pane);
  for (const p of page.querySelectorAll('.pane')) p.classList.toggle('on', p.dataset.paneId === pane);
}

// The wallet page's pass phrase card, for a wallet that has none.
function showLockCard() {
  if (!router?.show('wallet')) return;
  lazy.wallet.view?.then(() => document.querySelector('#page-wallet [data-card="lock"]')?.scrollIntoView?.({ block: 'start' }));
}

// Where an assistant proposal leads: a page, a tab of the shop page or a
// settings pane.
function openScreen({ page, tab, pane } = {}) {
  if (page === 'settings' && pane) return openSettingsPane(pane);
  if (!page || !router.show(page)) return;
  if (page === 'shop' && tab) showShopTab(tab);
}

// A phone's send request opened on the pairing card: the wallet's send form
// gets its address and amount, and when the owner sends exactly that, the
// phone is told the transaction id.
let phoneSendAsked = null;
function fillPhoneSend(send) {
  phoneSendAsked = send;
  if (!router.show('wallet')) return;
  lazy.wallet.view?.then((view) => view?.send.prefill({ address: send.to, amount: send.amount }));
}
function phoneSendDone(done) {
  const asked = phoneSendAsked;
  if (!sentAsAsked(asked, done)) return;
  phoneSendAsked = null;
  call('pairing_request_done', { id: asked.id, txid: done.txid }).then(
    () => say('폰에 보냈다고 알렸어요.'),
    () => say('보냈지만 폰에 알리지 못했어요. 이 컴퓨터 → 가게의 폰 요청에서 확인해 주세요.'),
  );
}

// The assistant's prepared send: the send form gets the address and amount
// and waits for the owner's own review; nothing is sent from here.
function fillAssistantSend({ address, amount }) {
  if (!router.show('wallet')) return;
  lazy.wallet.view?.then((view) => view?.send.prefill({ address, amount }));
}

// The assistant's prepared node setting: the node pane's form gets the value
// and waits for the owner to save it there.
async function fillNodeSetting(key, value) {
  openSettingsPane('node');
  const view = await lazy.settings.view;
  return view?.nodeConf?.fill(key, value) === true;
}

// The shop page's tabs are plain sections too, so a link from the home page
// can open one before the page's chunk has loaded.
function showShopTab(tab) {
  const page = document.getElementById('page-shop');
  for (const l of page.querySelectorAll('.tab-link')) {
    l.classList.toggle('on', l.dataset.shopTab === tab);
    l.setAttribute('aria-selected', String(l.dataset.shopTab === tab));
  }
  for (const p of page.querySelectorAll('.shop-tab')) p.classList.toggle('on', p.dataset.shopTabId === tab);
}
function shopTabShown(tab) {
  return document.querySelector(`#page-shop .shop-tab[data-shop-tab-id="${tab}"]`)?.classList.contains('on') === true;
}
document.addEventListener('click', (event) => {
  const link = event.target.closest?.('[data-shop-tab]');
  if (!link) return;
  showShopTab(link.dataset.shopTab);
  // The order list is read at once when its tab opens; its beat goes on from there.
  if (link.dataset.shopTab === 'orders') lazy.shop.view?.then((view) => view?.orders?.refreshNow());
});

// The sidebar's map row: whether the shop is on the map; it opens the shop
// page at the map card.
const showMap = (status) => showMapRow(document, status);
function refreshMapRow() {
  background(() => call('map_status')).then(showMap, () => {});
}
document.querySelector('.status-row[data-row="map"]')?.addEventListener('click', () => {
  if (!router.show('shop')) return;
  showShopTab('info');
  lazy.shop.view?.then(() => document.getElementById('map-card')?.scrollIntoView?.({ block: 'start' }));
});

// The shop was switched open or closed: the map hears of it at once instead
// of at the next beat, and the map's status is read again once that went out.
document.addEventListener(SHOP_OPEN_CHANGED, () =>
  followOpenSwitch({
    presenceNow: () => background(() => call('map_presence_now')),
    refresh: () => {
      if (lazy.shop.view) lazy.shop.view.then((view) => (view?.map ? view.map.refresh() : refreshMapRow()));
      else refreshMapRow();
    },
  }),
);

// The phone wallet link: its card lives in the settings pane "내 이름과 열쇠",
// but it polls from the start, fills the home tile and the status row, and
// opens its approval dialog on whichever page shows.
walletLink = import('./wallet-link-page.js').then(
  (m) => {
    const tile = m.makeTile();
    document.querySelector('#page-home .home-grid')?.append(tile.root);
    const row = document.querySelector('.status-row[data-row="phone"]');
    const statusRow = row ? { root: row, text: row.querySelector('.row-name') } : null;
    row?.querySelector('.row-state')?.replaceChildren();
    return m.startWalletLink({
      call,
      background,
      tile,
      statusRow,
      openCard: () => {
        openSettingsPane('keys');
        lazy.settings.view?.then(() => document.getElementById('wallet-link')?.scrollIntoView?.({ block: 'start' }));
      },
    });
  },
  (err) => {
    console.warn('[main] wallet link chunk:', err);
    return null;
  },
);

router = createRouter({
  root: document,
  onShow(id) {
    pairingBanner?.show();
    if (id === 'home' || id === 'wallet' || id === 'parts') standin.check();
    // The sales account's number never stays on a page that was left.
    if (id !== 'sales') lazy.sales.view?.then((view) => view?.leave());
    // The create screen's polling stops while another page shows.
    if (id !== 'create') lazy.create.view?.then((view) => view?.leave());
    // The phone card's offer and its polling live only while the page shows.
    if (id !== 'devices') lazy.devices.view?.then((view) => view?.leave());
    if (id === 'home') home.refresh();
    else if (id === 'parts') {
      nodeWatch.refresh();
      statusPage.refresh();
    }
    else if (lazy[id]) openLazy(id);
  },
});

setupSidebar({ root: document, router, nodeWatch, starter: nodeStarter, version: __APP_VERSION__ });
followSellerMode({ root: document, router });

// The banner for waiting phones; its button opens the pairing card.
function openPairingCard() {
  openSettingsPane('shop');
  lazy.settings.view?.then(() => document.querySelector('#page-settings [data-group="pairing"]')?.scrollIntoView?.({ block: 'start' }));
}
pairingBanner = startPairingBanner({
  box: document.querySelector('.pair-banner'),
  call,
  background,
  settingsOpen: () => router.current === 'settings',
  openCard: openPairingCard,
});

// The notices page: its channel list is read when the window starts, and
// again when an asset's "공지 보내기" opens it.
const notices = mountNotices({ root: document, call, shopName: () => document.getElementById('shop-name')?.value ?? '' });
notices.start((cmd) => background(() => call(cmd)));
function openNotices(asset) {
  if (router.show('msg')) notices.openSend(asset);
}

// The usage mode decides whether the "돕는 중" link shows.
background(() => call('mode_get')).then(
  (report) => {
    showModeLinks(document, report?.mode ?? '');
    startCounts(report?.mode ?? '');
  },
  () => {},
);

// Start: everything on screen asks at once; the shared first answers keep it to one call
// per command.
nodeWatch.refresh();
home.load();
standin.check();
setInterval(() => nodeWatch.refresh(), NODE_EVERY_MS);
setInterval(() => {
  if (router.current === 'home' && !document.hidden) home.refresh();
}, HOME_EVERY_MS);
// The node's block rate is measured over at least 20 seconds.
setInterval(() => {
  if (router.current === 'parts' && !document.hidden) statusPage.tick();
}, SPEED_EVERY_MS);
startReindexWatch({ call, background });
refreshMapRow();
setInterval(() => {
  if (!document.hidden) refreshMapRow();
}, MAP_ROW_EVERY_MS);
// The takings sweep: once now, then every five minutes; its cards show on
// the home page.
startSweepTimer({ call, background, slot: document.querySelector('[data-slot="sweep"]') });

// The AI translation notice follows the language.
const aiNotice = document.querySelector('.ai-notice');
const showAiNotice = () => (aiNotice.hidden = !isAiTranslated());
showAiNotice();
window.addEventListener(LANGUAGE_EVENT, showAiNotice);
aiNotice.querySelector('.ai-notice-report').addEventListener('click', () => say('번역 오류 신고는 곧 열려요. 고마워요.'));

// Zibo's arrival on the home page, once a session, then the companion's
// first-run note. The greeting switch's key follows the saved settings first.
import('./zibo-settings.js').then(async (zibo) => {
  const settings = await zibo.syncStartGreeting({ call: (cmd, args) => background(() => call(cmd, args)) });
  const arrival = await import('./zibo-arrival.js');
  const shown = arrival.startArrival({
    root: document,
    call: (cmd, args) => background(() => call(cmd, args)),
    settings,
    openZibo: () => router.show('zibo'),
    openKeys: () => openSettingsPane('ai'),
  });
  // After the bird has landed, not after the company's sentence.
  if (shown) await new Promise((resolve) => setTimeout(resolve, arrival.ARRIVE_MS));
  zibo.firstRunNote({ root: document, call: (cmd, args) => background(() => call(cmd, args)) });
}, (err) => console.warn('[main] zibo greeting chunk:', err));

// The mining card waits in the settings page's advanced section; the
// sidebar's mining row opens its own sheet.
const miningCard = mountMiningCard({
  slot: document.querySelector('[data-slot="mining"]'),
  call: (cmd, args) => background(() => call(cmd, args)),
  copy: copyText,
  onServicesChanged: () => onHealthRefresh(),
});
function openMiningSettings() {
  openSettingsPane('advanced');
  const fold = document.querySelector('.fold-advanced');
  if (fold) fold.open = true;
}
// Figures the card read while the node was off are read again once it answers.
onNodeUp(nodeWatch, () => miningCard.refresh());
function onHealthRefresh() {
  showMiningRow(miningRow, (cmd, args) => background(() => call(cmd, args)));
  nodeWatch?.refresh?.();
}
onHealthRefresh();
miningRow?.addEventListener('click', async () => {
  const modal = createModal({ className: 'mining', label: '채굴' });
  const sheet = await miningSheet({
    call: (cmd, args) => background(() => call(cmd, args)),
    openSettings: () => {
      modal.destroy();
      openMiningSettings();
    },
  });
  modal.panel.append(sheet);
  modal.escape = () => modal.destroy();
  modal.open();
});

// The sidebar's problem report names the screen the owner was on.
mountReportButton({ button: document.querySelector('.report-open'), call, currentPage: () => router?.current ?? '' });
mountUpdateLine({ button: document.querySelector('.version-line'), line: document.querySelector('.update-line'), call });

// While the app is locked its screen covers the page (the quit flow stays usable).
mountLockScreen({ root: document, call: (cmd, args) => invoke(cmd, args), listen, openWallet: () => router?.show('wallet') });

// Quit and rest.
const quitFlow = createQuitFlow({
  call,
  onRestChange: (resting) => document.body.classList.toggle('resting', resting),
});
watchIdle({ flow: quitFlow });
watchCloseRequests({ listen, call, onRequest: () => quitFlow.open() });
listen('companion-chat', () => openChat());
// The program tells the active window of a phone order and of a payment
// into the wallet: the order list is read at once, so the shop link counts a
// paid order while the owner is on another page.
listen('companion-notice', (kind) => {
  if (kind !== 'order' && kind !== 'deposit') return;
  const orders = lazy.shop.view ? lazy.shop.view.then((view) => view?.orders) : earlyOrders;
  orders?.then((view) => view?.refreshNow());
});

// Dropped files.
const veil = createDropVeil({
  veil: document.querySelector('.drop-veil'),
  currentPage: () => router.current,
  openRestore: (paths, options) =>
    backupSection.then((section) =>
      section ? section.openDrop(paths, options) : showMessage({ title: '백업 파일을 받았어요', text: '백업에서 되살리기 창을 열지 못했어요. 앱을 다시 켠 뒤 다시 놓아 주세요.' }),
    ),
  say,
  seller: () => sellerModeOn(),
  take: takeDrop,
});
listenForDrops({ listen, veil });

// The fan club box sits on the talk page, whose script makes its slot: it is
// mounted once the slot "fanclub-box" is there. Its "방 만들기" opens the talk
// page's room maker with the asset chosen.
let fanclubMounted = false;
function mountFanclubWhenReady() {
  const slot = document.getElementById('fanclub-box');
  if (!slot || fanclubMounted) return Boolean(slot);
  fanclubMounted = true;
  import('./fanclub-box.js').then(
    (m) =>
      m.mountFanclubBox(slot, {
        invoke: call,
        ask: askConfirm,
        openRoomMaker: ({ asset, name }) => {
          if (router.show('talk')) lazy.talk.view?.then((view) => view?.openMaker({ asset, name }));
        },
      }),
    (err) => {
      console.warn('[main] fan club chunk:', err);
      fanclubMounted = false;
    },
  );
  return true;
}
if (!mountFanclubWhenReady()) {
  const talkPage = document.getElementById('page-talk');
  if (talkPage) {
    const watch = new MutationObserver(() => mountFanclubWhenReady() && watch.disconnect());
    watch.observe(talkPage, { childList: true, subtree: true });
  }
}
