// The main window's lock screen: while the app is locked it covers the page
// with a read-only view of the wallet and a form to unlock. It follows the
// program's lock through "app-lock-changed", shows the wallet snapshot the
// program sends while locked, and holds the dialog that asks for a wallet
// pass phrase first when a lock is refused for want of one.
//
// Every text from the program (amounts, units, errors) goes in as text,
// never as markup. The screen keeps its own languages, so the page's
// translation walker is kept out of it.
import { currentLanguage } from '../shared/i18n.js';
import './lock-screen.css';

export const NEEDS_WALLET_PASS = 'NEEDS_WALLET_PASS:';
export const MASK = '••••';

export const LOCK_TEXTS = {
  ko: {
    title: { standby: '지갑이 잠겨 있어요', manual: '지갑이 잠겨 있어요', store: '매장용 읽기 전용' },
    lede: {
      standby: '대기화면을 켤 때 잠갔어요. 들어온 돈은 계속 보여요. 보내기·서명·복구 단어는 잠금을 푼 뒤에 쓸 수 있어요.',
      manual: '지갑을 잠갔어요. 들어온 돈은 계속 보여요. 보내기·서명·복구 단어는 잠금을 푼 뒤에 쓸 수 있어요.',
      store: '조회만 돼요. 금액은 가려 두었고, 거래 상세·주소·복구 단어·보내기는 이 모드에서 열리지 않아요.',
    },
    readOnly: '읽기 전용',
    balance: '잔액',
    incoming: '들어오는 중',
    recent: '최근 들어온 돈',
    empty: '최근 들어온 돈이 없어요',
    checking: '잔액 확인 중',
    deposit: '입금',
    sale: '판매',
    confirmed: '확인됨',
    unconfirmed: '확인 전',
    node: { ok: '노드 정상', syncing: '따라잡는 중', rescanning: '지갑 되살리는 중', down: '노드 응답 없음', other: '노드 확인 중' },
    pass: '지갑 암호',
    unlock: '잠금 풀기',
    checkingPass: '확인 중…',
    admin: '관리자: 잠금 풀기',
    noSecret: '이 지갑에는 암호가 없어 누구나 잠금을 풀 수 있어요. 지갑 화면에서 암호를 걸어 두세요.',
    noSecretGo: '암호 없이 풀기',
    wrong: '암호가 맞지 않습니다.',
    wait: '여러 번 틀려서 잠시 기다려야 해요. 조금 뒤에 다시 해 주세요.',
    cannotVerify: '노드가 응답하지 않아 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.',
    empty_pass: '암호를 넣어 주세요.',
    failed: '잠금을 풀지 못했어요. 다시 해 주세요.',
    startNode: '노드 켜기',
    standbyAgain: '대기화면 다시 켜기',
    storeOn: '매장용 읽기 전용 모드 켜기',
    storeNote: '켜면 지갑이 잠기고 조회만 돼요(금액 가림). 끌 때는 지갑 암호가 필요해요.',
    damaged: '백업 암호 파일이 손상되어 어떤 암호로도 잠금을 풀 수 없어요. 지갑의 복구 단어를 순서대로 띄어 써서 넣으면 풀려요. 지갑을 만들 때 복구 단어 암호를 정했다면 그 암호도 넣어 주세요. 푼 뒤 「백업」에서 백업 암호를 새로 정해 주세요.',
    words: '복구 단어',
    wordsPass: '복구 단어 암호 (정했을 때만)',
    wordsGo: '복구 단어로 풀기',
    wrongWords: '복구 단어가 맞지 않습니다. 적어 둔 단어를 순서대로 띄어 써서 넣고, 지갑을 만들 때 복구 단어 암호를 정했다면 그 암호도 넣어 주세요.',
    wordsUnreadable: '노드에게서 복구 단어를 받지 못해 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.',
  },
  en: {
    title: { standby: 'Your wallet is locked', manual: 'Your wallet is locked', store: 'Store read-only mode' },
    lede: {
      standby: 'Locked when the standby screen started. Incoming money is still shown. Sending, signing and recovery words need unlocking first.',
      manual: 'The wallet is locked. Incoming money is still shown. Sending, signing and recovery words need unlocking first.',
      store: 'View only. Amounts are hidden; transaction details, addresses, recovery words and sending are not available in this mode.',
    },
    readOnly: 'Read-only',
    balance: 'Balance',
    incoming: 'Incoming',
    recent: 'Recent incoming',
    empty: 'No recent incoming money',
    checking: 'Checking balance',
    deposit: 'Deposit',
    sale: 'Sale',
    confirmed: 'confirmed',
    unconfirmed: 'unconfirmed',
    node: { ok: 'Node OK', syncing: 'Catching up', rescanning: 'Restoring wallet', down: 'Node not responding', other: 'Checking node' },
    pass: 'Wallet password',
    unlock: 'Unlock',
    checkingPass: 'Checking…',
    admin: 'Admin: unlock',
    noSecret: 'This wallet has no password, so anyone can unlock it. Set a password on the Wallet screen.',
    noSecretGo: 'Unlock without a password',
    wrong: 'The password is not correct.',
    wait: 'Too many wrong tries. Please wait a little and try again.',
    cannotVerify: "The node is not responding, so the password can't be checked. Start the node and try again.",
    empty_pass: 'Please enter the password.',
    failed: "Couldn't unlock. Please try again.",
    startNode: 'Start node',
    standbyAgain: 'Start standby again',
    storeOn: 'Turn on store read-only mode',
    storeNote: 'Locks the wallet and shows view-only information (amounts hidden). Turning it off needs the wallet password.',
    damaged: 'The backup password file is damaged, so no password can unlock. Enter the wallet’s recovery words in order, separated by spaces, to unlock. If you set a passphrase for the recovery words when the wallet was made, enter it too. Then set a new backup password under Backup.',
    words: 'Recovery words',
    wordsPass: 'Recovery words passphrase (only if you set one)',
    wordsGo: 'Unlock with the recovery words',
    wrongWords: 'The recovery words are not correct. Enter the words you wrote down in order, separated by spaces, and the recovery words passphrase too if you set one when the wallet was made.',
    wordsUnreadable: "The recovery words couldn't be read from the node, so they can't be checked. Start the node and try again.",
  },
  ja: {
    title: { standby: 'ウォレットはロックされています', manual: 'ウォレットはロックされています', store: '店舗用の閲覧専用' },
    lede: {
      standby: '待機画面を開いたときにロックしました。入金は引き続き表示されます。送金・署名・復元ワードはロックを解除してから使えます。',
      manual: 'ウォレットをロックしました。入金は引き続き表示されます。送金・署名・復元ワードはロックを解除してから使えます。',
      store: '閲覧のみです。金額は隠してあり、取引の詳細・アドレス・復元ワード・送金はこのモードでは開けません。',
    },
    readOnly: '閲覧専用',
    balance: '残高',
    incoming: '入金中',
    recent: '最近の入金',
    empty: '最近の入金はありません',
    checking: '残高を確認中',
    deposit: '入金',
    sale: '販売',
    confirmed: '確認済み',
    unconfirmed: '未確認',
    node: { ok: 'ノード正常', syncing: '追いついています', rescanning: 'ウォレットを復元中', down: 'ノードの応答なし', other: 'ノードを確認中' },
    pass: 'ウォレットのパスワード',
    unlock: 'ロック解除',
    checkingPass: '確認中…',
    admin: '管理者: ロック解除',
    noSecret: 'このウォレットにはパスワードがなく、誰でもロックを解除できます。ウォレット画面でパスワードを設定してください。',
    noSecretGo: 'パスワードなしで解除',
    wrong: 'パスワードが正しくありません。',
    wait: '何度も間違えたため、しばらく待つ必要があります。少ししてからもう一度お試しください。',
    cannotVerify: 'ノードが応答しないため、パスワードを確認できません。ノードを起動してからもう一度お試しください。',
    empty_pass: 'パスワードを入力してください。',
    failed: 'ロックを解除できませんでした。もう一度お試しください。',
    startNode: 'ノードを起動',
    standbyAgain: '待機画面をもう一度開く',
    storeOn: '店舗用の閲覧専用モードをオンにする',
    storeNote: 'オンにするとウォレットがロックされ、閲覧のみになります(金額は非表示)。オフにするにはウォレットのパスワードが必要です。',
    damaged: 'バックアップのパスワードファイルが壊れているため、どのパスワードでもロックを解除できません。ウォレットの復元ワードを順番にスペースで区切って入力すると解除できます。ウォレットを作るときに復元ワードのパスフレーズを決めた場合は、それも入力してください。解除したら「バックアップ」で新しいバックアップのパスワードを決めてください。',
    words: '復元ワード',
    wordsPass: '復元ワードのパスフレーズ(決めた場合のみ)',
    wordsGo: '復元ワードで解除',
    wrongWords: '復元ワードが正しくありません。書き留めたワードを順番にスペースで区切って入力し、ウォレットを作るときに復元ワードのパスフレーズを決めた場合はそれも入力してください。',
    wordsUnreadable: 'ノードから復元ワードを受け取れないため確認できません。ノードを起動してからもう一度お試しください。',
  },
  zh: {
    title: { standby: '钱包已锁定', manual: '钱包已锁定', store: '店铺只读模式' },
    lede: {
      standby: '打开待机画面时已锁定。收到的钱仍会显示。发送、签名和恢复词需要先解锁。',
      manual: '钱包已锁定。收到的钱仍会显示。发送、签名和恢复词需要先解锁。',
      store: '仅可查看。金额已隐藏，此模式下无法打开交易详情、地址、恢复词和发送。',
    },
    readOnly: '只读',
    balance: '余额',
    incoming: '正在到账',
    recent: '最近收到的钱',
    empty: '最近没有收到钱',
    checking: '正在确认余额',
    deposit: '入账',
    sale: '销售',
    confirmed: '已确认',
    unconfirmed: '未确认',
    node: { ok: '节点正常', syncing: '正在同步', rescanning: '正在恢复钱包', down: '节点无响应', other: '正在检查节点' },
    pass: '钱包密码',
    unlock: '解锁',
    checkingPass: '正在确认…',
    admin: '管理员：解锁',
    noSecret: '此钱包没有密码，任何人都能解锁。请在钱包画面设置密码。',
    noSecretGo: '无密码解锁',
    wrong: '密码不正确。',
    wait: '错误次数过多，需要稍等。请稍后再试。',
    cannotVerify: '节点无响应，无法确认密码。请启动节点后再试。',
    empty_pass: '请输入密码。',
    failed: '未能解锁。请再试一次。',
    startNode: '启动节点',
    standbyAgain: '再次打开待机画面',
    storeOn: '开启店铺只读模式',
    storeNote: '开启后钱包会锁定，仅可查看（隐藏金额）。关闭时需要钱包密码。',
    damaged: '备份密码文件已损坏，任何密码都无法解锁。按顺序输入钱包的恢复词（用空格隔开）即可解锁。如果创建钱包时为恢复词设置过密码，也请一并输入。解锁后请在“备份”中重新设置备份密码。',
    words: '恢复词',
    wordsPass: '恢复词密码（仅在设置过时）',
    wordsGo: '用恢复词解锁',
    wrongWords: '恢复词不正确。请按顺序输入你记下的词，用空格隔开；如果创建钱包时为恢复词设置过密码，也请一并输入。',
    wordsUnreadable: '无法从节点获取恢复词，无法确认。请启动节点后再试。',
  },
};

