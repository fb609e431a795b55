// The "가게" pane's phone connection: it starts the phone server (a server
// that already runs just answers its links again) and shows the four links
// as QR codes, the address phones reach, the switch for opening the staff
// and owner screens from outside, and the ways to cut phones off.
// The owner's, staff and scanner links carry their role tokens, so only
// their pictures are shown, never the link text.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { t } from '../shared/i18n.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';
import { START_WAIT_MS, startPhoneServer } from './phone-parts.js';
import { svgSource } from './wallet-receive.js';

// The four links of the start answer, in the order they are shown.
export const LINKS = [
  { key: 'admin_url', title: '사장 폰', help: '사장님 폰의 Sablewick 앱으로 찍으세요. 가게의 모든 일을 폰에서 볼 수 있어요.' },
  { key: 'staff_url', title: '직원 폰', role: 'staff', help: '직원 폰의 Sablewick 앱으로 찍으면 주문과 계산을 볼 수 있어요.' },
  { key: 'scan_url', title: '입구 스캐너', role: 'scanner', help: '입구에 둔 폰의 Sablewick 앱으로 찍으면 회원권과 입장권을 확인해요.' },
  { key: 'customer_url', title: '손님 주문', help: '손님이 폰 카메라로 찍으면 메뉴와 주문 화면이 열려요.' },
];

const ROTATE_ASK = {
  staff: { title: '직원 폰 연결을 새로 만들까요?', text: '지금 직원 폰은 바로 끊겨요. 새 QR을 직원 폰에서 다시 찍어 주세요.', done: '직원 폰의 새 QR을 만들었어요. 직원 폰에서 다시 찍어 주세요.' },
  scanner: { title: '입구 스캐너 연결을 새로 만들까요?', text: '지금 입구 스캐너는 바로 끊겨요. 새 QR을 스캐너 폰에서 다시 찍어 주세요.', done: '입구 스캐너의 새 QR을 만들었어요. 스캐너 폰에서 다시 찍어 주세요.' },
};

const text = (v) => (typeof v === 'string' ? v : '');

