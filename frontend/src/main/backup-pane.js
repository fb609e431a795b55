// The settings pane "백업과 복구", upper half: what a backup holds, making
// one, where backups go, the USB lock, the backup key and the memorable pass
// phrase, and the daily automatic backup that runs for as long as the window
// lives. The lower half (restores, the recovery card, the lost phone) is
// restore-row.js; both share this pane's element.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatBytes, nowUnix } from '../shared/format.js';
import { settle } from '../shared/states.js';
import { askConfirm, promptPassword } from './dialog.js';
import { charCount, PASS_MIN } from './wallet-lock.js';
import { copyText } from './node-cards.js';

export const AUTO_EVERY_MS = 360 * 60 * 1000;
export const ROW_RESET_MS = 12 * 1000;
export const CLIPBOARD_CLEAR_MS = 30 * 1000;

export const LEDE = '컴퓨터가 고장 나도 돈과 가게를 되살리는 곳이에요.';
export const NOT_INCLUDED = '브라우저·PWA 지갑과 파일, IPFS 파일창고 원본, AI API 키는 이 백업에 포함되지 않습니다.';
export const NOT_PROVEN = '지갑이 포함된 백업을 확인하지 못했습니다. 노드 연결을 확인한 뒤 다시 백업하세요.';
export const AUTO_FAILED = '자동 백업을 확인하지 못했습니다. 노드 연결을 확인하고 백업을 다시 실행하세요.';

// The cloud services as the owner knows them; any other name shows as it is.
export const SERVICES = {
  OneDrive: '원드라이브',
  'OneDrive 회사': '회사 원드라이브',
  'Google Drive': '구글드라이브',
  'iCloud Drive': '아이클라우드',
  Dropbox: '드롭박스',
  Nextcloud: '넥스트클라우드',
};

const text = (v) => (typeof v === 'string' ? v : '');

// A backup counts only when its answer proves it: locked, verified, with
// the wallet inside and not empty. Anything less is a failed backup, whatever
// else the answer says, so the owner never trusts a file that cannot bring
// the money back.
export function provesBackup(answer) {
  if (answer?.wallet_included !== true || answer?.locked !== true || answer?.verified !== true) return false;
  const inside = Array.isArray(answer.inside) ? answer.inside : [];
  return inside.some((item) => item?.name === 'wallet.dat' && Number(item.size) > 0);
}

// The automatic run's error and warning, as one remark.
export function autoRemark(answer) {
  return [text(answer?.error), text(answer?.warning)].filter((s) => s.trim() !== '').join(' ');
}

// The second sentence under the destinations: where the default place goes.
export function placeHint(def, hasCloud) {
  const via = text(def?.via);
  if (via) return ['이 폴더는 {0}와 같이 갑니다.', SERVICES[via] ?? via];
  if (hasCloud) return ['붙어 있는 클라우드에도 매일 자동으로 한 벌을 남깁니다.'];
  return ['원드라이브·구글드라이브를 켜 두면 거기도 자동으로 남깁니다.'];
}

// The pass card's hint while typing, or null for no hint.
export function passHint(first, second) {
  const short = PASS_MIN - charCount(first);
  if (short > 0) return ['암호가 짧습니다. {0}글자 더 필요합니다.', short];
  if (second === '') return null;
  return first === second ? ['✅ 두 암호가 같습니다.'] : ['🔴 두 번 넣은 암호가 다릅니다.'];
}

const busyClass = 'busy';

function placeRow({ name, sub, onClick }) {
  const subLine = h('span', { class: 'bk-place-sub', text: sub });
  const row = onClick
    ? h('button', { type: 'button', class: 'bk-place' }, raw('span', name, 'bk-place-name'), subLine)
    : h('div', { class: 'bk-place off' }, raw('span', name, 'bk-place-name'), subLine);
  return { row, subLine };
}