export const NEED_PASS_TEXTS = {
  ko: {
    blockedTitle: '먼저 지갑 암호를 걸어 주세요',
    blockedBody:
      '지갑 암호가 아직 없어요. 암호가 없으면 잠가도 누구나 바로 풀 수 있고, 파일로 꺼낸 지갑은 그 파일을 주운 사람이 돈을 쓸 수 있어요. 지갑 화면에서 10글자 이상 암호를 정한 뒤 다시 해 주세요.',
    goWallet: '지갑 화면으로',
    close: '닫기',
  },
  en: {
    blockedTitle: 'Set a wallet password first',
    blockedBody:
      'This wallet has no password yet. Without one, a lock can be opened by anyone, and anyone who finds an exported file can spend the money. Set a password of 10+ characters on the Wallet screen, then try again.',
    goWallet: 'Go to Wallet',
    close: 'Close',
  },
  ja: {
    blockedTitle: '先にウォレットのパスワードを設定してください',
    blockedBody:
      'ウォレットにまだパスワードがありません。パスワードがないと、ロックしても誰でもすぐに解除でき、ファイルとして書き出したウォレットは、そのファイルを拾った人がお金を使えてしまいます。ウォレット画面で10文字以上のパスワードを決めてから、もう一度お試しください。',
    goWallet: 'ウォレット画面へ',
    close: '閉じる',
  },
  zh: {
    blockedTitle: '请先设置钱包密码',
    blockedBody:
      '钱包还没有密码。没有密码时，即使锁定任何人也能立刻解锁，导出为文件的钱包被任何捡到文件的人都能花掉里面的钱。请在钱包画面设置10个字符以上的密码后再试。',
    goWallet: '前往钱包画面',
    close: '关闭',
  },
};

