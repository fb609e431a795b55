// The settings page, loaded the first time it opens: its pane list and the
// "일반" pane (usage mode, the seller features' switch, the display mode,
// language, the node's data folder, settings sized to this computer and
// what happens when it starts), the "알림" pane (the wallet watcher's
// notices), the "정보와 개발비" pane (the version and the developer-fee
// box), the "RVN 노드" pane and
// the "내 이름과 열쇠" pane and the "가게" pane (the phones' connection QR
// codes, the owner's phone app pairing, the shop's settings, menu, hours, colours and fee split, then the takings
// sweep), the "바깥 연결" pane (the quick tunnel), the "IPFS 파일창고"
// pane (the daemon's offered settings and profiles) and the "지보와 AI" pane
// (the AI keys, models, connection checks and provider orders).
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { LANGUAGES, currentLanguage, switchLanguage } from '../shared/i18n.js';
import { errorState, loadingState } from '../shared/states.js';
import { fitGroup, startGroup, suggestGroup } from './settings-machine.js';
import { identityGroup, pathsGroup } from './settings-keys.js';
import { nodeConfGroup } from './settings-node.js';
import { outsideGroup } from './settings-outside.js';
import { ipfsGroup } from './settings-ipfs.js';
import { phoneLinksGroup } from './phone-links.js';
import { pairingCard } from './pairing-card.js';
import { sweepGroup } from './settings-shop.js';
import { feeBox } from './fee-box.js';
import { feeGroup, sampleGroup, themeGroup, tradeGroup } from './shop-extras.js';
import { shopGroups } from './shop-settings.js';
import { aiSettings } from './settings-ai.js';
import { askConfirm } from './dialog.js';
import { nodeCard } from './node-card.js';
import { displayCard } from './settings-display.js';
import { sellerCard } from './seller-mode.js';
import { alertsGroup } from './settings-alerts.js';

const MODES = [
  ['help', '돕기', '네트워크를 돕는 노드로 켜 둬요.'],
  ['wallet', '지갑', '지갑으로만 써요. 노드만 켜요.'],
  ['shop', '장사', '가게 계산대로 써요. 손님 폰 주문까지 모두 켜요.'],
];

const SOURCE = {
  saved: '직접 고른 폴더',
  found: '지갑이 있는 폴더를 찾았어요',
  default: '기본 폴더',
};

function showPane(root, id) {
  for (const l of root.querySelectorAll('.pane-link')) l.classList.toggle('on', l.dataset.pane === id);
  for (const p of root.querySelectorAll('.pane')) p.classList.toggle('on', p.dataset.paneId === id);
}

function setupPanes(root, onShow) {
  for (const link of root.querySelectorAll('.pane-link')) {
    link.addEventListener('click', () => {
      showPane(root, link.dataset.pane);
      onShow(link.dataset.pane);
    });
  }
  // A pane's text that sends the owner to another pane carries the way there.
  for (const link of root.querySelectorAll('[data-goto-pane]')) {
    link.addEventListener('click', () => {
      showPane(root, link.dataset.gotoPane);
      onShow(link.dataset.gotoPane);
    });
  }
}

const paneShown = (root, id) => root.querySelector(`.pane[data-pane-id="${id}"]`)?.classList.contains('on') === true;