// Builds the pane's upper half. `pick` opens a folder picker and answers the
// chosen path or null; `react` raises the assistant character's reaction.
export function backupPane({
  call,
  background = (job) => job(),
  pick = async () => null,
  react = () => {},
  clipboard,
  openSeed = () => {},
  timers = globalThis,
  now = nowUnix,
}) {
  // --- what a backup holds
  const list = h('div', { id: 'bk-list', class: 'bk-list' }, h('p', { class: 'muted', text: '불러오는 중…' }));
  const note = h('p', { id: 'bk-note', class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const result = h('div', { id: 'bk-result', class: 'bk-result', attrs: { 'aria-live': 'polite' } });
  const go = h('button', { type: 'button', id: 'bk-go', class: 'primary-btn', text: '백업 만들기' });
  const seed = h('button', { type: 'button', id: 'bk-seed', class: 'ghost-btn', text: '복구 단어 보기' });
  let remark = '';
  // A proven backup made here after the automatic run: the run's failure is
  // older news, and the list stops showing it until the run answers again.
  let newerThanAuto = false;
  // Proven backups made here: a run that was on its way when one was made
  // answers for a moment before it.
  let backupsMade = 0;

  function drawSurvey(answer) {
    const items = Array.isArray(answer?.items) ? answer.items : [];
    const rows = items.map((item) =>
      h(
        'li',
        { class: 'bk-item' },
        raw('span', text(item?.name), 'bk-item-name mono'),
        item?.exists === true ? raw('span', formatBytes(item.size), 'bk-item-size') : h('span', { class: 'bk-item-size warn', text: '없음' }),
        ' — ',
        h('span', { class: 'bk-item-why', text: text(item?.why) }),
      ),
    );
    const auto = newerThanAuto ? '' : remark || text(answer?.automatic?.error) || text(answer?.automatic?.warning);
    replace(list, h('ul', { class: 'bk-items' }, rows), h('p', { class: 'muted small bk-excluded', text: NOT_INCLUDED }), auto ? h('p', { class: 'notice warn bk-auto', text: auto }) : null);
  }

  async function loadSurvey() {
    const answer = await settle(call('backup_survey'));
    // A failed survey keeps the list it had.
    if (answer.ok) drawSurvey(answer.value);
  }

  function resultCard(answer) {
    const inside = Array.isArray(answer.inside) ? answer.inside : [];
    const pretty = text(answer.pretty);
    return h(
      'div',
      { class: 'card bk-done' },
      h('h4', { class: 'card-title bk-done-title', text: '지갑을 포함한 백업을 검증하고 잠갔습니다' }),
      h('p', { class: 'bk-done-file' }, raw('span', text(answer.name), 'mono'), ' · ', raw('span', text(answer.size_text), '')),
      pretty ? h('p', { class: 'bk-done-place', copy: ['{0} 에 있습니다.', pretty] }) : h('p', { class: 'bk-done-place', text: '만들었습니다.' }),
      h('p', { class: 'muted', text: '아래 파일을 담았습니다. 백업 파일과 백업 암호 또는 백업 열쇠를 별도로 보관하세요.' }),
      h('p', { class: 'muted small', text: NOT_INCLUDED }),
      h(
        'ul',
        { class: 'bk-inside' },
        inside.map((item) => h('li', {}, raw('span', text(item?.name), 'mono'), ' ', h('span', { class: 'muted', text: text(item?.what) }))),
      ),
      text(answer.warning) ? h('p', { class: 'notice warn', text: answer.warning }) : null,
    );
  }

  // One backup to `dest` ('' for the default place). Answers { ok, sizeText }
  // or { ok: false, error }.
  async function makeBackup(dest) {
    const who = await settle(call('node_identity'));
    const label = who.ok ? text(who.value?.name) : '';
    replace(note, '백업 중…');
    const made = await settle(call('backup_zip', { destFolder: dest, label, includeWallet: true }));
    const error = !made.ok ? shownError(made.error) : provesBackup(made.value) ? null : NOT_PROVEN;
    replace(note);
    if (error) {
      replace(result, h('p', { class: 'notice warn', text: error }));
      return { ok: false, error };
    }
    react('backup_done');
    backupsMade += 1;
    newerThanAuto = true;
    remark = '';
    replace(result, resultCard(made.value));
    // The list says what a backup holds now; the one just made may have found more.
    loadSurvey();
    return { ok: true, sizeText: text(made.value.size_text) };
  }

  let making = false;
  go.addEventListener('click', async () => {
    if (making) return;
    making = true;
    go.disabled = true;
    try {
      await makeBackup('');
    } finally {
      making = false;
      go.disabled = false;
    }
  });
  seed.addEventListener('click', () => openSeed());

  // --- where backups go
  const places = h('div', { id: 'bk-places', class: 'bk-places' }, h('p', { class: 'muted', text: '찾는 중…' }));
  const pickBtn = h('button', { type: 'button', id: 'bk-pick', class: 'ghost-btn small', text: '다른 폴더 고르기…' });
  const placeLine = h('p', { class: 'muted small bk-default' });

  function destinationRow(name, path, sub) {
    const { row, subLine } = placeRow({ name, sub, onClick: true });
    let busy = false;
    let reset = null;
    row.addEventListener('click', async () => {
      if (busy) return;
      busy = true;
      timers.clearTimeout(reset);
      row.classList.remove('done', 'failed');
      row.classList.add(busyClass);
      setCopy(subLine, '백업 중… 잠시만요');
      const made = await makeBackup(path);
      busy = false;
      row.classList.remove(busyClass);
      if (made.ok) {
        row.classList.add('done');
        if (made.sizeText) setCopy(subLine, '✅ 여기에 만들었습니다 — {0}', made.sizeText);
        else setCopy(subLine, '✅ 여기에 만들었습니다');
      } else {
        row.classList.add('failed');
        subLine.removeAttribute('data-desktop-copy');
        subLine.removeAttribute('data-desktop-args');
        subLine.setAttribute('translate', 'no');
        subLine.textContent = `🔴 ${[...made.error].slice(0, 60).join('')}`;
      }
      reset = timers.setTimeout(() => {
        if (busy) return;
        row.classList.remove('done', 'failed');
        subLine.removeAttribute('translate');
        setCopy(subLine, sub);
      }, ROW_RESET_MS);
    });
    return row;
  }

  function drawPlaces(clouds, drives, def) {
    const rows = [];
    for (const f of clouds) rows.push(destinationRow(text(f?.name) || text(f?.path), text(f?.path), '클라우드 — 눌러서 여기에 백업'));
    for (const d of drives) {
      const name = text(d?.name) || text(d?.path);
      if (d?.writable === true) rows.push(destinationRow(name, text(d?.path), '디스크 — 눌러서 여기에 백업'));
      else rows.push(placeRow({ name, sub: '쓰기 불가' }).row);
    }
    replace(places, rows.length ? h('div', { class: 'bk-place-rows' }, rows) : h('p', { class: 'muted', text: '붙어 있는 클라우드나 외장 디스크가 없습니다.' }));
    const label = text(def?.label) || '내 서류함';
    const hint = placeHint(def, clouds.length > 0);
    replace(placeLine, h('span', { copy: ['아무것도 안 고르면 「{0}」에 만듭니다.', label] }), ' ', h('span', { copy: hint }));
  }

  async function loadPlaces() {
    const [cloud, disk] = await Promise.all([settle(call('cloud_folders')), settle(call('external_drives'))]);
    const clouds = cloud.ok && Array.isArray(cloud.value?.folders) ? cloud.value.folders : [];
    const drives = disk.ok && Array.isArray(disk.value?.drives) ? disk.value.drives : [];
    drawPlaces(clouds, drives, cloud.ok ? cloud.value?.default : null);
  }

  pickBtn.addEventListener('click', async () => {
    const folder = await pick({ title: '백업을 둘 폴더를 고르세요', folder: true });
    if (typeof folder === 'string' && folder) await makeBackup(folder);
  });

  // --- the USB lock
  const usbState = h('span', { id: 'bk-usbstate', text: '잠금' });
  const usbBox = h('input', { type: 'checkbox', id: 'bk-usblock' });
  usbBox.checked = true;
  const usbNote = h('p', { id: 'bk-usbnote', class: 'muted small', text: 'USB는 잃어버리기 쉽습니다. 잠가 두면 주운 사람이 열 수 없습니다.' });
  const showUsb = (lock) => {
    usbBox.checked = lock;
    setCopy(usbState, lock ? '잠금' : '안 함');
  };

  async function loadUsb() {
    const read = await settle(call('usb_lock_read'));
    showUsb(!(read.ok && read.value?.lock === false));
  }

  usbBox.addEventListener('change', async () => {
    const wanted = usbBox.checked;
    const before = !wanted;
    if (!wanted) {
      const sure = await askConfirm({
        title: 'USB 백업을 잠그지 않으시겠습니까?',
        lines: ['그 USB 를 주운 사람이 가게 돈을 가져갈 수 있습니다.', '이미 만들어진 잠긴 백업은 그대로 남습니다.'],
        confirm: '잠그지 않기',
        danger: true,
      });
      if (!sure) {
        showUsb(true);
        return;
      }
    }
    usbBox.disabled = true;
    const set = await settle(call('usb_lock_set', { lock: wanted }));
    usbBox.disabled = false;
    if (set.ok) showUsb(set.value?.lock !== false);
    else showUsb(before);
  });

  const table = h(
    'table',
    { class: 'bk-table' },
    h('thead', {}, h('tr', {}, h('th', { text: '어디' }), h('th', { text: '지갑' }), h('th', { text: '잠금' }))),
    h(
      'tbody',
      {},
      h('tr', {}, h('td', { text: '이 컴퓨터' }), h('td', { text: '들어감' }), h('td', { text: '안 함' })),
      h('tr', {}, h('td', { text: 'USB' }), h('td', { text: '들어감' }), h('td', {}, usbState)),
      h('tr', {}, h('td', { text: '클라우드' }), h('td', { text: '들어감' }), h('td', { text: '잠금' })),
    ),
  );

  // --- the backup key
  const keyText = h('code', { id: 'ck-key', class: 'ck-key mono', text: '눌러서 보기' });
  const keyNote = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const showBtn = h('button', { type: 'button', id: 'ck-show', class: 'ghost-btn small', text: '열쇠 보기' });
  const copyBtn = h('button', { type: 'button', id: 'ck-copy', class: 'ghost-btn small', text: '복사', disabled: true });
  let key = '';
  let copyReset = null;

  function hideKey() {
    key = '';
    keyText.removeAttribute('translate');
    setCopy(keyText, '눌러서 보기');
    setCopy(showBtn, '열쇠 보기');
    copyBtn.disabled = true;
  }

  showBtn.addEventListener('click', async () => {
    if (key) {
      hideKey();
      loadPass();
      loadUsb();
      return;
    }
    replace(keyNote);
    keyNote.classList.remove('error');
    const shown = await settle(call('cloud_key_show'));
    if (!shown.ok) {
      keyNote.classList.add('error');
      setCopy(keyNote, '열쇠를 읽지 못했습니다: {0}', shownError(shown.error));
      return;
    }
    key = text(shown.value?.key);
    keyText.removeAttribute('data-desktop-copy');
    keyText.setAttribute('translate', 'no');
    keyText.textContent = key;
    setCopy(showBtn, '다시 감추기');
    copyBtn.disabled = false;
  });

  copyBtn.addEventListener('click', async () => {
    if (!key) return;
    timers.clearTimeout(copyReset);
    if (!(await copyText(key, clipboard))) {
      setCopy(copyBtn, '복사가 안 됩니다');
      return;
    }
    setCopy(copyBtn, '복사했습니다');
    // The key must not wait on the clipboard for whoever pastes next.
    copyReset = timers.setTimeout(() => {
      copyText(' ', clipboard);
      setCopy(copyBtn, '복사');
    }, CLIPBOARD_CLEAR_MS);
  });

  // --- the pass phrase
  const pass = h('input', { type: 'password', id: 'bp-pass', class: 'text-input', autocomplete: 'new-password', attrs: { 'aria-label': '백업 암호' } });
  const pass2 = h('input', { type: 'password', id: 'bp-pass2', class: 'text-input', autocomplete: 'new-password', attrs: { placeholder: '한 번 더', 'aria-label': '한 번 더' } });
  const save = h('button', { type: 'button', id: 'bp-save', class: 'primary-btn small', text: '이 암호로 정하기' });
  const hint = h('p', { class: 'bp-hint muted small', attrs: { 'aria-live': 'polite' } });
  const boxWarn = h('p', { class: 'notice warn', text: '이미 만든 백업은 「예전 암호」로만 열립니다 — 그 파일 안에 박혀 있기 때문입니다.', hidden: true });
  const box = h('div', { id: 'bp-box', class: 'bp-box' }, boxWarn, pass, pass2, hint, save);
  const again = h('button', { type: 'button', id: 'bp-again', class: 'ghost-btn small', text: '암호 바꾸기', hidden: true });
  const passMsg = h('p', { id: 'bp-msg', class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  let passSet = false;

  function passMessage(copy, error = false) {
    passMsg.classList.toggle('error', error);
    if (copy) setCopy(passMsg, ...copy);
    else replace(passMsg);
  }

  function showPassSet(set) {
    passSet = set;
    box.hidden = set;
    again.hidden = !set;
    again.parentElement?.toggleAttribute('hidden', !set);
  }

  async function loadPass() {
    const state = await settle(call('backup_pass_state'));
    if (!state.ok) return;
    showPassSet(state.value?.set === true);
    boxWarn.hidden = true;
    if (passSet) passMessage(['암호가 정해져 있습니다. 새 백업부터 이 암호로 열립니다.']);
    else passMessage(null);
  }

  const onTyping = () => {
    const shown = passHint(pass.value, pass2.value);
    if (shown) setCopy(hint, ...shown);
    else replace(hint);
  };
  pass.addEventListener('input', onTyping);
  pass2.addEventListener('input', onTyping);

  again.addEventListener('click', () => {
    box.hidden = false;
    boxWarn.hidden = false;
    again.hidden = true;
    again.parentElement?.setAttribute('hidden', '');
    pass.focus();
  });

  let saving = false;
  save.addEventListener('click', async () => {
    if (saving) return;
    if (pass.value !== pass2.value) {
      passMessage(['두 번 넣은 암호가 다릅니다. 다시 해 주세요.'], true);
      return;
    }
    saving = true;
    save.disabled = true;
    try {
      let walletPass = null;
      if (passSet) {
        walletPass = await promptPassword({ title: '지갑 암호', note: '이미 정해진 백업 암호를 바꾸려 합니다. 본인이 맞는지 지갑 암호로 확인합니다.' });
        if (walletPass === null) return;
      }
      const done = await settle(call('backup_pass_set', { pass: pass.value, walletPass }));
      if (!done.ok) {
        passMessage([shownError(done.error)], true);
        return;
      }
      pass.value = '';
      pass2.value = '';
      replace(hint);
      boxWarn.hidden = true;
      showPassSet(true);
      passMessage(['새 백업부터 이 암호로 열립니다. 이미 만든 백업은 예전 암호로 열립니다.']);
    } finally {
      saving = false;
      save.disabled = false;
    }
  });

  // --- the automatic backup
  async function runAuto() {
    const madeBefore = backupsMade;
    const ran = await settle(background(() => call('backup_auto', { nowUnix: now() })));
    if (backupsMade !== madeBefore) return;
    if (!ran.ok) {
      setCopy(note, AUTO_FAILED);
      return;
    }
    const fresh = autoRemark(ran.value);
    // Only a run that has something to say is news after a proven backup: one
    // that was skipped, or went well, leaves the run's stored failure older.
    const news = fresh !== '';
    const changed = fresh !== remark || (newerThanAuto && news);
    if (news) newerThanAuto = false;
    remark = fresh;
    if (remark) {
      note.removeAttribute('data-desktop-copy');
      note.textContent = remark;
    } else if (changed) replace(note);
    if (changed || remark) await loadSurvey();
  }

  let autoTimer = null;
  function startAuto() {
    if (autoTimer) return;
    runAuto();
    autoTimer = timers.setInterval(runAuto, AUTO_EVERY_MS);
  }

  const groups = [
    h(
      'div',
      { class: 'setting-group', dataset: { group: 'backup-make' } },
      h('h3', { class: 'setting-title', text: '백업에 들어가는 것' }),
      list,
      h('div', { class: 'setting-actions' }, go, seed),
      note,
      result,
    ),
    h(
      'div',
      { class: 'setting-group', dataset: { group: 'backup-places' } },
      h('h3', { class: 'setting-title', text: '백업 둘 곳' }),
      places,
      h('div', { class: 'setting-actions' }, pickBtn),
      placeLine,
      table,
      h('p', { class: 'muted small', text: '자동 백업의 로컬 사본에는 추가 암호화가 없습니다. 컴퓨터 계정과 디스크 잠금을 사용하세요. 직접 만든 백업 파일은 암호화합니다.' }),
      h('p', { class: 'notice warn', text: '클라우드 사본은 한 번 더 잠급니다. 열려면 백업 암호나 백업 열쇠가 필요합니다 — 지갑의 복구 단어와는 다릅니다.' }),
      h('label', { class: 'check-row' }, usbBox, h('span', { text: 'USB 백업도 잠그기' })),
      usbNote,
    ),
    h(
      'div',
      { class: 'setting-group', dataset: { group: 'backup-key' } },
      h('h3', { class: 'setting-title', text: '이 자물쇠의 열쇠' }),
      h('p', { class: 'muted', text: '잠긴 백업은 이 열쇠로 열립니다. 종이에 적어 컴퓨터와 떨어진 곳에 두세요.' }),
      keyText,
      h('div', { class: 'setting-actions' }, showBtn, copyBtn),
      keyNote,
    ),
    h(
      'div',
      { class: 'setting-group', dataset: { group: 'backup-pass' } },
      h('h3', { class: 'setting-title', text: '외우는 암호로도 열기' }),
      h('p', { class: 'muted', text: '열쇠를 잃어도 이 암호를 알면 다른 컴퓨터에서 백업을 열 수 있습니다. 10글자 이상으로 정해 주세요.' }),
      box,
      h('div', { class: 'setting-actions' }, again),
      passMsg,
    ),
  ];

  // Loaded once with the window; the survey and the pass card again each time
  // the page opens, and the survey whenever the node comes up or goes away
  // (the wallet file is the node's, and may be out of reach meanwhile).
  const atStart = () => Promise.all([loadSurvey(), loadPlaces(), loadUsb(), loadPass()]);
  const onOpen = () => Promise.all([loadSurvey(), loadPass()]);
  let nodeUp = null;
  const followNode = (nodeWatch) =>
    nodeWatch?.subscribe?.((reading) => {
      const up = reading?.ok === true;
      if (nodeUp !== null && up !== nodeUp) loadSurvey();
      nodeUp = up;
    });
  return { groups, atStart, onOpen, followNode, startAuto, runAuto, makeBackup, hideKey };
}