// The screen speaks the page's language when it has a table for it, English otherwise.
export function lockLanguage(lang) {
  return Object.hasOwn(LOCK_TEXTS, lang) ? lang : 'en';
}

// The dialog speaks the page's language, Korean when it has no table for it.
export function dialogLanguage(lang) {
  return Object.hasOwn(NEED_PASS_TEXTS, lang) ? lang : 'ko';
}

export function shownReason(state) {
  return state?.reason === 'store' || state?.reason === 'manual' ? state.reason : 'standby';
}

// The sentence an unlock failure shows, picked by the fragments the program's
// refusals keep; and whether the start-node button comes with it.
export function unlockFailure(error) {
  const text = typeof error === 'string' ? error : String(error ?? '');
  if (/복구 단어가 맞지/.test(text)) return { key: 'wrongWords', startNode: false };
  if (/복구 단어를 받지/.test(text)) return { key: 'wordsUnreadable', startNode: true };
  if (/손상/.test(text)) return { key: 'damaged', startNode: false };
  if (/맞지 않/.test(text)) return { key: 'wrong', startNode: false };
  if (/기다려야/.test(text)) return { key: 'wait', startNode: false };
  if (/노드가 응답하지/.test(text)) return { key: 'cannotVerify', startNode: true };
  if (/넣어 주세요/.test(text)) return { key: 'empty_pass', startNode: false };
  return { key: 'failed', startNode: false };
}