function modeGroup({ call, onMode }) {
  const options = h('div', { class: 'mode-options', attrs: { role: 'radiogroup', 'aria-label': '쓰는 방식' } });
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const group = h(
    'div',
    { class: 'setting-group' },
    h('h3', { class: 'setting-title', text: '쓰는 방식' }),
    h('p', { class: 'muted', text: '이 컴퓨터를 어떻게 쓰는지 알려 주시면 필요한 것만 켜요.' }),
    options,
    note,
  );
  let busy = false;

  function show(report) {
    replace(
      options,
      MODES.map(([mode, name, text]) =>
        h(
          'button',
          {
            type: 'button',
            class: ['mode-option', report?.mode === mode ? 'on' : ''],
            attrs: { role: 'radio', 'aria-checked': String(report?.mode === mode) },
            on: { click: () => choose(mode) },
          },
          h('span', { class: 'mode-name', text: name }),
          h('span', { class: 'mode-text', text }),
        ),
      ),
    );
    note.classList.remove('error');
    if (!report?.chosen) replace(note, '아직 고르지 않았어요.');
    else if (report.inferred) replace(note, '가게 설정이 있어서 장사로 보고 있어요.');
    else replace(note);
    onMode(report?.mode ?? '');
  }

  async function choose(mode) {
    if (busy) return;
    busy = true;
    try {
      show(await call('mode_set', { mode }));
      replace(note, '바꿨어요.');
    } catch (err) {
      note.classList.add('error');
      replace(note, shownError(err));
    } finally {
      busy = false;
    }
  }

  async function load() {
    replace(options, loadingState());
    try {
      show(await call('mode_get'));
    } catch (err) {
      replace(options, errorState(err, load));
    }
  }

  return { group, load };
}

// The pane "정보와 개발비": what this program is, its version, and the
// developer-fee box's sentence on the fee.
function aboutGroup({ version, feeLead }) {
  return h(
    'div',
    { class: 'setting-group about-group', dataset: { group: 'about' } },
    h('h3', { class: 'setting-title', text: '세이블윅 데스크톱' }),
    h('p', { class: 'about-version' }, h('span', { class: 'muted', text: '버전' }), ' ', raw('span', version || '—', 'mono')),
    h('p', { class: 'muted', text: '가게 계산대, 레이븐코인 지갑과 노드, IPFS 파일창고, 손님 폰 주문을 한 컴퓨터에서 돌리는 프로그램이에요. 돈과 열쇠는 이 컴퓨터의 노드와 지갑에만 있어요.' }),
    feeLead,
  );
}

function languageGroup() {
  const select = h(
    'select',
    { class: 'select', attrs: { 'aria-label': '언어' } },
    // Each language is named in its own words.
    LANGUAGES.map(([code, name]) => h('option', { value: code, translate: 'no', text: name })),
  );
  select.value = currentLanguage();
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  select.addEventListener('change', async () => {
    const wanted = select.value;
    note.classList.remove('error');
    replace(note, '불러오는 중…');
    const ok = await switchLanguage(wanted);
    if (ok) replace(note);
    else {
      select.value = currentLanguage();
      note.classList.add('error');
      replace(note, '언어 사전을 불러오지 못했어요. 잠시 뒤 다시 골라 주세요.');
    }
  });
  return h(
    'div',
    { class: 'setting-group' },
    h('h3', { class: 'setting-title', text: '언어' }),
    select,
    note,
  );
}

