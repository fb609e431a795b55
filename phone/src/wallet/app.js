// The web wallet page: its screens, the vault's life and sending.
// The recovery words exist only in this tab's memory while the wallet is
// open, and in the encrypted vault otherwise.

import { h, getJson, safeHttp } from './ui.js';
import { MSG as VAULT, needsRelock, openWords, readVault, strongPass, VAULT_KEY, writeVault } from './vault.js';
import { checkRestore, newWords, openKeys, validAddress, validWords, WORDLIST } from './keys.js';
import { checkPrevious, devFee, MAX_FEE, outputsOf, selectCoins, sendAll, signTx, DUST } from './tx.js';
import { networkFailure, receiveIndex, scanAddresses } from './scan.js';
import { formatRvn, parseAmount } from './units.js';
import { DEV_FEE_ADDRESS } from './config.js';
import { NOT_AN_ADDRESS, payCodeFromPhoto, readPayCode } from './photo.js';

export const AUTO_LOCK_MS = 600_000;

const T = {
  loading: '지갑을 여는 중…',
  insecureTitle: '이 주소로는 지갑을 쓸 수 없습니다',
  unlockFail: VAULT.unlock,
  relock: '기존 잠금은 보호가 약합니다. 강한 암호 또는 지문·얼굴로 다시 잠가야 사용할 수 있습니다. 저장에 실패하면 기존 금고를 유지합니다.',
  wrongQuiz: '틀렸습니다. 적어 둔 종이를 다시 확인해 주세요.',
  badAddress: '받는 주소가 레이븐 주소가 아닙니다. 다시 확인해 주세요.',
  badAmount: '금액을 숫자로 적어 주세요. (소수점 아래 8자리까지)',
  scanFailNet: '지금 잔액을 확인하지 못했습니다. 돈은 그대로 있습니다 — 공개 장부에 있고 이 화면이 못 읽을 뿐입니다. 잠시 뒤 「새로고침」을 눌러 주세요.',
  wipeAsk: '이 브라우저에 저장된 지갑을 지웁니다. 12단어가 종이에 있어야 되살릴 수 있습니다. 지울까요?',
  noPasskey: '이 기기에서는 지문·얼굴로 잠글 수 없습니다. 12자 이상의 강한 암호로 잠가 주세요.',
  bioFail: '확인하지 못했습니다. 다시 누르거나 12단어로 되살리세요.',
};

// A cryptographic random integer below n.
function randomBelow(crypto, n) {
  const limit = Math.floor(0x1_0000_0000 / n) * n;
  const buf = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(buf);
    if (buf[0] < limit) return buf[0] % n;
  }
}

function shuffle(crypto, list) {
  const a = [...list];
  for (let i = a.length - 1; i > 0; i--) {
    const j = randomBelow(crypto, i + 1);
    [a[i], a[j]] = [a[j], a[i]];
  }
  return a;
}

// Three sorted distinct positions, each with six distinct choices: the right
// word and five others drawn alternately from the wallet's words and the list.
export function makeQuiz(words, crypto) {
  const list = words.split(' ');
  const positions = new Set();
  while (positions.size < 3) positions.add(randomBelow(crypto, list.length));
  return [...positions].sort((a, b) => a - b).map((pos) => {
    const choices = new Set([list[pos]]);
    let own = true;
    let guard = 0;
    while (choices.size < 6 && guard++ < 1000) {
      const pool = own && new Set(list).size > choices.size ? list : WORDLIST;
      choices.add(pool[randomBelow(crypto, pool.length)]);
      own = !own;
    }
    return { pos, answer: list[pos], choices: shuffle(crypto, [...choices]) };
  });
}

export { readPayCode };

// "#pay?to=..&rvn=..&what=.." -> {to, sats, what}, or null when invalid.
export function readPayLink(hash) {
  if (!hash.startsWith('#pay?')) return null;
  const q = new URLSearchParams(hash.slice(5));
  const to = q.get('to') ?? '';
  const sats = parseAmount(q.get('rvn') ?? '');
  if (!validAddress(to) || !sats) return null;
  return { to, sats, what: [...(q.get('what') ?? '')].slice(0, 60).join('') };
}

function isLocalHost(host) {
  return host === 'localhost' || host === '127.0.0.1' || host.endsWith('.local') || /^\d+\.\d+\.\d+\.\d+$/.test(host);
}