export function stripNeedsPass(text) {
  const s = typeof text === 'string' ? text : String(text ?? '');
  return s.startsWith(NEEDS_WALLET_PASS) ? s.slice(NEEDS_WALLET_PASS.length) : s;
}

// The feed's lines from a snapshot: plain texts, amounts masked in store mode
// and wherever one is missing.
export function feedLines(snapshot, reason, tx) {
  const masked = reason === 'store';
  const amount = (value) => (masked || value === null || value === undefined || value === '' ? MASK : String(value));
  const out = { balance: tx.checking, incoming: null, recent: [], node: tx.node.other };
  if (!snapshot || typeof snapshot !== 'object') return out;
  const balance = snapshot.balance ?? {};
  if (balance.known === true) out.balance = `${amount(balance.confirmed)} RVN`;
  if (balance.has_pending === true) out.incoming = `${tx.incoming} ${amount(balance.pending)} RVN`;
  const recent = Array.isArray(snapshot.recent) ? snapshot.recent.filter((r) => r && r.dir === 'in').slice(0, 3) : [];
  out.recent = recent.map((r) => {
    const unit = r.unit ? ` ${String(r.unit)}` : '';
    return `${r.sale ? tx.sale : tx.deposit} ${amount(r.amount)}${unit} · ${Number(r.conf) > 0 ? tx.confirmed : tx.unconfirmed}`;
  });
  const state = snapshot.node?.state;
  out.node = Object.hasOwn(tx.node, state) && state !== 'other' ? tx.node[state] : tx.node.other;
  return out;
}

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') node.textContent = v;
    else if (k === 'class') node.className = v;
    else node.setAttribute(k, v);
  }
  for (const c of children) node.append(c);
  return node;
}

const FOCUSABLE = 'button, input';