function folderGroup({ call }) {
  const body = h('div', { class: 'folder-body' });
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const input = h('input', { type: 'text', class: 'text-input mono', spellcheck: 'false', attrs: { placeholder: '폴더 주소를 붙여 넣어 주세요', 'aria-label': '다른 폴더 주소' } });
  const useTyped = h('button', { type: 'submit', class: 'ghost-btn', text: '이 폴더로 바꾸기' });
  const form = h(
    'form',
    { class: 'folder-form', on: { submit: (e) => (e.preventDefault(), choose(input.value)) } },
    input,
    useTyped,
  );
  let busy = false;

  function show(status) {
    const notice = status?.app_folder_notice?.message;
    const candidates = Array.isArray(status?.candidates) ? status.candidates : [];
    // A node started before this folder was chosen keeps the one it holds.
    const running = typeof status?.node_folder === 'string' ? status.node_folder : null;
    const elsewhere = running !== null && running !== status?.path;
    replace(
      body,
      notice ? h('p', { class: 'notice warn', text: notice }) : null,
      elsewhere ? h('p', { class: 'notice warn folder-elsewhere', copy: ['지금 켜져 있는 노드는 다른 폴더({0})를 쓰고 있어요. 노드를 껐다 켜면 위 폴더를 써요.', running] }) : null,
      h(
        'div',
        { class: 'folder-now' },
        raw('div', status?.path ?? '', 'folder-path mono'),
        h(
          'div',
          { class: 'badges' },
          h('span', { class: 'badge', text: SOURCE[status?.source] ?? '기본 폴더' }),
          h('span', { class: ['badge', status?.has_wallet ? 'ok' : 'warn'], text: status?.has_wallet ? '지갑 있음' : '지갑 없음' }),
          running === status?.path ? h('span', { class: 'badge ok', text: '노드가 쓰는 중' }) : null,
          status?.has_chain
            ? h('span', { class: 'badge', copy: ['체인 자료 {0} GB', status.chain_gb] })
            : h('span', { class: 'badge', text: '체인 자료 없음' }),
        ),
        status?.note ? h('p', { class: 'muted', text: status.note }) : null,
      ),
      candidates.length
        ? h(
            'div',
            { class: 'candidates' },
            h('h4', { class: 'small-title', text: '이 컴퓨터에서 찾아본 폴더' }),
            h(
              'ul',
              { class: 'candidate-list' },
              candidates.map((path) =>
                h(
                  'li',
                  { class: 'candidate' },
                  raw('span', path, 'mono'),
                  path === running && elsewhere ? h('span', { class: 'badge warn', text: '노드가 쓰는 중' }) : null,
                  path === status?.path
                    ? h('span', { class: 'badge', text: '지금 쓰는 폴더' })
                    : h('button', { type: 'button', class: 'link-btn', text: '이 폴더 쓰기', on: { click: () => choose(path) } }),
                ),
              ),
            ),
          )
        : null,
    );
  }

  async function choose(path) {
    if (busy) return;
    busy = true;
    useTyped.disabled = true;
    note.classList.remove('error');
    try {
      show(await call('datadir_set', { path }));
      input.value = '';
      replace(note, '이 폴더를 쓰도록 기억했어요.');
    } catch (err) {
      note.classList.add('error');
      replace(note, shownError(err));
    } finally {
      busy = false;
      useTyped.disabled = false;
    }
  }

  async function load() {
    replace(body, loadingState());
    try {
      show(await call('datadir_status'));
    } catch (err) {
      replace(body, errorState(err, load));
    }
  }

  const group = h(
    'div',
    { class: 'setting-group' },
    h('h3', { class: 'setting-title', text: '노드 자료 폴더' }),
    h('p', { class: 'muted', text: '레이븐 노드의 지갑과 체인 자료가 있는 폴더예요. 이미 쓰던 레이븐 코어 폴더가 있으면 그 폴더를 골라 주세요.' }),
    body,
    h('h4', { class: 'small-title', text: '다른 폴더 쓰기' }),
    form,
    note,
  );
  return { group, load };
}

