// The "가게" pane's card for the owner's phone app: the pairing QR with its
// countdown and this computer's check letters, the phone that waits for the
// owner's yes with its six-digit code and the rights to give it, the paired
// phones, the requests they sent and the last finished ones, and the public
// relay backup. The picture comes from `pairing_state` every two seconds
// while the settings page shows.
// Everything a phone wrote (its name, the requests' bodies) is put in as
// text and never looked up for translation.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatRvn } from '../shared/format.js';
import { t } from '../shared/i18n.js';
import { loadingState, settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';
import { START_WAIT_MS, startPhoneServer } from './phone-parts.js';
import { svgSource } from './wallet-receive.js';

export const STATE_EVERY_MS = 2000;
export const MAX_DAILY_RVN = 1000;

const TYPES = {
  'req.send': '보내기 요청',
  'req.guestqr': '손님 QR 요청',
  'req.cert': '증서 요청',
};

// The statuses "recent" lists: every one but those still waiting for the
// owner, so also a payment being sent at this moment.
const FINISHED = {
  sending: '보내는 중',
  done: '끝남',
  declined: '거절함',
  expired: '시간이 지남',
  failed: '보내지 못함',
  unknown: '결과를 모름',
};

const text = (v) => (typeof v === 'string' ? v : '');
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const list = (v) => (Array.isArray(v) ? v : []);
const whole = (v) => (Number.isFinite(Number(v)) ? Math.max(0, Math.trunc(Number(v))) : 0);

// An age record's seconds as words: a Korean pattern and its value.
export function agoWords(record) {
  const s = whole(obj(record).secs);
  if (s < 60) return ['방금'];
  if (s < 3600) return ['{0}분 전', Math.floor(s / 60)];
  if (s < 86400) return ['{0}시간 전', Math.floor(s / 3600)];
  return ['{0}일 전', Math.floor(s / 86400)];
}

// The six digits as both screens show them: two groups of three.
export function sasText(sas) {
  const digits = text(sas);
  return digits.length === 6 ? `${digits.slice(0, 3)} ${digits.slice(3)}` : digits;
}

// Whole minutes (or hours) left, rounded up and never below one.
export const minutesLeft = (secs) => Math.max(1, Math.ceil(whole(secs) / 60));
export const hoursLeft = (secs) => Math.max(1, Math.ceil(whole(secs) / 3600));

// What one request's line says besides its kind and its phone.
export function requestLine(request) {
  const r = obj(request);
  if (r.status === 'waiting_unlock') return ['폰 승인 보내기 — 지갑이 잠겨 있어 기다리는 중'];
  if (r.status === 'opened') return ['보내기 화면에서 확인하는 중'];
  const [pattern, value] = agoWords(r.received);
  return ['{0} · {1}시간 안에 정해 주세요', t(pattern, value), hoursLeft(r.left_secs)];
}

// The approval's arguments from the owner's choices: money leaves on the
// phone's own approval only when both boxes are ticked, and then within the
// whole limit typed; otherwise every payment waits for this computer.
// `limit` is null when the typed limit is not a whole number.
export function approvalArgs({ view, request, phoneApproval, limitText }) {
  const money = request && phoneApproval ? 'phone' : 'desktop';
  let dailyLimitRvn = 0;
  if (money === 'phone') {
    const typed = String(limitText ?? '').trim();
    if (!/^\d+$/.test(typed)) return null;
    dailyLimitRvn = Number(typed);
  }
  return { view: Boolean(view), request: Boolean(request), money, dailyLimitRvn };
}

// Whether the shown QR must go: its code ran out, a phone's hello came, or
// the desk no longer offers a live code.
export function qrGone(state, shown, nowSeconds) {
  if (!shown) return true;
  const s = obj(state);
  if (Number(shown.expires_at) <= nowSeconds) return true;
  if (s.pending) return true;
  return !(Number(s.qr_live_until) > 0);
}

// A phone that sends on its own with a limit above what approval allows was
// paired under older rules; its own sends stopped.
export function limitStopped(device) {
  const p = obj(obj(device).perms);
  return p.money === 'phone' && Number(p.daily_limit_rvn) > MAX_DAILY_RVN;
}

// What a send request asks for: the address, the amount and its unit (an
// asset's name, or RVN); null when the body does not hold one.
function sendAsked(request) {
  const body = obj(obj(request).body);
  const to = text(body.to);
  const amount = Number(body.amount_rvn);
  if (!to || !Number.isFinite(amount) || amount <= 0) return null;
  if ('asset' in body && !text(body.asset)) return null;
  return { to, amount, unit: text(body.asset) || 'RVN' };
}

// The send a phone asked for, as the wallet's send form takes it; null when
// the body does not hold one. The form is filled with coins only: an asset
// payment's amount must never turn into that many RVN.
export function phoneSend(opened) {
  const asked = sendAsked(opened);
  if (!asked || asked.unit !== 'RVN') return null;
  return { id: text(opened.id), to: asked.to, amount: asked.amount };
}

function fact(label, value) {
  return h('div', { class: 'fact' }, h('dt', { text: label }), value);
}

function typeName(type) {
  return TYPES[type] ? h('span', { class: 'pair-req-type', text: TYPES[type] }) : raw('span', text(type), 'pair-req-type mono');
}

// The fields of a request body, each key and value as text.
function bodyFields(body) {
  const entries = Object.entries(obj(body));
  if (!entries.length) return null;
  return h(
    'dl',
    { class: 'facts two pair-body' },
    entries.map(([key, value]) => h('div', { class: 'fact' }, raw('dt', key), raw('dd', typeof value === 'string' ? value : JSON.stringify(value), 'mono pair-break'))),
  );
}

export function pairingCard({ call, background = (job) => job(), isShowing = () => true, confirm = askConfirm, onPhoneSend = () => {}, waitMs = START_WAIT_MS, now = () => Date.now() }) {
  const status = h('div', { class: 'pair-status' });
  const qrBox = h('div', { class: 'pair-qr', hidden: true });
  const pendingBox = h('div', { class: 'pair-pending', hidden: true });
  const devicesBox = h('div', { class: 'pair-devices' });
  const requestsBox = h('div', { class: 'pair-requests' });
  const openedBox = h('div', { class: 'pair-opened', hidden: true });
  const recentBox = h('div', { class: 'pair-recent' });
  const note = h('p', { class: 'setting-note pair-note', attrs: { 'aria-live': 'polite' } });
  const showBtn = h('button', { type: 'button', class: 'primary-btn', id: 'pair-show-qr', text: '연결 QR 보이기' });
  const backup = h('input', { type: 'checkbox', id: 'pair-backup' });
  const backupRow = h(
    'label',
    { class: 'check-row pair-backup' },
    backup,
    h('span', { class: 'switch-text' }, h('span', { text: '공개 릴레이로도 이어 두기' }), h('span', { class: 'muted small', text: '가게 와이파이 밖에서도 폰이 닿도록 공개 릴레이 세 곳을 함께 써요.' })),
  );

  let state = null;
  let shown = null; // the last pairing_show_qr answer while its QR shows
  let pendingKey = '';
  let busy = false;
  let reads = 0;
  let countdown = null;

  const say = (line, error = false) => {
    note.classList.toggle('error', error);
    if (!line) return replace(note);
    if (Array.isArray(line)) setCopy(note, ...line);
    else replace(note, line);
  };

  // One command from the card at a time; the picture is read again after it.
  async function act(job) {
    if (busy) return;
    busy = true;
    // A read already under way would draw the picture from before the command.
    reads++;
    showBtn.disabled = true;
    try {
      await job();
    } finally {
      busy = false;
      showBtn.disabled = false;
      await refresh();
    }
  }

  // ---- the QR ----

  function stopCountdown() {
    clearInterval(countdown);
    countdown = null;
  }

  function hideQr() {
    shown = null;
    stopCountdown();
    qrBox.hidden = true;
    replace(qrBox);
  }

  function drawQr(answer) {
    shown = { expires_at: Number(answer?.expires_at) || 0 };
    const left = h('p', { class: 'pair-countdown' });
    const tick = () => {
      const secs = Math.max(0, shown ? shown.expires_at - Math.floor(now() / 1000) : 0);
      setCopy(left, '{0}초 남았어요', secs);
      if (shown && secs <= 0) hideQr();
    };
    replace(
      qrBox,
      h(
        'div',
        { class: 'pair-qr-row' },
        h('div', { class: 'phone-qr-box pair-qr-box' }, h('img', { class: 'phone-qr-img', id: 'pair-qr-img', src: svgSource(text(answer?.svg)), alt: t('폰 연결 QR'), width: 200, height: 200 })),
        h(
          'div',
          { class: 'pair-qr-text' },
          h('p', { text: '폰의 Sablewick 앱으로 이 QR을 찍어 주세요. 2분 동안 쓸 수 있어요.' }),
          left,
          h('dl', { class: 'facts two' }, fact('이 컴퓨터 이름', raw('dd', text(answer?.desk_name))), fact('이 컴퓨터 확인 글자', raw('dd', text(answer?.fingerprint), 'mono pair-fp'))),
          h('p', { class: 'muted small', text: '폰에 나온 확인 글자가 같은지 보세요. 다르면 찍지 말고 QR을 닫아 주세요.' }),
          answer?.lan === null || answer?.lan === undefined
            ? h('p', { class: 'notice warn pair-no-lan', text: '같은 와이파이로 잇는 길이 꺼져 있어요. 폰 연결 서버가 켜져 있는지 확인해 주세요.' })
            : null,
          h('div', { class: 'setting-actions' }, h('button', { type: 'button', class: 'ghost-btn', id: 'pair-cancel-qr', text: 'QR 닫기', on: { click: () => act(cancelQr) } })),
        ),
      ),
    );
    qrBox.hidden = false;
    tick();
    stopCountdown();
    countdown = setInterval(tick, 1000);
  }

  async function showQr() {
    say();
    if (state && state.server_running !== true) {
      replace(qrBox, loadingState('폰 연결 서버를 켜는 중… 길면 20초쯤 걸려요.'));
      qrBox.hidden = false;
      await startPhoneServer(call, waitMs);
    }
    const answer = await settle(call('pairing_show_qr'));
    if (!answer.ok) {
      hideQr();
      return say(shownError(answer.error), true);
    }
    drawQr(answer.value);
  }

  async function cancelQr() {
    hideQr();
    // Only the QR goes; a failure to withdraw it changes nothing on screen.
    await settle(call('pairing_cancel_qr'));
  }

  // ---- the phone that waits ----

  function drawPending(pending) {
    const key = `${text(pending.name)}\n${text(pending.sas)}`;
    if (key === pendingKey && pendingBox.firstChild) {
      const left = pendingBox.querySelector('.pair-deadline');
      if (left) setCopy(left, '{0}분 안에 정해 주세요', minutesLeft(pending.left_secs));
      return;
    }
    // A new hello starts from fresh choices.
    pendingKey = key;
    const want = list(pending.want);
    const view = h('input', { type: 'checkbox', id: 'pair-perm-view', checked: want.includes('view') || undefined });
    const request = h('input', { type: 'checkbox', id: 'pair-perm-request' });
    const phoneApproval = h('input', { type: 'checkbox', id: 'pair-perm-phone', disabled: true });
    const limit = h('input', { type: 'text', class: 'text-input pair-limit', id: 'pair-limit', inputmode: 'numeric', value: '0', disabled: true, attrs: { 'aria-label': '하루 한도 (RVN)' } });
    const fix = () => {
      phoneApproval.disabled = !request.checked;
      if (!request.checked) phoneApproval.checked = false;
      limit.disabled = !phoneApproval.checked;
    };
    request.addEventListener('change', fix);
    phoneApproval.addEventListener('change', fix);
    const check = (box, label, help) => h('label', { class: 'check-row' }, box, h('span', { class: 'switch-text' }, h('span', { text: label }), help ? h('span', { class: 'muted small', text: help }) : null));
    const approveBtn = h('button', { type: 'button', class: 'primary-btn', id: 'pair-approve', text: '허락하기' });
    const rejectBtn = h('button', { type: 'button', class: 'danger-btn', id: 'pair-reject', text: '거절하기' });
    approveBtn.addEventListener('click', () =>
      act(async () => {
        const args = approvalArgs({ view: view.checked, request: request.checked, phoneApproval: phoneApproval.checked, limitText: limit.value });
        if (!args) return say('하루 한도는 RVN 단위의 정수로 적어 주세요.', true);
        const done = await settle(call('pairing_approve', args));
        if (!done.ok) return say(shownError(done.error), true);
        pendingKey = '';
        say(['{0} 폰과 연결했어요.', text(done.value?.name)]);
      }),
    );
    rejectBtn.addEventListener('click', () =>
      act(async () => {
        const done = await settle(call('pairing_reject'));
        if (!done.ok) return say(shownError(done.error), true);
        pendingKey = '';
        say('연결 요청을 거절했어요.');
      }),
    );
    replace(
      pendingBox,
      h('h4', { class: 'small-title', text: '연결을 기다리는 폰' }),
      h(
        'div',
        { class: 'pair-pending-head' },
        raw('span', text(pending.name), 'pair-phone-name'),
        h('span', { class: 'pair-sas mono', translate: 'no', attrs: { 'aria-label': t('확인 숫자') }, text: sasText(pending.sas) }),
      ),
      h('p', { class: 'muted small', text: '폰 화면의 여섯 자리 숫자와 같을 때만 허락해 주세요.' }),
      h('dl', { class: 'facts two' }, fact('폰 확인 글자', raw('dd', text(pending.fingerprint), 'mono'))),
      want.includes('request') || want.includes('money') ? h('p', { class: 'notice warn pair-wants', text: '이 폰은 요청이나 보내기 권한도 바라요. 필요한 것만 골라 주세요.' }) : null,
      h(
        'div',
        { class: 'pair-perms' },
        check(view, '지갑과 판매 보기'),
        check(request, '요청 보내기', '증서, 손님 QR, 보내기를 부탁할 수 있어요.'),
        check(phoneApproval, '폰에서 승인하면 바로 보내기', '정한 하루 한도 안에서는 이 컴퓨터에서 다시 묻지 않아요.'),
        h('label', { class: 'pair-limit-row' }, h('span', { text: '하루 한도 (RVN)' }), limit),
      ),
      h('p', { class: 'pair-deadline muted small' }),
      h('div', { class: 'setting-actions' }, approveBtn, rejectBtn),
    );
    setCopy(pendingBox.querySelector('.pair-deadline'), '{0}분 안에 정해 주세요', minutesLeft(pending.left_secs));
  }

  // ---- phones and requests ----

  function drawDevices(devices) {
    if (!devices.length) return replace(devicesBox, h('p', { class: 'muted small', text: '아직 연결한 폰이 없어요.' }));
    replace(
      devicesBox,
      h('h4', { class: 'small-title', text: '연결한 폰' }),
      h(
        'ul',
        { class: 'pair-list' },
        devices.map((d) => {
          const perms = obj(d.perms);
          const phoneMoney = perms.money === 'phone';
          return h(
            'li',
            { class: 'pair-item pair-device', dataset: { sign: text(d.sign) } },
            h(
              'div',
              { class: 'pair-item-head' },
              raw('span', text(d.name), 'pair-phone-name'),
              raw('span', text(d.fingerprint), 'mono muted small'),
              h(
                'span',
                { class: 'badges' },
                perms.view ? h('span', { class: 'badge', text: '보기' }) : null,
                perms.request ? h('span', { class: 'badge', text: '요청' }) : null,
                phoneMoney ? h('span', { class: 'badge warn', copy: ['폰 승인 하루 {0} RVN', formatRvn(perms.daily_limit_rvn)] }) : h('span', { class: 'badge ok', text: '보내기는 PC에서 확인' }),
              ),
            ),
            h(
              'dl',
              { class: 'facts four' },
              fact('연결', h('dd', { copy: agoWords(d.paired) })),
              fact('마지막 사용', h('dd', { copy: agoWords(d.last_used) })),
              phoneMoney ? fact('오늘 남은 한도', h('dd', { copy: ['{0} RVN', formatRvn(d.limit_left_rvn)] })) : null,
            ),
            limitStopped(d) ? h('p', { class: 'notice warn', text: '폰 승인 보내기가 멈췄어요. 한도가 너무 커서 이 폰을 다시 연결해야 해요.' }) : null,
            h('div', { class: 'setting-actions' }, h('button', { type: 'button', class: 'danger-btn small pair-unpair', text: '연결 끊기', on: { click: () => unpair(d) } })),
          );
        }),
      ),
    );
  }

  function unpair(device) {
    return act(async () => {
      const yes = await confirm({ title: t('{0} 폰 연결을 끊을까요?', text(device.name)), text: '이 폰은 바로 이 컴퓨터에 닿지 못해요. 다시 쓰려면 새 QR로 연결해야 해요. 폰을 잃어버렸을 때도 누르세요.', confirm: '연결 끊기', danger: true });
      if (!yes) return;
      const done = await settle(call('pairing_unpair', { sign: text(device.sign) }));
      if (!done.ok) return say(shownError(done.error), true);
      say('폰 연결을 끊었어요.');
    });
  }

  function drawRequests(requests) {
    if (!requests.length) return replace(requestsBox);
    replace(
      requestsBox,
      h('h4', { class: 'small-title', text: '폰이 보낸 요청' }),
      h(
        'ul',
        { class: 'pair-list' },
        requests.map((r) => {
          const send = r.t === 'req.send' ? sendAsked(r) : null;
          return h(
            'li',
            { class: 'pair-item pair-request', dataset: { id: text(r.id) } },
            h('div', { class: 'pair-item-head' }, typeName(r.t), raw('span', text(r.peer_name), 'pair-phone-name')),
            send ? h('p', { class: 'pair-send' }, raw('span', `${formatRvn(send.amount)} ${send.unit}`, 'pair-amount'), h('span', { class: 'muted', text: '받는 주소' }), raw('span', send.to, 'mono pair-break')) : null,
            h('p', { class: 'muted small pair-line', copy: requestLine(r) }),
            h(
              'div',
              { class: 'setting-actions' },
              h('button', { type: 'button', class: 'ghost-btn small pair-open', text: '열기', on: { click: () => openRequest(r) } }),
              h('button', { type: 'button', class: 'danger-btn small pair-decline', text: '거절', on: { click: () => declineRequest(r) } }),
            ),
          );
        }),
      ),
    );
  }

  function drawRecent(recent) {
    if (!recent.length) return replace(recentBox);
    replace(
      recentBox,
      h('h4', { class: 'small-title', text: '최근에 끝난 요청' }),
      h(
        'ul',
        { class: 'pair-list pair-recent-list' },
        recent.map((r) =>
          h(
            'li',
            { class: 'pair-recent-item' },
            typeName(r.t),
            raw('span', text(r.peer_name), 'pair-phone-name'),
            FINISHED[r.status] ? h('span', { class: 'badge', text: FINISHED[r.status] }) : raw('span', text(r.status), 'badge'),
            r.txid ? raw('span', text(r.txid), 'mono muted small pair-break') : null,
          ),
        ),
      ),
    );
  }

  function declineRequest(r) {
    return act(async () => {
      const done = await settle(call('pairing_request_decline', { id: text(r.id) }));
      if (!done.ok) return say(shownError(done.error), true);
      if (openedBox.dataset.id === r.id) closeOpened();
      say('요청을 거절했어요.');
    });
  }

  function closeOpened() {
    openedBox.hidden = true;
    delete openedBox.dataset.id;
    replace(openedBox);
  }

  async function finish(id) {
    const done = await settle(call('pairing_request_done', { id, txid: null }));
    if (!done.ok) say(shownError(done.error), true);
    return done.ok;
  }

  // The guest QR is the customers' order QR; once it shows, the request is done.
  async function showGuestQr(opened) {
    openedBox.dataset.id = opened.id;
    openedBox.hidden = false;
    replace(openedBox, loadingState('손님 QR을 여는 중…'));
    const started = await startPhoneServer(call, waitMs);
    const url = started.ok ? text(started.value?.customer_url) : '';
    const svg = url ? await settle(call('qr_svg', { text: url })) : null;
    if (!svg?.ok || typeof svg.value !== 'string' || !svg.value) {
      replace(openedBox, h('p', { class: 'notice warn', text: started.ok ? '손님 QR을 그리지 못했어요.' : shownError(started.error) }));
      return;
    }
    replace(
      openedBox,
      h('h4', { class: 'small-title', text: '손님 QR' }),
      h(
        'div',
        { class: 'pair-qr-row' },
        h('div', { class: 'phone-qr-box pair-qr-box' }, h('img', { class: 'phone-qr-img', id: 'pair-guest-qr', src: svgSource(svg.value), alt: t('손님 QR'), width: 200, height: 200 })),
        h(
          'div',
          { class: 'pair-qr-text' },
          h('p', { copy: ['{0} 폰이 부탁한 손님 QR이에요. 손님이 폰 카메라로 찍으면 메뉴와 주문 화면이 열려요.', text(opened.peer_name)] }),
          raw('p', url, 'mono small pair-break'),
          h('div', { class: 'setting-actions' }, h('button', { type: 'button', class: 'ghost-btn', text: '닫기', on: { click: closeOpened } })),
        ),
      ),
    );
    await finish(opened.id);
  }

  function showFields(opened) {
    const isSend = opened.t === 'req.send';
    openedBox.dataset.id = opened.id;
    openedBox.hidden = false;
    replace(
      openedBox,
      h('h4', { class: 'small-title', copy: ['{0} 폰이 보낸 {1}', text(opened.peer_name), t(TYPES[opened.t] ?? '요청')] }),
      bodyFields(opened.body) ?? h('p', { class: 'muted small', text: '요청에 적힌 내용이 없어요.' }),
      // A send is finished only by the wallet's send with its transaction id,
      // never by a plain "done" here.
      isSend ? h('p', { class: 'muted small', text: '이 보내기는 여기서 채워 드리지 않아요. 지갑 화면에서 직접 보내 주세요.' }) : null,
      h(
        'div',
        { class: 'setting-actions' },
        isSend ? null : h('button', { type: 'button', class: 'primary-btn small', text: '다 했어요', on: { click: () => act(async () => (await finish(opened.id)) && (closeOpened(), say('요청을 끝냈어요.'))) } }),
        h('button', { type: 'button', class: 'ghost-btn small', text: '닫기', on: { click: closeOpened } }),
      ),
    );
  }

  function openRequest(r) {
    return act(async () => {
      say();
      const got = await settle(call('pairing_request_open', { id: text(r.id) }));
      if (!got.ok) return say(shownError(got.error), true);
      const opened = obj(got.value);
      if (opened.t === 'req.send') {
        const send = phoneSend(opened);
        if (!send) return showFields(opened);
        onPhoneSend(send);
        return say('보내기 화면에 폰이 부탁한 주소와 금액을 채웠어요. 확인한 뒤 보내 주세요.');
      }
      if (opened.t === 'req.guestqr') return showGuestQr(opened);
      return showFields(opened);
    });
  }

  // ---- the whole picture ----

  function draw(next) {
    state = next;
    const s = obj(next);
    if (s.ready !== true) {
      hideQr();
      pendingBox.hidden = true;
      pendingKey = '';
      replace(status, h('p', { class: 'muted', text: '아직 폰을 연결한 적이 없어요. 「연결 QR 보이기」를 누르면 이 컴퓨터의 연결 열쇠를 만들어요.' }));
      replace(devicesBox);
      replace(requestsBox);
      replace(recentBox);
      backupRow.hidden = true;
      return;
    }
    replace(
      status,
      h(
        'dl',
        { class: 'facts two' },
        fact('이 컴퓨터 이름', raw('dd', text(s.desk_name))),
        fact('이 컴퓨터 확인 글자', raw('dd', text(s.fingerprint), 'mono pair-fp')),
      ),
      s.server_running === true ? null : h('p', { class: 'muted small', text: '폰 연결 서버가 꺼져 있어요. QR을 보이면 먼저 켜요.' }),
    );
    if (shown && qrGone(s, shown, Math.floor(now() / 1000))) hideQr();
    if (s.pending && typeof s.pending === 'object') {
      drawPending(s.pending);
      pendingBox.hidden = false;
    } else {
      pendingBox.hidden = true;
      pendingKey = '';
      replace(pendingBox);
    }
    drawDevices(list(s.devices));
    drawRequests(list(s.requests));
    drawRecent(list(s.recent));
    backupRow.hidden = false;
    backup.checked = s.public_backup === true;
  }

  function drawFailure(error) {
    state = null;
    hideQr();
    pendingBox.hidden = true;
    pendingKey = '';
    replace(devicesBox);
    replace(requestsBox);
    replace(recentBox);
    backupRow.hidden = true;
    // A damaged keys file says to start pairing again; reading again is
    // what this screen can do.
    replace(
      status,
      h(
        'div',
        { class: 'state state-error', attrs: { role: 'alert' } },
        h('p', { class: 'state-text', text: shownError(error) }),
        h('button', { type: 'button', class: 'ghost-btn small', id: 'pair-restart', text: '연결 다시 시작', on: { click: () => refresh() } }),
      ),
    );
  }

  async function refresh() {
    const ticket = ++reads;
    const tzOffsetMin = -new Date(now()).getTimezoneOffset();
    const got = await settle(background(() => call('pairing_state', { tzOffsetMin })));
    if (ticket !== reads) return;
    if (got.ok) draw(got.value);
    else drawFailure(got.error);
  }

  showBtn.addEventListener('click', () => act(showQr));
  backup.addEventListener('change', () =>
    act(async () => {
      const on = backup.checked;
      const done = await settle(call('pairing_set_public_backup', { on }));
      if (!done.ok) {
        backup.checked = !on;
        return say(shownError(done.error), true);
      }
      say(on ? '공개 릴레이로도 이어 둘게요.' : '공개 릴레이는 쓰지 않아요.');
    }),
  );

  const group = h(
    'div',
    { class: 'setting-group pair-card', dataset: { group: 'pairing' } },
    h('h3', { class: 'setting-title', text: '사장 폰 앱 연결' }),
    h('p', { class: 'muted', text: '사장님 폰의 Sablewick 앱을 이 컴퓨터와 짝지어요. 짝지은 폰은 지갑과 판매를 보고, 허락한 만큼만 부탁을 보내요.' }),
    status,
    h('div', { class: 'setting-actions' }, showBtn),
    qrBox,
    pendingBox,
    note,
    devicesBox,
    requestsBox,
    openedBox,
    recentBox,
    backupRow,
  );

  let timer = null;
  function load() {
    if (!timer) timer = setInterval(() => isShowing() && !busy && refresh(), STATE_EVERY_MS);
    return refresh();
  }
  function stop() {
    clearInterval(timer);
    timer = null;
    stopCountdown();
  }

  return { group, load, refresh, stop };
}