// The phone server's directory of shops, on the same address as the
// customer link; and its web wallet, which the server hands only to this
// computer itself (recovery words never cross the shop's Wi-Fi in the clear).
export function openPages(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const customer = text(a.customer_url);
  const shops = text(a.platform_url) || (/^https?:\/\//.test(customer) ? `${customer.replace(/\/+$/, '')}/shops` : '');
  return {
    shops: shops ? { key: 'shops_url', open: true, title: '가게 찾기', help: '폰으로 찍으면 공개 장부에 올라온 가게 목록이 열려요.', url: shops } : null,
    wallet: Number.isInteger(a.port) ? `http://127.0.0.1:${a.port}/wallet` : '',
  };
}

// What the section may draw from a start answer.
export function startView(answer) {
  const a = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
  const port = Number.isInteger(a.port) ? a.port : null;
  return {
    links: LINKS.map((link) => ({ ...link, url: text(a[link.key]) })),
    ip: text(a.ip),
    port,
    note: a.credentials_renewed === true ? text(a.connection_note) : '',
  };
}

// One QR picture: the program draws it as SVG text, which goes in as an
// image source, never as markup of the page.
function qrTile(link, { call, onRotate }) {
  const box = h('div', { class: 'phone-qr-box' }, loadingState(''));
  const tile = h(
    'figure',
    { class: 'phone-qr', dataset: { link: link.key } },
    box,
    h(
      'figcaption',
      { class: 'phone-qr-text' },
      h('span', { class: 'phone-qr-title', text: link.title }),
      h('span', { class: 'muted small', text: link.help }),
      (link.key === 'customer_url' || link.open) && link.url ? raw('span', link.url, 'mono small phone-qr-url') : null,
      link.role
        ? h('button', { type: 'button', class: 'link-btn phone-rotate', dataset: { role: link.role }, text: '새 QR 만들기', on: { click: () => onRotate(link.role) } })
        : null,
    ),
  );
  const draw = async () => {
    if (!link.url) return replace(box, h('p', { class: 'muted small', text: 'QR을 그리지 못했어요.' }));
    const svg = await settle(call('qr_svg', { text: link.url }));
    if (svg.ok && typeof svg.value === 'string' && svg.value) {
      replace(box, h('img', { class: 'phone-qr-img', src: svgSource(svg.value), alt: t('{0} QR', t(link.title)), width: 156, height: 156 }));
    } else {
      replace(box, h('p', { class: 'muted small', text: svg.ok ? 'QR을 그리지 못했어요.' : shownError(svg.error) }));
    }
  };
  return { tile, draw };
}

// Table labels as the owner types them: separated by commas or white space;
// nothing typed means one card for the counter.
export function tableLabels(input) {
  const labels = String(input ?? '')
    .split(/[,\s]+/)
    .map((s) => s.trim())
    .filter(Boolean);
  return labels.length ? labels : ['카운터'];
}

// The printed table codes: a sheet of one QR card per table, written to the
// Desktop and opened in the browser. `lastIp` is the address the section
// last showed, used when the program cannot say the current one.
export function tableQrBox({ call, lastIp = () => '' }) {
  const input = h('input', { type: 'text', id: 'table-labels', class: 'table-labels', attrs: { placeholder: '1, 2, 3, 창가, 룸1', 'aria-label': '테이블 이름' } });
  const out = h('p', { class: 'setting-note table-qr-out', attrs: { 'aria-live': 'polite' } });
  const warn = h('p', { class: 'notice warn table-qr-moved', hidden: true });
  const make = h('button', { type: 'button', class: 'primary-btn', id: 'table-qr', text: '테이블 QR 인쇄' });

  make.addEventListener('click', async () => {
    if (make.disabled) return;
    make.disabled = true;
    out.classList.remove('error');
    replace(out, '만드는 중…');
    const now = await settle(call('now_ip'));
    const ip = now.ok && typeof now.value === 'string' && now.value ? now.value : lastIp() || '127.0.0.1';
    const done = await settle(call('table_qr_sheet', { ip, tables: tableLabels(input.value) }));
    make.disabled = false;
    if (!done.ok) {
      out.classList.add('error');
      return replace(out, shownError(done.error));
    }
    replace(out, `${text(done.value?.say)} (${text(done.value?.path)})`);
    warn.hidden = true;
  });

  // Printed codes carry the address the phone server started with; when the
  // computer has moved to another one, they no longer open.
  async function check() {
    const got = await settle(call('address_check'));
    const a = got.ok && got.value && typeof got.value === 'object' ? got.value : null;
    warn.hidden = !(a && a.changed === true);
    if (!warn.hidden) replace(warn, t('인쇄한 테이블 QR은 {0} 주소를 담고 있는데, 지금 주소는 {1} 이에요. 테이블 QR을 다시 인쇄해 주세요.', text(a.printed), text(a.now)));
  }

  const box = h(
    'div',
    { class: 'table-qr-box' },
    h('h4', { class: 'setting-title', text: '테이블 QR' }),
    warn,
    h('div', { class: 'setting-actions' }, input, make),
    out,
  );
  return { box, check };
}

export function phoneLinksGroup({ call, confirm = askConfirm, waitMs = START_WAIT_MS, openLink = (url) => window.open(url, '_blank', 'noopener') }) {
  const body = h('div', { class: 'phone-links', attrs: { 'aria-live': 'polite' } });
  const note = h('div', { class: 'phone-note', attrs: { 'aria-live': 'polite' } });
  const remote = h('button', { type: 'button', class: 'switch', id: 'remote-admin', disabled: true, attrs: { role: 'switch', 'aria-checked': 'false', 'aria-label': '바깥에서 관리하기' } }, h('span', { class: 'switch-knob', 'aria-hidden': 'true' }));
  const remoteNote = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const logout = h('button', { type: 'button', class: 'danger-btn', id: 'logout-phones', text: '모든 폰 로그아웃' });
  let remoteOn = false;
  let lastIp = '';
  const tables = tableQrBox({ call, lastIp: () => lastIp });
  let starts = 0;
  let busy = false;

  const say = (cls, ...lines) => replace(note, h('div', { class: ['notice', cls] }, lines.filter(Boolean).map((line) => h('p', { text: line }))));

  function setRemote(on) {
    remoteOn = on;
    remote.classList.toggle('on', on);
    remote.setAttribute('aria-checked', String(on));
  }

  // A computer on two networks (Wi-Fi and a cable, or a VPN) has more than
  // one address; a phone on the other network reaches it only by that one.
  async function otherAddresses(box, shown) {
    const got = await settle(call('all_local_ips'));
    const others = got.ok && Array.isArray(got.value) ? got.value.filter((ip) => typeof ip === 'string' && ip && ip !== shown) : [];
    if (!others.length) return replace(box);
    replace(
      box,
      h('p', { class: 'muted small', text: '폰에서 안 열리면 폰이 이 컴퓨터와 같은 와이파이에 있는지 보고, 주소 자리에 이 컴퓨터의 다른 주소를 넣어 보세요.' }),
      h('ul', { class: 'phone-other-ips' }, others.map((ip) => h('li', {}, raw('span', ip, 'mono')))),
    );
  }

  // Folded away; the directory's picture is drawn the first time it opens.
  function morePages(answer) {
    const { shops, wallet } = openPages(answer);
    if (!shops && !wallet) return null;
    const tile = shops ? qrTile(shops, { call, onRotate: rotate }) : null;
    const walletRow = wallet
      ? h(
          'div',
          { class: 'phone-wallet-row' },
          h('p', { class: 'muted small', text: '폰 지갑은 가게 와이파이로는 열리지 않아요 — 복구 단어가 와이파이로 오가지 않게요. 폰에서는 Sablewick 앱으로, 이 컴퓨터에서는 아래 단추로 여세요.' }),
          h('button', { type: 'button', class: 'ghost-btn small', id: 'phone-wallet-open', text: '이 컴퓨터에서 폰 지갑 열기', on: { click: () => openLink(wallet) } }),
        )
      : null;
    const fold = h('details', { class: 'phone-more-pages' }, h('summary', { text: '더 열 수 있는 곳: 가게 찾기 · 폰 지갑' }), tile ? h('div', { class: 'phone-qr-grid' }, tile.tile) : null, walletRow);
    let drawn = false;
    fold.addEventListener('toggle', () => {
      if (!fold.open || drawn || !tile) return;
      drawn = true;
      tile.draw();
    });
    return fold;
  }

  function draw(answer) {
    const view = startView(answer);
    if (view.ip) lastIp = view.ip;
    const tiles = view.links.map((link) => qrTile(link, { call, onRotate: rotate }));
    const others = h('div', { class: 'phone-others' });
    replace(
      body,
      view.note ? h('p', { class: 'notice warn phone-renewed', text: view.note }) : null,
      h(
        'dl',
        { class: 'facts two phone-where' },
        h('div', { class: 'fact' }, h('dt', { text: '주소' }), view.ip ? raw('dd', view.ip, 'mono phone-ip') : h('dd', { text: '모름' })),
        h('div', { class: 'fact' }, h('dt', { text: '포트' }), view.port === null ? h('dd', { text: '모름' }) : raw('dd', String(view.port), 'mono phone-port')),
      ),
      others,
      h('div', { class: 'phone-qr-grid' }, tiles.map((x) => x.tile)),
      morePages(answer),
    );
    return Promise.all([...tiles.map((x) => x.draw()), otherAddresses(others, view.ip)]);
  }

  // Starting again is also how new links are shown after a token change.
  async function start() {
    const ticket = ++starts;
    replace(body, loadingState('폰 연결을 여는 중… 길면 20초쯤 걸려요.'));
    const answer = await startPhoneServer(call, waitMs);
    if (ticket !== starts) return;
    if (!answer.ok) return replace(body, errorState(answer.error, start));
    await draw(answer.value);
  }

  async function readRemote() {
    const got = await settle(call('remote_admin_get'));
    remote.disabled = false;
    remoteNote.classList.toggle('error', !got.ok);
    if (!got.ok) return replace(remoteNote, shownError(got.error));
    setRemote(got.value === true);
  }

  async function switchRemote() {
    if (remote.disabled) return;
    remote.disabled = true;
    const answer = await settle(call('remote_admin_set', { on: !remoteOn }));
    remote.disabled = false;
    remoteNote.classList.toggle('error', !answer.ok);
    if (!answer.ok) return replace(remoteNote, shownError(answer.error));
    setRemote(answer.value?.on === true);
    replace(remoteNote, text(answer.value?.note));
  }
  remote.addEventListener('click', switchRemote);

  // A token change is one step at a time: two at once would leave the
  // screen showing whichever QR came back last.
  async function guarded(job) {
    if (busy) return;
    busy = true;
    logout.disabled = true;
    try {
      await job();
    } finally {
      busy = false;
      logout.disabled = false;
    }
  }

  function rotate(role) {
    const ask = ROTATE_ASK[role];
    return guarded(async () => {
      if (!(await confirm({ title: ask.title, text: ask.text, confirm: '새로 만들기', danger: true }))) return;
      replace(note);
      const done = await settle(call('rotate_role_token', { role }));
      if (!done.ok) return say('warn', shownError(done.error));
      say('ok', ask.done);
      await start();
    });
  }

  logout.addEventListener('click', () =>
    guarded(async () => {
      const yes = await confirm({
        title: '모든 폰을 로그아웃할까요?',
        text: '사장 폰, 직원 폰, 입구 스캐너가 모두 바로 끊겨요. 다시 쓰려면 새 QR을 찍어야 해요. 폰을 잃어버렸을 때 누르세요.',
        confirm: '모두 끊기',
        danger: true,
      });
      if (!yes) return;
      replace(note);
      const done = await settle(call('logout_all_phones'));
      if (!done.ok) return say('warn', shownError(done.error));
      say('ok', text(done.value?.message), text(done.value?.next));
      await start();
    }),
  );

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'phone' } },
    h('h3', { class: 'setting-title', text: '폰 연결' }),
    h('p', { class: 'muted', text: '가게 와이파이에 붙은 폰이 이 컴퓨터에 들어오는 QR이에요. 사장 폰, 직원 폰, 입구 스캐너 QR은 열쇠와 같으니 손님에게 보이지 마세요.' }),
    body,
    note,
    h(
      'div',
      { class: 'switch-row' },
      h('div', { class: 'switch-text' }, h('span', { class: 'switch-name', text: '바깥에서 관리하기' }), h('span', { class: 'muted small', text: '켜면 가게 밖에서도 사장·직원 화면이 열려요. 쓰지 않을 때는 꺼 두세요. 프로그램을 다시 켜면 꺼져요.' })),
      remote,
    ),
    remoteNote,
    tables.box,
    h('div', { class: 'setting-actions' }, logout),
  );

  const load = () => Promise.all([start(), readRemote(), tables.check()]);
  return { group, load };
}