export function createWallet(env = {}) {
  const win = env.window ?? window;
  const doc = win.document;
  const storage = env.storage ?? win.localStorage;
  const crypto = env.crypto ?? win.crypto;
  const fetchFn = env.fetch ?? ((...a) => win.fetch(...a));
  const devAddress = env.devFeeAddress ?? DEV_FEE_ADDRESS;
  const community = env.community ?? null;

  const s = {
    words: null, keys: null, seenRaw: null, scan: null, scanning: false,
    pending: null, pay: null, integrityFailed: false, returnToSend: false, timer: null, usedPasskey: false,
  };
  const app = doc.getElementById('app') ?? doc.body.appendChild(h('main', { id: 'app' }));
  const sheet = h('div', { class: 'sheet', hidden: true, on: { click: (e) => { if (e.target === sheet) closeSheet(); } } });
  doc.body.append(sheet);

  function show(name, ...content) {
    doc.body.dataset.screen = name;
    app.replaceChildren(...content);
  }
  const msgLine = () => h('p', { class: 'msg', role: 'status' });
  const say = (line, text) => { line.textContent = text; };

  function closeSheet() {
    sheet.hidden = true;
    sheet.replaceChildren();
  }
  function openSheet(...content) {
    sheet.replaceChildren(h('div', { class: 'card' }, ...content, h('button', { text: '닫기', on: { click: closeSheet } })));
    sheet.hidden = false;
  }

  // --- start and the vault ---------------------------------------------------

  async function start() {
    show('loading', h('img', { src: '/vezav-face.webp', alt: '' }), h('p', { text: T.loading }));
    if (!crypto?.subtle || win.isSecureContext === false) return insecure();
    const rec = readVault(storage);
    if (!rec) return welcome();
    // Older builds kept unlocked vaults under a built-in pass phrase; that
    // phrase is a key anyone can read, so it is not carried and such a vault
    // opens only with its recovery words.
    if (rec.bio) return passkeyUnlock(rec);
    return unlock();
  }

  function insecure() {
    show('insecure',
      h('h1', { text: T.insecureTitle }),
      h('p', { text: '브라우저는 http 주소에서 지갑을 잠그지 못하게 합니다.' }),
      h('p', { text: win.location.host }),
      h('p', { text: '주문과 결제 확인은 이 주소에서도 그대로 됩니다.' }));
  }

  function welcome() {
    show('welcome',
      h('img', { src: '/vezav-hello.webp', alt: '' }),
      h('h1', { text: '내 지갑' }),
      h('p', { text: '이 지갑은 손님 폰 안에만 있습니다. 가게도, 저희도 열 수 없습니다.' }),
      h('button', { id: 'create', text: '새 지갑 만들기', on: { click: () => wordsScreen(newWords()) } }),
      h('button', { id: 'restore', text: '12단어로 되살리기', on: { click: restore } }),
      h('p', { text: '12단어가 지갑의 전부입니다. 단어를 가진 사람은 누구나 돈을 옮길 수 있습니다.' }),
      h('p', { text: '웹 지갑에는 큰돈을 두지 마세요.' }),
      h('p', { text: '잔액은 레이븐코인 네트워크에 있으니, 같은 12단어로 다른 레이븐코인 지갑에서도 열립니다.' }));
  }

  function wordsScreen(words) {
    const grid = h('ol', { class: 'words' }, words.split(' ').map((w) => h('li', { text: w })));
    show('words',
      h('h1', { text: '12단어를 종이에 적으세요' }),
      h('p', { text: '사진을 찍거나 메신저·메모 앱에 넣지 마세요.' }),
      grid,
      h('button', { id: 'written', text: '다 적었습니다', on: { click: () => quiz(words) } }));
  }

  function quiz(words) {
    const questions = makeQuiz(words, crypto);
    const line = msgLine();
    let at = 0;
    const ask = () => {
      const q = questions[at];
      show('quiz',
        h('p', { class: 'progress', text: `${at + 1} / ${questions.length}` }),
        h('h2', { text: `${q.pos + 1}번째 단어는 무엇입니까?` }),
        h('div', { class: 'choices' }, q.choices.map((c) => h('button', { text: c, on: { click: () => answer(c) } }))),
        line);
    };
    const answer = (c) => {
      if (c !== questions[at].answer) {
        say(line, T.wrongQuiz);
        for (const b of app.querySelectorAll('.choices button')) b.disabled = true;
        win.setTimeout(() => wordsScreen(words), 1200);
        return;
      }
      at += 1;
      if (at < questions.length) ask();
      else password(words, { relock: false });
    };
    ask();
  }

  function restore() {
    const area = h('textarea', { id: 'restore-words', rows: '4', autocomplete: 'off', autocapitalize: 'none', spellcheck: 'false' });
    const line = msgLine();
    show('restore',
      h('h1', { text: '12단어로 되살리기' }),
      area,
      h('button', { id: 'restore-go', text: '되살리기', on: { click: () => {
        const r = checkRestore(area.value);
        if (r.error) return say(line, r.error);
        area.value = '';
        password(r.words, { relock: false });
      } } }),
      line,
      h('button', { text: '뒤로', on: { click: welcome } }));
  }

  function password(words, { relock, weakNote = false }) {
    const p1 = h('input', { type: 'password', id: 'pass1', autocomplete: 'new-password' });
    const p2 = h('input', { type: 'password', id: 'pass2', autocomplete: 'new-password' });
    const line = msgLine();
    const lockBtn = h('button', { id: 'lock-go', text: '잠그기' });
    const bioBtn = h('button', { id: 'lock-bio', text: '지문 · 얼굴로 잠그기', hidden: true });
    const save = async (pass, bio) => {
      lockBtn.disabled = true;
      bioBtn.disabled = true;
      const err = await writeVault(storage, words, pass, { seenRaw: s.seenRaw, relock, integrityFailed: s.integrityFailed, bio, crypto });
      lockBtn.disabled = false;
      bioBtn.disabled = false;
      if (err) return say(line, err);
      p1.value = '';
      p2.value = '';
      s.seenRaw = storage.getItem(VAULT_KEY);
      opened(words);
    };
    lockBtn.addEventListener('click', () => {
      if (!strongPass(p1.value)) return say(line, VAULT.weakRule);
      if (p1.value !== p2.value) return say(line, VAULT.mismatch);
      save(p1.value);
    });
    bioBtn.addEventListener('click', async () => {
      const got = await createPasskey();
      if (!got) return say(line, T.noPasskey);
      save(got.pass, got.id);
    });
    const pkc = win.PublicKeyCredential;
    pkc?.isUserVerifyingPlatformAuthenticatorAvailable?.().then((yes) => { if (yes) bioBtn.hidden = false; }, () => {});
    show('password',
      h('h1', { text: '잠금번호를 정하세요' }),
      weakNote ? h('p', { class: 'warn', text: T.relock }) : null,
      h('label', {}, '암호', p1),
      h('label', {}, '한 번 더', p2),
      lockBtn, bioBtn, line);
  }

  // --- passkey lock ----------------------------------------------------------

  const PRF_LABEL = new TextEncoder().encode('sablewick-web-wallet-prf-v1');
  const b64 = (bytes) => win.btoa(String.fromCharCode(...new Uint8Array(bytes)));
  const unb64 = (text) => Uint8Array.from(win.atob(text), (c) => c.charCodeAt(0));

  async function prfOf(id) {
    const cred = await win.navigator.credentials.get({
      publicKey: {
        challenge: crypto.getRandomValues(new Uint8Array(32)),
        allowCredentials: [{ type: 'public-key', id: unb64(id) }],
        userVerification: 'required',
        extensions: { prf: { eval: { first: PRF_LABEL } } },
      },
    });
    const out = cred?.getClientExtensionResults?.().prf?.results?.first;
    return out ? b64(out) : null;
  }

  async function createPasskey() {
    try {
      const cred = await win.navigator.credentials.create({
        publicKey: {
          rp: { name: 'Sablewick Desktop 지갑' },
          user: { id: new TextEncoder().encode('zulto-raven-wallet'), name: '내 지갑', displayName: '내 지갑' },
          challenge: crypto.getRandomValues(new Uint8Array(32)),
          pubKeyCredParams: [{ type: 'public-key', alg: -7 }, { type: 'public-key', alg: -257 }],
          authenticatorSelection: { authenticatorAttachment: 'platform', residentKey: 'required', userVerification: 'required' },
          extensions: { prf: { eval: { first: PRF_LABEL } } },
        },
      });
      if (!cred) return null;
      const id = b64(cred.rawId);
      const first = cred.getClientExtensionResults?.().prf?.results?.first;
      const pass = first ? b64(first) : await prfOf(id);
      return pass ? { id, pass } : null;
    } catch {
      return null;
    }
  }

  function passkeyUnlock(rec) {
    const line = msgLine();
    const go = async () => {
      try {
        const pass = await prfOf(rec.bio);
        const words = pass ? await openWords(rec, pass, { crypto }) : null;
        if (!words || !validWords(words)) return say(line, T.bioFail);
        s.seenRaw = storage.getItem(VAULT_KEY);
        if (rec.v !== 2 || needsRelock(rec, pass)) {
          const err = await writeVault(storage, words, pass, { seenRaw: s.seenRaw, relock: true, bio: rec.bio, integrityFailed: s.integrityFailed, crypto });
          if (err) return say(line, err);
          s.seenRaw = storage.getItem(VAULT_KEY);
        }
        opened(words);
      } catch {
        say(line, T.bioFail);
      }
    };
    show('unlock', h('h1', { text: '지갑 열기' }), h('button', { id: 'bio-go', text: '지문 · 얼굴로 열기', on: { click: go } }), line,
      h('button', { text: '12단어로 되살리기', on: { click: restore } }));
    go();
  }

  function unlock() {
    const pass = h('input', { type: 'password', id: 'unlock-pass', autocomplete: 'current-password' });
    const line = msgLine();
    const go = h('button', { id: 'unlock-go', text: '열기' });
    go.addEventListener('click', async () => {
      go.disabled = true;
      const raw = storage.getItem(VAULT_KEY);
      const rec = readVault(storage);
      const words = rec ? await openWords(rec, pass.value, { crypto }) : null;
      go.disabled = false;
      if (!words || !validWords(words)) return say(line, T.unlockFail);
      s.seenRaw = raw;
      const weak = needsRelock(rec, pass.value);
      pass.value = '';
      if (weak) return password(words, { relock: true, weakNote: true });
      opened(words);
    });
    pass.addEventListener('keydown', (e) => { if (e.key === 'Enter') go.click(); });
    show('unlock',
      h('h1', { text: '지갑 열기' }),
      h('label', {}, '암호', pass), go, line,
      h('button', { id: 'wipe', text: '이 폰에서 지우고 새로 시작하기', on: { click: () => {
        if (!win.confirm(T.wipeAsk)) return;
        storage.removeItem(VAULT_KEY);
        welcome();
      } } }));
  }

  // --- open wallet -----------------------------------------------------------

  function armTimer() {
    if (s.timer) win.clearTimeout(s.timer);
    s.timer = win.setTimeout(() => lock(), AUTO_LOCK_MS);
  }
  // The browser's own install offer, kept for the install box.
  let installOffer = null;
  win.addEventListener('beforeinstallprompt', (e) => {
    e.preventDefault();
    installOffer = e;
    if (doc.body.dataset.screen === 'main') renderMain();
  });

  function installBox() {
    const standalone = win.matchMedia?.('(display-mode: standalone)')?.matches || win.navigator.standalone;
    if (standalone) return null;
    if (installOffer) {
      return h('div', { class: 'install' }, h('button', { id: 'install', text: '홈 화면에 추가', on: { click: async () => {
        const offer = installOffer;
        installOffer = null;
        await offer.prompt();
        renderMain();
      } } }));
    }
    if (/iPhone|iPad/.test(win.navigator.userAgent ?? '')) {
      return h('p', { class: 'install', text: 'Safari 아래쪽의 공유 단추를 누르고 「홈 화면에 추가」를 고르세요.' });
    }
    return null;
  }

  for (const ev of ['click', 'keydown', 'touchstart']) doc.addEventListener(ev, () => { if (s.words) armTimer(); }, true);

  function opened(words) {
    s.words = words;
    s.keys = openKeys(words);
    armTimer();
    community?.opened?.(s.keys.person());
    route();
    scan(false);
  }

  function route() {
    const hash = win.location.hash;
    const room = new URLSearchParams(win.location.search).get('room');
    if (s.returnToSend) { s.returnToSend = false; return send(); }
    if (hash.startsWith('#pay')) {
      s.pay = readPayLink(hash);
      return send();
    }
    if (community && (hash === '#rooms' || (room && /^[0-9a-f]{64}$/.test(room)))) return community.rooms(room);
    if (community && hash === '#sell') return community.sell();
    if (community && /^#talk\?to=[0-9a-f]{64}$/.test(hash)) return community.sell(hash.slice(9));
    main();
  }

  // The tab bar's "/wallet#rooms" and shop links change only the fragment of
  // an open page.
  win.addEventListener('hashchange', () => { if (s.words) route(); });

  function lock() {
    if (!s.words) return;
    const screen = doc.body.dataset.screen;
    s.returnToSend = screen === 'send' || screen === 'confirm';
    s.words = null;
    s.keys = null;
    s.scan = null;
    s.pending = null;
    s.pay = null;
    if (s.timer) win.clearTimeout(s.timer);
    s.timer = null;
    community?.locked?.();
    closeSheet();
    app.replaceChildren();
    start();
  }
  win.addEventListener('wallet-integrity-failed', () => {
    s.integrityFailed = true;
    lock();
  });

  async function lookup(address) {
    const r = await getJson(fetchFn, '/api/chain/address?address=' + encodeURIComponent(address));
    if (r.notReady) throw Object.assign(new Error('NOT_READY'), { notReady: true });
    if (!r.ok) throw new Error(r.body?.error ?? r.error ?? String(r.status));
    return r.body;
  }

  async function scan(deep) {
    if (s.scanning || !s.keys) return;
    s.scanning = true;
    const keys = s.keys;
    renderMain();
    try {
      const result = await scanAddresses(keys, lookup, { deep, progress: (n) => { s.progress = n; renderProgress(); } });
      if (s.keys !== keys) return;
      s.scan = { ...result, deep, failed: null };
    } catch (e) {
      if (s.keys !== keys) return;
      s.scan = { failed: String(e?.message ?? e), notReady: !!e?.notReady };
    } finally {
      s.scanning = false;
    }
    if (doc.body.dataset.screen === 'main') renderMain();
  }

  const balanceOf = () => (s.scan?.coins ?? []).reduce((t, c) => t + c.amount, 0);

  function main() {
    doc.body.dataset.screen = 'main';
    renderMain();
  }

  function renderProgress() {
    const p = app.querySelector('#progress');
    if (p) p.textContent = `주소 ${s.progress}개까지 확인했습니다…`;
  }

  function renderMain() {
    if (doc.body.dataset.screen !== 'main' || !s.keys) return;
    const r = s.scan;
    const parts = [];
    const host = win.location.hostname;
    if (isLocalHost(host)) {
      parts.push(h('p', { class: 'bar', text: '이 지갑은 이 가게에서만 보입니다. 브라우저 저장소는 이 주소에 묶여 있으니, 같은 12단어로 HTTPS 웹 지갑에서도 열 수 있습니다.' }));
    }
    if (s.scanning) parts.push(h('p', { id: 'progress', text: `주소 ${s.progress ?? 0}개까지 확인했습니다…` }));
    if (r?.failed) {
      parts.push(h('p', { id: 'balance', class: 'balance', text: '—' }));
      parts.push(h('p', { class: r.notReady ? 'calm' : 'msg', text: r.notReady ? '준비 중' : networkFailure(r.failed) ? T.scanFailNet : '잔액을 확인하지 못했습니다: ' + [...r.failed].slice(0, 80).join('') }));
    } else if (r) {
      parts.push(h('p', { id: 'balance', class: 'balance', text: formatRvn(balanceOf()) + ' RVN' }));
      if (r.incoming > 0) parts.push(h('p', { text: `들어오는 중 ${formatRvn(r.incoming)} RVN · 블록에 담기면 잔액이 됩니다` }));
      parts.push(r.trusted
        ? h('p', { class: 'conn' }, h('b', { text: '●' }), ' 가게 서버에 연결됨')
        : h('p', { class: 'conn warn', text: `가게 서버가 답하지 않아 바깥 서버(${r.source || '?'})가 답했습니다. 잔액이 틀릴 수는 있어도 돈을 가져갈 수는 없습니다.` }));
      parts.push(assetsBox(r.assets));
      if (balanceOf() === 0 && !r.deep) {
        parts.push(h('div', { class: 'help' },
          h('p', { text: '지갑을 채우는 세 가지 방법: 받기 QR을 보여 주기, 거래소에서 사서 이 주소로 보내기, 가게에서 거스름돈 받기.' }),
          h('p', { text: '이 프로그램은 코인을 팔지 않습니다. 옛 지갑의 코인은 뒤쪽 주소에 있을 수 있습니다.' }),
          h('button', { id: 'deep', text: '뒤쪽 주소까지 찾아보기', disabled: s.scanning, on: { click: () => scan(true) } })));
      }
    }
    const receiveBox = h('div', { id: 'receive', hidden: true });
    parts.push(
      h('div', { class: 'actions' },
        h('button', { id: 'refresh', text: '새로고침', disabled: s.scanning, on: { click: () => scan(false) } }),
        h('button', { id: 'send', text: '보내기', disabled: !r || r.failed || balanceOf() === 0, on: { click: () => { s.pay = null; send(); } } }),
        h('button', { id: 'receive-toggle', text: '받기', disabled: !r || !!r.failed, on: { click: () => toggleReceive(receiveBox) } }),
        h('button', { id: 'lock', text: '잠그기', on: { click: lock } })),
      receiveBox);
    if (community) parts.push(community.entry());
    parts.push(installBox());
    app.replaceChildren(...parts.filter(Boolean));
  }

  function toggleReceive(box) {
    if (!box.hidden) { box.hidden = true; return; }
    const index = receiveIndex(s.scan);
    const { address } = s.keys.address(index);
    const amount = h('input', { id: 'receive-amount', inputmode: 'decimal', placeholder: '금액 (선택)' });
    const img = h('img', { alt: '', class: 'qr' });
    const draw = () => {
      const sats = parseAmount(amount.value);
      const text = 'vezav:' + address + (sats ? '?amount=' + amount.value.trim() : '');
      img.src = '/api/qr?text=' + encodeURIComponent(text);
    };
    amount.addEventListener('input', draw);
    draw();
    const line = msgLine();
    box.replaceChildren(
      h('p', { text: `${index}번 주소` }), h('p', { class: 'addr', text: address }), img, amount,
      h('button', { text: '주소 복사하기', on: { click: async () => {
        try {
          await win.navigator.clipboard.writeText(address);
          say(line, '주소를 복사했습니다.');
        } catch {
          say(line, '복사가 안 됩니다. 주소를 길게 눌러 복사해 주세요.');
        }
      } } }), line);
    box.hidden = false;
  }

  function assetsBox(assets) {
    const names = Object.keys(assets ?? {}).filter((n) => assets[n] > 0).sort();
    if (!names.length) return null;
    return h('div', { class: 'assets' },
      h('h2', { text: `가진 자산 ${names.length}가지` }),
      names.map((name) => {
        const shop = name.startsWith('SW.S.') || name.startsWith('SHOP.');
        const label = shop ? name.replace(/^(SW\.S\.|SHOP\.)/, '').replace(/!$/, '') + ' 가게 소식' : name;
        const pic = h('img', { class: 'art', alt: '', hidden: true });
        assetPicture(name, pic);
        return h('div', { class: 'asset' },
          pic,
          h('b', { translate: 'no', text: label }),
          h('span', { text: shop ? '가게 소식을 받습니다' : `${assets[name]}개` }),
          h('button', { text: '열어보기', on: { click: () => openAsset(name, shop) } }));
      }));
  }

  const kinds = new Map();
  async function assetCid(name) {
    if (!kinds.has(name)) {
      kinds.set(name, (async () => {
        const cid = (await getJson(fetchFn, '/api/chain/asset?name=' + encodeURIComponent(name))).body?.ipfs_hash;
        if (typeof cid !== 'string' || !/^[A-Za-z0-9]+$/.test(cid)) return { cid: null, kind: null };
        const kind = (await getJson(fetchFn, '/api/ipfs-kind?cid=' + cid)).body?.kind ?? null;
        return { cid, kind };
      })());
    }
    return kinds.get(name);
  }

  async function assetPicture(name, img) {
    const { cid, kind } = await assetCid(name);
    if (cid && kind === 'image') {
      img.src = '/ipfs/' + cid;
      img.hidden = false;
    }
  }

  async function openAsset(name, shop) {
    const { cid, kind } = await assetCid(name);
    const body = [h('h2', { text: name })];
    if (shop) body.push(h('p', { text: '이 표를 가지고 있으면 가게 소식을 받습니다. 떠나기는 아직 할 수 없습니다.' }));
    if (cid) {
      const src = '/ipfs/' + cid;
      if (kind === 'image') body.push(h('img', { src, alt: '' }));
      else if (kind === 'audio') body.push(h('audio', { src, controls: true }));
      else if (kind === 'video') body.push(h('video', { src, controls: true, playsinline: true }));
      else if (kind === 'book') body.push(h('a', { href: src + '/', target: '_blank', rel: 'noopener noreferrer', text: '책 열기' }));
      else if (kind === 'web') {
        // Scripts may run inside, but without allow-same-origin the frame
        // is a foreign origin and cannot reach the wallet's storage.
        body.push(h('iframe', { src: src + '/', sandbox: 'allow-scripts', referrerpolicy: 'no-referrer' }));
        body.push(h('p', { text: '이 안의 내용은 만든 사람의 것입니다.' }));
      } else {
        const meta = (await getJson(fetchFn, src)).body ?? {};
        const video = safeHttp(meta.video_url ?? meta.videoUrl, { httpsOnly: true });
        if (video) body.push(h('a', { href: video, target: '_blank', rel: 'noopener noreferrer', text: '영상 보기' }));
        const img = typeof meta.image === 'string' && /^(Qm[1-9A-HJ-NP-Za-km-z]{44})$/.test(meta.image) ? '/ipfs/' + meta.image : safeHttp(meta.image, { httpsOnly: true });
        if (img) body.push(h('img', { src: img, alt: '' }));
      }
    }
    openSheet(...body);
  }

  // --- sending ---------------------------------------------------------------

  function send() {
    doc.body.dataset.screen = 'send';
    const to = h('input', { id: 'send-to', autocomplete: 'off', value: s.pay?.to ?? '' });
    const amount = h('input', { id: 'send-amount', inputmode: 'decimal', value: s.pay ? formatRvn(s.pay.sats).replace(/,/g, '') : '' });
    const line = msgLine();
    const payLine = h('p', { class: 'pay' });
    const drawPay = () => {
      if (!s.pay) { payLine.textContent = ''; return; }
      const fee = devAddress ? devFee(s.pay.sats) : 0;
      payLine.replaceChildren(
        s.pay.what ? h('span', { translate: 'no', text: `「${s.pay.what}」 · ` }) : '',
        `받는 분 ${formatRvn(s.pay.sats - fee)} RVN · 개발비 ${formatRvn(fee)} RVN (1%)`);
    };
    drawPay();
    to.addEventListener('input', () => {
      if (s.pay && to.value.trim() !== s.pay.to) { s.pay = null; drawPay(); all.hidden = false; }
    });
    const all = h('button', { id: 'send-all', text: '가진 것 전부 넣기', hidden: !!s.pay, on: { click: () => {
      const r = sendAll(s.scan?.coins ?? []);
      if (r.error) return say(line, r.error);
      amount.value = formatRvn(r.amount).replace(/,/g, '');
    } } });
    const next = h('button', { id: 'to-confirm', text: '확인 화면으로', on: { click: () => {
      const address = to.value.trim();
      if (!validAddress(address)) return say(line, T.badAddress);
      const sats = parseAmount(amount.value);
      if (sats === null || sats < DUST) return say(line, T.badAmount);
      const pay = !!(s.pay && s.pay.to === address && devAddress);
      const pick = selectCoins(s.scan?.coins ?? [], sats, { pay });
      if (pick.error) return say(line, pick.error);
      s.pending = { to: address, amount: sats, pay, ...pick, changeAddress: pick.coins[0].address };
      confirmScreen();
    } } });
    const qr = barcodeButton(to, amount, line);
    app.replaceChildren(
      h('h1', { text: '보내기' }),
      h('p', { text: `보낼 수 있는 돈 ${formatRvn(balanceOf())} RVN` }),
      payLine,
      h('label', {}, '받는 주소', to), qr,
      h('label', {}, '금액 (RVN)', amount), all,
      next, line,
      h('button', { text: '뒤로', on: { click: main } }));
  }

  function takeCode(code, to, amount, line) {
    if (!code || code.error) return say(line, NOT_AN_ADDRESS);
    say(line, '');
    to.value = code.address;
    to.dispatchEvent(new win.Event('input'));
    if (code.amount && parseAmount(code.amount) !== null) amount.value = code.amount;
  }

  // Without a barcode detector the code is read from a photo: the picker
  // offers the camera on phones, and a saved picture works as well.
  function photoButton(to, amount, line) {
    const pick = h('input', { id: 'send-photo', type: 'file', accept: 'image/*', hidden: true });
    const button = h('button', { id: 'send-qr-photo', text: 'QR 사진으로 읽기', on: { click: () => pick.click() } });
    pick.addEventListener('change', async () => {
      const file = pick.files?.[0];
      pick.value = '';
      if (!file) return;
      button.disabled = true;
      const code = await payCodeFromPhoto(file, win);
      button.disabled = false;
      takeCode(code, to, amount, line);
    });
    return h('span', { class: 'qr-photo' }, button, pick);
  }

  // Reading a payment QR with the camera where the browser has a barcode
  // detector, else from a photo.
  function barcodeButton(to, amount, line) {
    if (!win.BarcodeDetector || !win.navigator.mediaDevices?.getUserMedia) return photoButton(to, amount, line);
    return h('button', { text: 'QR 찍기', on: { click: async () => {
      let stream;
      const video = h('video', { playsinline: true, muted: true });
      const stop = () => { stream?.getTracks().forEach((t) => t.stop()); win.clearInterval(tick); closeSheet(); };
      let tick = null;
      try {
        stream = await win.navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' } });
      } catch {
        return say(line, '카메라를 열지 못했습니다.');
      }
      video.srcObject = stream;
      openSheet(h('p', { text: 'QR 을 화면 안에 넣어 주세요.' }), video, h('button', { text: '그만두기', on: { click: stop } }));
      video.play?.();
      const detector = new win.BarcodeDetector({ formats: ['qr_code'] });
      tick = win.setInterval(async () => {
        const found = await detector.detect(video).catch(() => []);
        if (!found.length) return;
        stop();
        takeCode(readPayCode(found[0].rawValue), to, amount, line);
      }, 250);
    } } });
  }

  function confirmScreen() {
    doc.body.dataset.screen = 'confirm';
    const p = s.pending;
    const line = msgLine();
    const go = h('button', { id: 'send-go', text: '보내기' });
    go.addEventListener('click', async () => {
      go.disabled = true;
      const err = await sendPending(p);
      go.disabled = false;
      if (err) say(line, err);
    });
    app.replaceChildren(
      h('h1', { text: '이대로 보낼까요?' }),
      h('dl', {},
        h('dt', { text: '받는 곳' }), h('dd', { text: p.to }),
        h('dt', { text: '보낼 금액' }), h('dd', { text: formatRvn(p.amount) + ' RVN' }),
        h('dt', { text: '수수료' }), h('dd', { text: `${formatRvn(p.fee)} RVN (절대 상한 1 RVN, 보내기로 승인)` }),
        h('dt', { text: '합계' }), h('dd', { text: formatRvn(p.amount + p.fee) + ' RVN' }),
        h('dt', { text: '거스름' }), h('dd', { text: p.change > 0 ? `${formatRvn(p.change)} RVN → ${p.changeAddress}` : '없음' })),
      go, line,
      h('button', { text: '뒤로', on: { click: send } }));
  }

  async function sendPending(p) {
    if (p.fee > MAX_FEE) return '수수료가 1 RVN 상한을 넘어 보내지 않았습니다.';
    const raw = new Map();
    for (const c of p.coins) {
      const r = await getJson(fetchFn, `/api/chain/coin?txid=${c.txid}&vout=${c.vout}`);
      if (r.ok && typeof r.body?.rawTransaction === 'string') raw.set(`${c.txid}:${c.vout}`, r.body.rawTransaction);
    }
    const bad = checkPrevious(p.coins, raw);
    if (bad) return bad;
    // The wallet may have been locked, or the approval replaced, while the
    // previous transactions were being read.
    if (!s.keys || s.pending !== p) return '지갑이 잠겼거나 보낼 내용이 바뀌었습니다. 다시 확인해 주세요.';
    const inputs = p.coins.map((c) => {
      const k = s.keys.address(c.index);
      return { ...c, privateKey: k.privateKey, pubkey: k.pubkey };
    });
    const outputs = outputsOf({ to: p.to, amount: p.amount, pay: p.pay, devAddress, change: p.change, changeAddress: p.changeAddress });
    let hex;
    try {
      hex = signTx(inputs, outputs, p.fee);
    } catch {
      return '수수료가 승인한 값과 달라 서명하지 않았습니다.';
    }
    const r = await getJson(fetchFn, '/api/chain/send', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ hex }),
    });
    if (!r.ok || typeof r.body?.txid !== 'string') return r.body?.error ?? r.error ?? `보내지 못했습니다 (${r.status}).`;
    s.pending = null;
    s.pay = null;
    doc.body.dataset.screen = 'sent';
    app.replaceChildren(
      h('h1', { text: '보냈습니다' }),
      h('p', { text: `${formatRvn(p.amount)} RVN → ${p.to}` }),
      h('p', { class: 'txid', text: r.body.txid }),
      h('p', { text: '확인까지 몇 분 걸립니다.' }),
      h('button', { text: '지갑으로', on: { click: main } }));
    scan(false);
    return null;
  }

  return {
    start, lock,
    get state() { return s; },
    screen: () => doc.body.dataset.screen,
    show, msgLine, openSheet, closeSheet, main,
    keys: () => s.keys,
    isOpen: () => !!s.words,
    receiveAddress: () => (s.scan && !s.scan.failed ? s.keys.address(receiveIndex(s.scan)).address : null),
    heldAssets: () => Object.keys(s.scan?.assets ?? {}).filter((n) => s.scan.assets[n] > 0).sort(),
  };
}