export function mountSettings({ root, call, background, onMode, onSeedLocked, reloaders, isShowing, onPhoneSend, walletLink, version = '' }) {
  const page = root.getElementById('page-settings');
  const mode = modeGroup({ call, onMode });
  const folder = folderGroup({ call });
  const fit = fitGroup({ call });
  const suggest = suggestGroup({ call });
  const start = startGroup({ call });
  const nodeConf = nodeConfGroup({ call });
  // The lock screen opens its wallet-password dialog on this event.
  const display = displayCard({ call, onNeedsWalletPass: (sentence) => window.dispatchEvent(new CustomEvent('app-lock-needs-wallet-pass', { detail: sentence })) });
  const seller = sellerCard();
  replace(page.querySelector('[data-slot="general"]'), mode.group, seller.card, display.card, languageGroup(), folder.group, fit.group, suggest.group, start.group);
  const identity = identityGroup({ call, onSeedLocked });
  const paths = pathsGroup({ call });
  replace(page.querySelector('[data-slot="node"]'), nodeConf.group);
  // The phone wallet link's card: its page starts with the window, since it
  // polls and asks for attention while the window is hidden.
  const walletLinkSlot = h('div', { class: 'wl-slot' });
  replace(page.querySelector('[data-slot="keys"]'), identity.group, walletLinkSlot, paths.group);
  walletLink?.then((link) => link && replace(walletLinkSlot, link.card));
  const sweep = sweepGroup({ call });
  const shop = shopGroups({ call });
  const theme = themeGroup({ call, onSaved: (saved) => shop.keepKey('theme', saved) });
  const fee = feeGroup({ call });
  const feeOwed = feeBox({ call });
  const trade = tradeGroup({ call, addLines: shop.addLines });
  const sample = sampleGroup({ call, onChanged: () => Promise.all([shop.load(), theme.load()]) });
  const phone = phoneLinksGroup({ call });
  // The phone app's pairing: its picture is read every two seconds while
  // this page shows, whichever pane is open.
  const pairing = pairingCard({ call, background, isShowing, onPhoneSend });
  // Its check box is the same login start as the "일반" pane's switch.
  const outside = outsideGroup({ call, onLoginStart: () => start.load() });
  replace(page.querySelector('[data-slot="outside"]'), outside.group);
  const ipfs = ipfsGroup({ call });
  replace(page.querySelector('[data-slot="ipfs"]'), ipfs.group);
  const ai = aiSettings({ call, ask: askConfirm });
  // Zibo's voice card loads with the AI pane, the first time it opens.
  const voiceSlot = h('div', { class: 'voice-slot' });
  replace(page.querySelector('[data-slot="ai"]'), ...ai.groups, voiceSlot);
  let voice = null;
  const loadVoice = () =>
    import('./settings-voice.js').then((m) => {
      if (!voice) {
        voice = m.voiceSettings({ call });
        replace(voiceSlot, voice.group);
      }
      return voice.load();
    });
  const loadAi = () => Promise.all([ai.load(), loadVoice()]);
  // "이 노드" names this computer's backups; read each time the page opens.
  const node = nodeCard({ call });
  replace(page.querySelector('[data-slot="shop"]'), phone.group, pairing.group, shop.info, node.group, shop.hours, trade.group, shop.menu, theme.group, fee.group, sample.group, sweep.group);
  replace(page.querySelector('[data-slot="about"]'), aboutGroup({ version, feeLead: feeOwed.lead }), feeOwed.group);
  const alerts = alertsGroup({ call, openZibo: () => (showPane(page, 'ai'), loadAi()) });
  replace(page.querySelector('[data-slot="alerts"]'), alerts.group);
  const loadShop = () => Promise.all([shop.load(), theme.load(), fee.load(), feeOwed.load(), trade.load()]);
  // Reading the identity asks the node for the wallet's words, so it waits
  // until the owner looks at that pane.
  const loadKeys = () => Promise.all([identity.load(), paths.load()]);
  reloaders?.set('identity_', () => identity.load());
  // Showing the phone QR codes starts the phone server, so that waits until
  // the owner opens the pane; each opening answers the links afresh. The
  // tunnel can end by itself, so its pane reads the status on each opening.
  // The daemon's settings are read afresh on each opening of their pane: a
  // daemon that is off or slow keeps only that pane waiting. The AI pane
  // checks each company's key, which asks the company, so it too waits to
  // be opened.
  setupPanes(page, (id) => (id === 'alerts' ? alerts.load() : id === 'keys' ? loadKeys() : id === 'shop' ? phone.load() : id === 'outside' ? outside.load() : id === 'ipfs' ? ipfs.load() : id === 'ai' ? loadAi() : (voice?.hide(), null)));
  const load = () =>
    Promise.all([
      mode.load(),
      display.load(),
      node.load(),
      folder.load(),
      fit.load(),
      suggest.load(),
      start.load(),
      nodeConf.load(),
      sweep.load(),
      outside.load(),
      loadShop(),
      pairing.load(),
      paneShown(page, 'alerts') ? alerts.load() : null,
      paneShown(page, 'keys') ? loadKeys() : null,
      paneShown(page, 'shop') ? phone.load() : null,
      paneShown(page, 'ipfs') ? ipfs.load() : null,
      paneShown(page, 'ai') ? loadAi() : null,
    ]);
  return { load, pairing, nodeConf };
}
