// The page "기기 연결": the store-key state, the store number, the book of
// connected devices with its revocation list, issuing a certificate by hand,
// connecting a phone over the shop Wi-Fi, and notes on disconnecting.
//
// Device names come from the devices themselves (a phone names itself when
// it greets the desk) and this page can ask the owner to sign: every name goes
// onto the page as text, never as markup, and is never looked up for
// translation.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { t } from '../shared/i18n.js';
import { settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';
import { copyText } from './node-cards.js';
import { svgSource } from './wallet-receive.js';
import {
  DEFAULT_PERIOD,
  NAME_MAX,
  PERIOD_DAYS,
  ROLES,
  ActionError,
  approveDevice,
  cutName,
  deviceRows,
  disconnectRow,
  failureSentence,
  issueCert,
  lastSeenWords,
  listLine,
  localDate,
  readBook,
  resignList,
} from './device-book.js';
import { isPublicKey } from './lan-docs.js';
import { saveStoreDocument, savedStoreId } from './store-doc.js';
import './devices-page.css';
import { particle } from '../shared/particle.js';

export const PENDING_EVERY_MS = 2000;

export const ROLE_TEXT = {
  remote: { label: '원격 폰', help: '보기·초안·표 확인 정도만 해요. 가격이나 환불은 못 바꿔요.' },
  'staff-pc': { label: '직원 PC', help: '직원이 쓰는 PC예요. 돈이 나가는 일과 증서 발급은 못 해요.' },
  scanner: { label: '확인용 단말', help: '표 확인만 해요.' },
  replica: { label: '보조 PC(복제본)', help: '읽기와 복제만 해요. 쓰기는 이 PC 에서만 해요.' },
};

const STATUS_TEXT = { active: '쓰는 중', expired: '기간 지남', revoked: '끊음' };
const HANGUL = /[\uac00-\ud7a3]/;
const text = (v) => (typeof v === 'string' ? v : '');
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The store key as the page takes it: compressed, lower-case hex.
export function storeKeyOf(answer) {
  const key = isObject(answer) ? answer.store_key : null;
  return typeof key === 'string' && /^0[23][0-9a-f]{64}$/.test(key) ? key : null;
}

// The store-key state line: a Korean pattern and its values.
export function keyLine(storeKey, storeId) {
  if (!storeKey) return ['가게 키 서명이 아직 연결되지 않았어요(연결 전). 목록은 볼 수 있지만 발급과 끊기는 닫혀 있어요.'];
  if (!storeId) return ['가게 키 있음 · 키 지문 {0} · 가게 문서(번호)가 아직 없어 발급과 끊기는 닫혀 있어요. 아래 「가게 번호」에서 만들 수 있어요.', storeKey.slice(0, 12)];
  return ['가게 키 연결됨 · 키 지문 {0}', storeKey.slice(0, 12)];
}

// Whether the phone card can be used, from `lan_sync_status`.
export function lanUsable(status) {
  const s = isObject(status) ? status : {};
  return s.on === true || (typeof s.state === 'string' && s.state !== '' && s.state !== 'off');
}

// A failure of the phone card as the owner reads it.
export function phoneFailure(err) {
  const message = typeof err === 'string' ? err : err instanceof Error ? err.message : '';
  return HANGUL.test(message) ? message : '폰 연결에 실패했어요. 아무것도 바뀌지 않았어요.';
}

// A text from outside the page (a device's name, a desk sentence) in an
// element that may have held a looked-up text before.
function plain(el, value) {
  el.removeAttribute('data-desktop-copy');
  el.removeAttribute('data-desktop-args');
  return replace(el, raw('span', value));
}

function field(label, control, help) {
  return h('label', { class: 'dev-field' }, h('span', { class: 'dev-label', text: label }), control, help ? h('span', { class: 'muted small', text: help }) : null);
}

function roleSelect(id, chosen) {
  return h(
    'select',
    { class: 'select', id },
    ROLES.map((role) => h('option', { value: role, selected: role === chosen || undefined, text: ROLE_TEXT[role].label })),
  );
}

export function mountDevices({ root = document, call, background = (job) => job(), storage = globalThis.localStorage, now = () => Date.now(), confirm = askConfirm, copy = copyText }) {
  const slot = root.querySelector('#page-devices [data-slot="devices"]');
  let book = readBook(storage);
  let storeKey = null;
  let storeId = null;
  let busy = false;
  let offer = null; // {expiresAt} while the phone card shows a QR
  let pollTimer = null;
  let phoneBusy = false;
  let approving = false; // the waiting phones' buttons stay off meanwhile

  const ctx = () => ({ call, storage, storeKey, storeId, now: now() });

  // ---- the store-key line and the store number ----
  const keyState = h('p', { class: 'notice dev-key-line', id: 'dev-key-line' });
  const storeBody = h('div', { class: 'dev-store-body' });
  const storeNote = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const storeCard = h(
    'section',
    { class: 'card dev-card', id: 'dev-store-card' },
    h('h2', { class: 'card-title', text: '가게 번호' }),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted small', text: '기기 증서와 철회 목록에 적히는 이 가게의 번호예요. 가게 키로 한 번 만들면 바뀌지 않아요.' }),
      storeBody,
      storeNote,
    ),
  );

  function drawStore() {
    setCopy(keyState, ...keyLine(storeKey, storeId));
    keyState.classList.toggle('warn', !storeId);
    if (storeId) {
      replace(storeBody, h('dl', { class: 'facts two' }, h('div', { class: 'fact' }, h('dt', { text: '가게 번호' }), raw('dd', storeId, 'mono dev-break dev-store-id'))));
      return;
    }
    const make = h('button', { type: 'button', class: 'primary-btn', id: 'dev-store-make', text: '가게 번호 만들기', disabled: !storeKey || undefined });
    make.addEventListener('click', makeStoreNumber);
    replace(storeBody, h('p', { class: 'muted', text: '아직 가게 번호가 없어요.' }), h('div', { class: 'setting-actions' }, make));
  }

  async function makeStoreNumber() {
    if (busy || !storeKey || storeId) return;
    busy = true;
    try {
      storeId = saveStoreDocument(storage, storeKey, now());
      // The desk learns the id at once; should it fail here, the next list
      // the page hands over brings it along.
      const told = await settle(call('lan_store_set', { storeId }));
      replace(storeNote);
      storeNote.classList.toggle('error', !told.ok);
      setCopy(storeNote, told.ok ? '가게 번호를 만들었어요.' : '가게 번호를 만들었지만 이 컴퓨터의 기기 연결에는 아직 알리지 못했어요. 목록을 새로 서명할 때 다시 알려요.');
    } catch {
      storeId = null;
      storeNote.classList.add('error');
      setCopy(storeNote, '가게 번호를 저장하지 못했어요.');
    } finally {
      busy = false;
      draw();
    }
  }

  // ---- connected devices ----
  const listState = h('p', { class: 'dev-list-line', id: 'dev-list-line' });
  const table = h('div', { class: 'dev-table-box' });
  const resignBtn = h('button', { type: 'button', class: 'ghost-btn', id: 'dev-resign', text: '철회 목록 새로 서명' });
  const resignNote = h('p', { class: 'setting-note dev-resign-note', attrs: { 'aria-live': 'polite' } });
  const devicesCard = h(
    'section',
    { class: 'card dev-card', id: 'dev-devices-card' },
    h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '연결된 기기' })),
    h('div', { class: 'card-body' }, listState, table, h('div', { class: 'setting-actions' }, resignBtn, resignNote)),
  );

  function drawDevices() {
    const at = now();
    setCopy(listState, ...listLine(book.list, at));
    listState.classList.toggle('warn', !book.list || at - book.list.issuedAt > 86_400_000);
    const rows = deviceRows(book, at);
    if (!rows.length) return replace(table, h('p', { class: 'muted dev-empty', text: '아직 연결된 기기가 없어요.' }));
    const open = Boolean(storeKey && storeId);
    replace(
      table,
      h(
        'table',
        { class: 'ledger-table dev-table' },
        h('thead', {}, h('tr', {}, ['기기 이름', '역할', '증서 만료', '마지막 확인', '상태', ''].map((label) => h('th', { text: label || undefined })))),
        h(
          'tbody',
          {},
          rows.map((row) =>
            h(
              'tr',
              { class: ['dev-row', `is-${row.status}`], dataset: { device: row.deviceId } },
              h('td', { class: 'dev-name' }, row.name === null ? h('span', { class: 'muted', text: '이름 없는 기기' }) : raw('span', row.name, 'dev-device-name')),
              h('td', { text: ROLE_TEXT[row.role]?.label ?? '' }),
              raw('td', localDate(row.notAfter), 'when'),
              h('td', { class: 'when', copy: lastSeenWords(row.lastSeen, at) }),
              h('td', {}, h('span', { class: ['badge', row.status === 'active' ? 'ok' : row.status === 'revoked' ? 'warn' : ''], text: STATUS_TEXT[row.status] })),
              h(
                'td',
                { class: 'num' },
                row.status === 'active'
                  ? h('button', { type: 'button', class: 'danger-btn small dev-cut', text: '끊기', disabled: !open || undefined, on: { click: () => disconnect(row) } })
                  : null,
              ),
            ),
          ),
        ),
      ),
    );
  }

  // ---- a new device by hand ----
  const nameInput = h('input', { type: 'text', class: 'text-input', id: 'dev-name', maxlength: NAME_MAX, attrs: { 'aria-label': t('기기 이름') } });
  const handRole = roleSelect('dev-role', 'remote');
  const roleHelp = h('p', { class: 'muted small dev-role-help' });
  const period = h(
    'select',
    { class: 'select', id: 'dev-period' },
    PERIOD_DAYS.map((d) => h('option', { value: String(d), selected: d === DEFAULT_PERIOD || undefined, copy: d === DEFAULT_PERIOD ? ['{0}일 (기본 · 잠정)', d] : ['{0}일', d] })),
  );
  const keyInput = h('textarea', { class: 'text-input mono dev-key-input', id: 'dev-pubkey', rows: 2, spellcheck: 'false', attrs: { 'aria-label': t('공개키') } });
  const issueBtn = h('button', { type: 'button', class: 'primary-btn', id: 'dev-issue', text: '증서 발급하기' });
  const handNote = h('p', { class: 'setting-note dev-hand-note', id: 'dev-hand-note', attrs: { 'aria-live': 'polite' } });
  const issued = h('div', { class: 'dev-issued', hidden: true });
  const qrBox = h('div', { class: 'dev-qr', hidden: true });
  const qrBtn = h('button', { type: 'button', class: 'ghost-btn', id: 'dev-qr-make', text: 'QR 만들기' });
  const handCard = h(
    'section',
    { class: 'card dev-card', id: 'dev-hand-card' },
    h('h2', { class: 'card-title', text: '새 기기 연결' }),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'notice warn', text: '연결 전 — 새 기기와 자동으로 주고받는 길은 아직 없어요. 증서를 만들면 글로 보여 드리니 새 기기에 직접 옮겨 주세요.' }),
      h('h3', { class: 'small-title dev-step', text: '1단계 · 새 기기에서 QR 찍기' }),
      h('p', { class: 'muted small', text: `새 폰이나 컴퓨터에서 Sablewick ${particle('Sablewick', '를')} 열고 이 QR 을 찍게 해요. 폰 연결과 같은 QR 이에요.` }),
      h('div', { class: 'setting-actions' }, qrBtn),
      qrBox,
      h('h3', { class: 'small-title dev-step', text: '2단계 · 공개키 붙여 넣기' }),
      h('p', { class: 'muted small', text: '새 기기 화면에 나온 공개키를 붙여 넣어요. 자동으로 받는 길은 아직 연결 전이에요.' }),
      h(
        'div',
        { class: 'dev-form' },
        field('기기 이름', nameInput),
        field('역할', handRole),
        field('증서 기간', period),
        h('p', { class: 'muted small dev-wide', text: '기본 7일은 잠정 값이에요. 정해지기 전까지 바뀔 수 있어요.' }),
        roleHelp,
        h('label', { class: 'dev-field dev-wide' }, h('span', { class: 'dev-label', text: '공개키' }), keyInput),
      ),
      h('h3', { class: 'small-title dev-step', text: '3단계 · 증서 발급' }),
      h('div', { class: 'setting-actions' }, issueBtn),
      handNote,
      issued,
    ),
  );
  const showRoleHelp = () => setCopy(roleHelp, ROLE_TEXT[handRole.value]?.help ?? '');
  handRole.addEventListener('change', showRoleHelp);
  showRoleHelp();

  const sayHand = (line, error = false) => {
    handNote.classList.toggle('error', error);
    if (!line) replace(handNote);
    else setCopy(handNote, ...(Array.isArray(line) ? line : [line]));
  };

  // Issuing, re-signing, disconnecting and the QR run one at a time.
  async function act(job) {
    if (busy) return;
    busy = true;
    issueBtn.disabled = true;
    // What the last action said stays only until the next one starts.
    replace(resignNote);
    try {
      await job();
    } catch (err) {
      sayHand(failureSentence(err), true);
    } finally {
      busy = false;
      issueBtn.disabled = false;
      draw();
    }
  }

  function showIssued(cert) {
    const box = h('textarea', { class: 'text-input mono dev-cert-text', id: 'dev-cert-text', readonly: true, rows: 6, spellcheck: 'false' });
    box.value = cert.text;
    const copyNote = h('p', { class: 'setting-note dev-copy-note', attrs: { 'aria-live': 'polite' } });
    const copyBtn = h('button', { type: 'button', class: 'ghost-btn small', id: 'dev-cert-copy', text: '복사' });
    copyBtn.addEventListener('click', async () => {
      const ok = await copy(cert.text);
      copyNote.classList.toggle('error', !ok);
      setCopy(copyNote, ok ? '복사했어요.' : '복사하지 못했어요. 글을 직접 끌어 선택해 복사해 주세요.');
    });
    replace(issued, h('p', { class: 'small', text: '발급한 증서예요. 서명 확인됨 · 서명 이후 바뀌지 않아요. 새 기기에 그대로 옮겨 주세요.' }), box, h('div', { class: 'setting-actions' }, copyBtn, copyNote));
    issued.hidden = false;
  }

  issueBtn.addEventListener('click', () =>
    act(async () => {
      sayHand();
      if (!(storeKey && storeId)) throw new ActionError('store-key-not-connected');
      if (!cutName(nameInput.value)) return sayHand('기기 이름을 적어 주세요.', true);
      const done = await issueCert(book, ctx(), { name: nameInput.value, publicKey: keyInput.value, role: handRole.value, days: Number(period.value) });
      showIssued(done);
      sayHand(['{0} 증서를 만들었어요. 아직 자동으로 보내지 못해요(연결 전) — 아래 글을 새 기기에 옮겨 주세요.', done.name]);
      keyInput.value = '';
    }),
  );

  resignBtn.addEventListener('click', () =>
    act(async () => {
      sayHand();
      if (!(storeKey && storeId)) throw new ActionError('store-key-not-connected');
      await resignList(book, ctx());
      setCopy(resignNote, '철회 목록을 새로 서명했어요.');
    }),
  );

  function disconnect(row) {
    return act(async () => {
      sayHand();
      if (!(storeKey && storeId)) throw new ActionError('store-key-not-connected');
      const yes = await confirm({
        title: '이 기기를 끊을까요?',
        lines: ['끊으면 그 기기는 바로 멈춰요.', '남은 기기에는 새 열쇠를 나눠 줘요. 확인은 한 번만 하면 돼요.', '이미 복사된 지난 데이터는 되돌릴 수 없어요.'],
        confirm: '끊기',
        danger: true,
      });
      if (!yes) return;
      const said = await disconnectRow(book, ctx(), row);
      sayHand(said);
    });
  }

  // The phone QR of the owner's own pairing, shown here for a new device.
  function hideQr() {
    qrBox.hidden = true;
    replace(qrBox);
  }
  qrBtn.addEventListener('click', () =>
    act(async () => {
      sayHand();
      const got = await settle(call('pairing_show_qr'));
      const svg = got.ok && isObject(got.value) ? text(got.value.svg) : '';
      if (!svg) {
        hideQr();
        return sayHand('QR 을 만들지 못했어요. 폰 연결 서버가 켜져 있는지 확인해 주세요.', true);
      }
      const expiresAt = Number(got.value.expires_at) || 0;
      const closeBtn = h('button', { type: 'button', class: 'ghost-btn small', id: 'dev-qr-close', text: 'QR 닫기' });
      closeBtn.addEventListener('click', async () => {
        hideQr();
        await settle(call('pairing_cancel_qr'));
      });
      replace(
        qrBox,
        h(
          'div',
          { class: 'dev-qr-row' },
          h('div', { class: 'phone-qr-box dev-qr-box' }, h('img', { class: 'phone-qr-img', id: 'dev-qr-img', src: svgSource(svg), alt: t('새 기기 QR'), width: 180, height: 180 })),
          h(
            'div',
            { class: 'dev-qr-text' },
            h('dl', { class: 'facts two' }, h('div', { class: 'fact' }, h('dt', { text: '이 컴퓨터 확인 글자' }), raw('dd', text(got.value.fingerprint), 'mono dev-fp'))),
            expiresAt > 0 ? h('p', { class: 'muted small', copy: ['{0}까지 쓸 수 있어요.', new Date(expiresAt * 1000).toLocaleTimeString()] }) : null,
            h('div', { class: 'setting-actions' }, closeBtn),
          ),
        ),
      );
      qrBox.hidden = false;
    }),
  );

  // ---- a phone over the shop Wi-Fi ----
  const phoneState = h('p', { class: 'dev-phone-state', id: 'dev-phone-state' });
  const storeName = h('input', { type: 'text', class: 'text-input', id: 'dev-store-name', maxlength: NAME_MAX, attrs: { 'aria-label': t('가게 이름') } });
  const phoneRole = roleSelect('dev-phone-role', 'remote');
  const startBtn = h('button', { type: 'button', class: 'primary-btn', id: 'dev-phone-start', text: '폰 연결 시작' });
  const stopBtn = h('button', { type: 'button', class: 'ghost-btn', id: 'dev-phone-stop', text: '연결 닫기', hidden: true });
  const offerBox = h('div', { class: 'dev-offer', hidden: true });
  const pendingBox = h('div', { class: 'dev-pending', hidden: true });
  const phoneNote = h('p', { class: 'setting-note dev-phone-note', id: 'dev-phone-note', attrs: { 'aria-live': 'polite' } });
  const phoneBody = h(
    'div',
    { class: 'dev-phone-body', hidden: true },
    h('div', { class: 'dev-form' }, field('가게 이름', storeName), field('역할', phoneRole)),
    h('div', { class: 'setting-actions' }, startBtn, stopBtn),
    offerBox,
    pendingBox,
  );
  const phoneCard = h(
    'section',
    { class: 'card dev-card', id: 'dev-phone-card' },
    h('h2', { class: 'card-title', text: '폰 연결' }),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted small', text: '같은 와이파이의 폰을 이 컴퓨터에 연결해요. 폰에서 QR 을 읽으면 폰에 확인 번호가 떠요. 이 화면의 번호와 같을 때만 허락해 주세요.' }),
      phoneState,
      phoneBody,
      phoneNote,
    ),
  );

  // A sentence of the desk is shown as it came, never looked up.
  const sayPhone = (line, error = false) => {
    phoneNote.classList.toggle('error', error);
    if (!line) replace(phoneNote);
    else if (Array.isArray(line)) setCopy(phoneNote, ...line);
    else setCopy(phoneNote, line);
  };
  const sayPhoneFailure = (err) => {
    const said = phoneFailure(err);
    phoneNote.classList.add('error');
    if (said === '폰 연결에 실패했어요. 아무것도 바뀌지 않았어요.') setCopy(phoneNote, said);
    else plain(phoneNote, said);
  };

  function stopPolling() {
    clearInterval(pollTimer);
    pollTimer = null;
  }

  function closeOffer() {
    offer = null;
    stopPolling();
    offerBox.hidden = true;
    pendingBox.hidden = true;
    stopBtn.hidden = true;
    replace(offerBox);
    replace(pendingBox);
  }

  function drawPending(list) {
    if (!list.length) {
      replace(pendingBox, h('p', { class: 'muted small dev-pending-empty', text: '아직 없어요. 폰에서 QR 을 읽으면 여기에 나와요.' }));
      return;
    }
    replace(
      pendingBox,
      h(
        'ul',
        { class: 'dev-pending-list' },
        list.map((device) =>
          h(
            'li',
            { class: 'dev-pending-item' },
            raw('span', text(device.name), 'dev-pending-name'),
            h('span', { class: 'dev-pending-fact' }, h('span', { class: 'muted small', text: '확인 번호' }), raw('span', text(device.code), 'mono dev-code')),
            h('span', { class: 'dev-pending-fact' }, h('span', { class: 'muted small', text: '지문' }), raw('span', text(device.fingerprint), 'mono')),
            device.approved === true
              ? h('span', { class: 'badge ok', text: '허락했어요' })
              : h('button', { type: 'button', class: 'primary-btn small dev-approve', text: '허락', disabled: approving || undefined, on: { click: () => approve(device) } }),
          ),
        ),
      ),
    );
  }

  async function readPending() {
    if (!offer) return;
    if (now() > offer.expiresAt) {
      closeOffer();
      return sayPhone('연결 시간이 끝났어요. 다시 시작해 주세요.');
    }
    const shownOffer = offer;
    const got = await settle(background(() => call('lan_pair_pending')));
    if (offer !== shownOffer) return;
    drawPending(got.ok && Array.isArray(got.value) ? got.value.filter(isObject) : []);
    pendingBox.hidden = false;
  }

  async function phoneAct(job) {
    if (phoneBusy) return;
    phoneBusy = true;
    startBtn.disabled = true;
    try {
      await job();
    } catch (err) {
      sayPhoneFailure(err);
    } finally {
      phoneBusy = false;
      startBtn.disabled = false;
    }
  }

  startBtn.addEventListener('click', () =>
    phoneAct(async () => {
      sayPhone();
      const name = cutName(storeName.value);
      if (!name) return sayPhone('가게 이름을 적어 주세요.', true);
      const answer = await call('lan_pair_offer', { storeName: name });
      if (!isObject(answer) || typeof answer.offerText !== 'string') throw new Error('');
      const svg = await call('qr_svg', { text: answer.offerText });
      if (typeof svg !== 'string' || !svg) throw new Error('');
      closeOffer();
      offer = { expiresAt: Number(answer.expiresAt) || 0 };
      replace(
        offerBox,
        h(
          'div',
          { class: 'dev-qr-row' },
          h('div', { class: 'phone-qr-box dev-qr-box' }, h('img', { class: 'phone-qr-img', id: 'dev-offer-img', src: svgSource(svg), alt: t('폰 연결 QR'), width: 200, height: 200 })),
          h(
            'div',
            { class: 'dev-qr-text' },
            h('p', { text: '폰에서 이 QR 을 읽어 주세요. 10분 동안 쓸 수 있어요.' }),
            answer.restartNeeded === true ? h('p', { class: 'notice warn dev-restart', text: '처음 연결이라 기기끼리 나눌 열쇠를 만들었어요. 폰 연결 서버를 한 번 껐다 켜 주세요.' }) : null,
          ),
        ),
      );
      offerBox.hidden = false;
      stopBtn.hidden = false;
      await readPending();
      pollTimer = setInterval(() => readPending(), PENDING_EVERY_MS);
    }),
  );

  stopBtn.addEventListener('click', () => {
    closeOffer();
    sayPhone();
  });

  function approve(device) {
    return phoneAct(async () => {
      sayPhone();
      approving = true;
      for (const button of pendingBox.querySelectorAll('.dev-approve')) button.disabled = true;
      try {
        await approveDevice(book, ctx(), { device, role: phoneRole.value });
      } finally {
        approving = false;
      }
      sayPhone('새 폰을 연결했어요. 폰 화면에서 「완료」를 눌러 주세요.');
      drawDevices();
    }).then(() => readPending());
  }

  async function readLanStatus() {
    const got = await settle(background(() => call('lan_sync_status')));
    const usable = got.ok && lanUsable(got.value);
    phoneBody.hidden = !usable;
    if (usable) setCopy(phoneState, '폰 연결을 쓸 수 있어요.');
    else {
      const said = got.ok && isObject(got.value) && typeof got.value.say === 'string' && got.value.say ? got.value.say : '';
      if (said) plain(phoneState, said);
      else setCopy(phoneState, '같은 와이파이 자동 복사가 꺼져 있어요.');
      closeOffer();
    }
    phoneState.classList.toggle('muted', !usable);
  }

  // ---- notes ----
  const notesCard = h(
    'section',
    { class: 'card dev-card', id: 'dev-notes-card' },
    h('h2', { class: 'card-title', text: '끊기 전에 알아 두세요' }),
    h(
      'ul',
      { class: 'card-body dev-notes' },
      ['끊으면 그 기기는 새 증서 확인에서 바로 멈춰요.', '이미 복사된 지난 데이터는 되돌릴 수 없어요.', '끊기를 누르면 데이터 열쇠도 함께 새것으로 바뀌어요. 새 열쇠는 남은 기기에만 나눠요.'].map((line) => h('li', { text: line })),
    ),
  );

  function draw() {
    drawStore();
    drawDevices();
    resignBtn.disabled = !(storeKey && storeId);
  }

  replace(slot, keyState, h('div', { class: 'dev-grid' }, storeCard, devicesCard, handCard, phoneCard, notesCard));

  async function load() {
    // An action still running holds the book and writes it when done; reading
    // it again under that action would show, and later save, a book without
    // what the action adds.
    if (!busy && !phoneBusy) book = readBook(storage);
    const info = await settle(call('store_key_info'));
    storeKey = info.ok ? storeKeyOf(info.value) : null;
    storeId = storeKey && isPublicKey(storeKey) ? savedStoreId(storage, storeKey) : null;
    draw();
    await readLanStatus();
  }

  // Leaving the page ends the phone card's offer on screen and its polling.
  function leave() {
    closeOffer();
  }

  draw();
  return { load, refresh: load, leave };
}