// A padlock drawn in the text colour (the page's fonts carry no such glyph).
function padlock(doc) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = doc.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '22');
  svg.setAttribute('height', '22');
  const shackle = doc.createElementNS(ns, 'path');
  shackle.setAttribute('d', 'M7 11V8a5 5 0 0 1 10 0v3');
  shackle.setAttribute('fill', 'none');
  shackle.setAttribute('stroke', 'currentColor');
  shackle.setAttribute('stroke-width', '2');
  const body = doc.createElementNS(ns, 'rect');
  for (const [k, v] of [['x', '5'], ['y', '11'], ['width', '14'], ['height', '10'], ['rx', '2'], ['fill', 'currentColor']]) body.setAttribute(k, v);
  svg.append(shackle, body);
  return svg;
}

// The dialog that asks for a wallet pass phrase first. Answers whether it showed.
export function showNeedsPass(text, { root = document, lang = currentLanguage, openWallet } = {}) {
  const s = typeof text === 'string' ? text : String(text ?? '');
  if (!s.startsWith(NEEDS_WALLET_PASS)) return false;
  const doc = root.ownerDocument ?? root;
  doc.getElementById('wf-need-pass')?.remove();
  const tx = NEED_PASS_TEXTS[dialogLanguage(lang())];
  const close = () => card.remove();
  const go = el('button', { type: 'button', class: 'primary-btn', text: tx.goWallet });
  const shut = el('button', { type: 'button', class: 'secondary-btn', text: tx.close });
  const card = el(
    'div',
    { id: 'wf-need-pass', role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': 'wf-need-pass-title', translate: 'no' },
    el('h2', { id: 'wf-need-pass-title', text: tx.blockedTitle }),
    el('p', { text: tx.blockedBody }),
    el('div', { class: 'wf-need-pass-actions' }, go, shut),
  );
  go.addEventListener('click', () => {
    close();
    if (openWallet) openWallet();
    else doc.querySelector('[data-page="wallet"], a[href="#wallet"]')?.click();
  });
  shut.addEventListener('click', close);
  doc.body.append(card);
  go.focus();
  return true;
}

// Builds the screen once (hidden), wires it and starts following the lock.
export function mountLockScreen({
  root = document,
  call,
  listen,
  lang = currentLanguage,
  reload = () => window.location.reload(),
  openWallet,
} = {}) {
  const doc = root.ownerDocument ?? root;
  const existing = doc.getElementById('app-lock');
  if (existing?.lockScreen) return existing.lockScreen;

  const view = { current: { locked: false, reason: null }, startedLocked: null, snapshot: null, checking: false };
  let inert = [];
  let observer = null;

  const T = () => LOCK_TEXTS[lockLanguage(lang())];
  const title = el('h2', { id: 'sw-lock-title' });
  const lede = el('p', { id: 'sw-lock-lede' });
  const tag = el('span', { class: 'sw-lock-tag' });
  const balanceLabel = el('span', { class: 'sw-lock-label' });
  const balance = el('strong', { id: 'sw-lock-balance' });
  const incoming = el('div', { id: 'sw-lock-incoming' });
  const recentHead = el('h3', { class: 'sw-lock-recent-head' });
  const recent = el('ul', { id: 'sw-lock-recent' });
  const nodeLine = el('div', { id: 'sw-lock-node' });
  const passLabel = el('label', { for: 'sw-lock-pass' });
  const pass = el('input', { id: 'sw-lock-pass', type: 'password', autocomplete: 'current-password', spellcheck: 'false' });
  // The BIP39 pass phrase a wallet may have been made with: the words alone do not open it.
  const wordsPassLabel = el('label', { for: 'sw-lock-words-pass' });
  const wordsPass = el('input', { id: 'sw-lock-words-pass', type: 'password', autocomplete: 'off', spellcheck: 'false' });
  const go = el('button', { id: 'sw-lock-go', type: 'submit', class: 'primary-btn' });
  const noSecret = el('p', { id: 'sw-lock-nosecret', class: 'warn' });
  const err = el('p', { id: 'sw-lock-err', role: 'alert' });
  const form = el('form', { id: 'sw-lock-form' }, passLabel, pass, wordsPassLabel, wordsPass, go, noSecret, err);
  const admin = el('button', { id: 'sw-lock-admin', type: 'button', class: 'secondary-btn' });
  const startNode = el('button', { id: 'sw-lock-node-start', type: 'button', class: 'secondary-btn' });
  const standby = el('button', { id: 'sw-lock-standby', type: 'button', class: 'secondary-btn' });
  const feed = el(
    'div',
    { id: 'sw-lock-feed' },
    tag,
    el('div', { class: 'sw-lock-balance-row' }, balanceLabel, balance),
    incoming,
    recentHead,
    recent,
    nodeLine,
  );
  const box = el(
    'div',
    { class: 'sw-lock-box' },
    el('div', { class: 'sw-lock-head' }, el('span', { class: 'sw-lock-icon', 'aria-hidden': 'true' }, padlock(doc)), title),
    lede,
    feed,
    form,
    el('div', { class: 'sw-lock-actions' }, admin, startNode, standby),
  );
  const overlay = el(
    'div',
    { id: 'app-lock', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'sw-lock-title', 'aria-describedby': 'sw-lock-lede', translate: 'no' },
    box,
  );
  overlay.hidden = true;
  startNode.hidden = true;
  doc.body.append(overlay);

  // A damaged backup pass file with a plain wallet: only the recovery words can unlock.
  const damagedNow = () => view.current.wallet_encrypted === false && view.current.backup_pass_damaged === true;
  const noSecretNow = () => view.current.wallet_encrypted === false && view.current.backup_pass !== true && !damagedNow();

  function drawFeed() {
    const tx = T();
    const reason = shownReason(view.current);
    const lines = feedLines(view.snapshot, reason, tx);
    tag.textContent = tx.readOnly;
    balanceLabel.textContent = tx.balance;
    balance.textContent = lines.balance;
    incoming.hidden = lines.incoming === null;
    incoming.textContent = lines.incoming ?? '';
    recentHead.textContent = tx.recent;
    recent.replaceChildren(...(lines.recent.length ? lines.recent : [tx.empty]).map((line) => el('li', { text: line })));
    nodeLine.textContent = lines.node;
  }

  function makeInert() {
    const mark = (node) => {
      if (node === overlay || node.nodeType !== 1 || node.inert) return;
      // Quitting stays open while locked, and so does the pass-phrase dialog.
      if (node.id === 'wf-need-pass' || node.querySelector?.('.quit-actions')) return;
      node.inert = true;
      inert.push(node);
    };
    for (const child of [...doc.body.children]) mark(child);
    observer = new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) mark(n);
    });
    observer.observe(doc.body, { childList: true });
  }

  function releaseBackground() {
    for (const node of inert) node.inert = false;
    inert = [];
    observer?.disconnect();
    observer = null;
  }

  function clearSecretsBehind() {
    for (const field of doc.querySelectorAll('input[type="password"]')) if (field !== pass && field !== wordsPass) field.value = '';
    // The recovery-word dialog and the send review are left through their own controls.
    const words = doc.querySelector('.modal-panel.seed-words');
    if (words && !words.closest('.modal')?.hidden) words.querySelector('.modal-actions .ghost-btn')?.click();
    const back = doc.getElementById('send-cancel');
    if (back && back.closest('.send-review') && !back.closest('[hidden]')) back.click();
  }

  function render(answer) {
    view.current = answer ?? { locked: false, reason: null };
    const wasHidden = overlay.hidden;
    if (!view.current.locked) {
      overlay.hidden = true;
      releaseBackground();
      doc.documentElement.removeAttribute('data-app-locked');
      return;
    }
    const tx = T();
    const reason = shownReason(view.current);
    overlay.dataset.reason = reason;
    title.textContent = tx.title[reason];
    lede.textContent = tx.lede[reason];
    const none = noSecretNow();
    if (wasHidden) form.hidden = reason === 'store';
    admin.hidden = !(reason === 'store' && form.hidden);
    pass.hidden = none;
    passLabel.hidden = none;
    const damaged = damagedNow();
    noSecret.hidden = !none && !damaged;
    noSecret.textContent = damaged ? tx.damaged : tx.noSecret;
    passLabel.textContent = damaged ? tx.words : tx.pass;
    wordsPass.hidden = !damaged;
    wordsPassLabel.hidden = !damaged;
    wordsPassLabel.textContent = tx.wordsPass;
    if (!damaged) wordsPass.value = '';
    pass.setAttribute('autocomplete', damaged ? 'off' : 'current-password');
    if (!view.checking) go.textContent = none ? tx.noSecretGo : damaged ? tx.wordsGo : tx.unlock;
    admin.textContent = tx.admin;
    startNode.textContent = tx.startNode;
    standby.textContent = tx.standbyAgain;
    drawFeed();
    overlay.hidden = false;
    doc.documentElement.setAttribute('data-app-locked', reason);
    if (wasHidden) {
      clearSecretsBehind();
      makeInert();
      doc.body.append(overlay);
      if (form.hidden || none) (reason === 'store' && form.hidden ? admin : go).focus();
      else pass.focus();
    }
  }

  async function refresh() {
    let answer;
    try {
      answer = await call('app_lock_state');
    } catch {
      return;
    }
    if (view.startedLocked === null) view.startedLocked = Boolean(answer?.locked);
    if (view.startedLocked && !answer?.locked) {
      reload();
      return;
    }
    render(answer);
    if (answer?.locked && !view.snapshot) {
      try {
        const mini = await call('mini_state');
        if (mini?.snapshot) {
          view.snapshot = mini.snapshot;
          if (view.current.locked) drawFeed();
        }
      } catch {
        // The first snapshot comes with the next event instead.
      }
    }
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (view.checking) return;
    const typed = pass.value;
    const typedWordsPass = wordsPass.value;
    pass.value = '';
    wordsPass.value = '';
    const label = go.textContent;
    view.checking = true;
    go.disabled = true;
    go.textContent = T().checkingPass;
    err.textContent = '';
    try {
      const args = { passphrase: typed === '' ? null : typed };
      if (damagedNow()) args.wordsPass = typedWordsPass;
      await call('app_unlock', args);
      view.snapshot = null;
      view.checking = false;
      go.disabled = false;
      go.textContent = label;
      await refresh();
      return;
    } catch (error) {
      const picked = unlockFailure(error);
      err.textContent = T()[picked.key];
      startNode.hidden = !picked.startNode;
    }
    view.checking = false;
    go.disabled = false;
    go.textContent = label;
  });

  admin.addEventListener('click', () => {
    form.hidden = false;
    admin.hidden = true;
    (pass.hidden ? go : pass).focus();
  });

  startNode.addEventListener('click', async () => {
    startNode.disabled = true;
    try {
      await call('services_start', { only: 'node' });
    } catch {
      // The node line says how the node is doing.
    } finally {
      startNode.disabled = false;
    }
  });

  standby.addEventListener('click', () => {
    call('standby_open').catch(() => {});
  });

  // Tab stays inside the screen while it shows.
  overlay.addEventListener('keydown', (event) => {
    if (event.key !== 'Tab') return;
    const stops = [...overlay.querySelectorAll(FOCUSABLE)].filter((n) => !n.disabled && !n.hidden && !n.closest('[hidden]'));
    if (!stops.length) return;
    const at = stops.indexOf(doc.activeElement);
    const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at === -1 || at === stops.length - 1 ? 0 : at + 1;
    event.preventDefault();
    stops[next].focus();
  });

  const needsPass = (text) => showNeedsPass(text, { root: doc, lang, openWallet });

  listen?.('app-lock-changed', () => refresh());
  listen?.('app-lock-snapshot', (payload) => {
    view.snapshot = payload ?? null;
    if (view.current.locked) drawFeed();
  });
  listen?.('app-lock-refused', (text) => needsPass(text));
  // The display card's own refusals (its standby and store buttons).
  (doc.defaultView ?? window).addEventListener('app-lock-needs-wallet-pass', (event) => needsPass(event.detail));

  const api = {
    refresh,
    // The display card's store read-only button.
    async storeMode() {
      try {
        await call('app_lock_now', { reason: 'store' });
      } catch (error) {
        needsPass(error);
        throw error;
      }
      await refresh();
    },
    showNeedsPass: needsPass,
    stripNeedsPass,
    view,
  };
  overlay.lockScreen = api;
  refresh();
  return api;
}
