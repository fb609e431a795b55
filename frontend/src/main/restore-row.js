// The pane "백업과 복구", lower half: finding backups, surveying and restoring
// one, the recovery card and the plan for a lost phone. Restoring never
// deletes what it replaces; the page says where the kept files are so the
// owner does not clean them up before checking.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatBytes } from '../shared/format.js';
import { settle } from '../shared/states.js';
import { askConfirm, promptPassword, showMessage } from './dialog.js';

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);

// What a file is by its name: a wallet file, a full shop backup, or nothing
// the dropped-file dialog takes.
export function fileKind(path) {
  const name = (String(path ?? '').split(/[\\/]/).pop() ?? '').toLowerCase();
  if (name.endsWith('.swwallet')) return 'wallet';
  if (name.endsWith('.ztlock') || name.endsWith('.잠김')) return 'full';
  return null;
}


// A restore is complete only when the program says so and every item went.
export function restoreOutcome(answer) {
  const done = list(answer?.done);
  const failed = list(answer?.failed);
  if (answer?.ok === true && answer?.status === 'complete' && done.length > 0 && failed.length === 0) return 'complete';
  return done.length > 0 ? 'partial' : 'none';
}

const HEADINGS = { complete: '되돌리기를 완료했습니다', partial: '일부만 되돌렸습니다', none: '되돌리기를 완료하지 못했습니다' };

export function drawRestore(answer) {
  const outcome = restoreOutcome(answer);
  const done = list(answer?.done);
  const failed = list(answer?.failed);
  const kept = [...done, ...failed].map((item) => text(item?.previous)).filter(Boolean);
  const changed = outcome !== 'complete' && failed.some((item) => item?.changed === true);
  return h(
    'div',
    { class: ['card', 'rs-outcome', outcome], dataset: { outcome } },
    h('h4', { class: 'card-title', text: HEADINGS[outcome] }),
    done.map((item) => h('p', { class: 'rs-done' }, h('span', { text: text(item?.what) }), ' ', h('span', { class: 'muted', text: text(item?.note) || '완료' }))),
    failed.map((item) => h('p', { class: 'notice warn rs-failed' }, h('span', { text: text(item?.what) }), ' — ', h('span', { text: text(item?.why) }))),
    kept.length
      ? [h('p', { class: 'rs-kept-note', text: '보존한 이전 파일을 확인하기 전에는 지우지 마세요.' }), h('ul', { class: 'rs-kept' }, kept.map((p) => h('li', {}, raw('span', p, 'mono'))))]
      : null,
    changed ? h('p', { class: 'notice warn', text: '일부 파일이 바뀌었습니다. 보존한 이전 파일을 확인하기 전에는 노드를 켜지 마세요.' }) : null,
    text(answer?.cleanup_warning) ? h('p', { class: 'notice warn', text: answer.cleanup_warning }) : null,
    text(answer?.note) ? h('p', { class: 'muted', text: answer.note }) : null,
  );
}

export function todayYmd(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

const DIALOGS = { askConfirm, promptPassword, showMessage };

// `pick({title, folder, filters})` opens the shell's file or folder picker;
// `openDrop(paths)` hands a picked backup file to the dropped-file dialog.
export function restoreRow({ call, pick = async () => null, openDrop = () => {}, openWords = () => {}, dialogs = DIALOGS, today = todayYmd }) {
  const found = h('div', { id: 'rs-found', class: 'rs-found', attrs: { 'aria-live': 'polite' } });
  const result = h('div', { id: 'rs-result', class: 'rs-result', attrs: { 'aria-live': 'polite' } });
  const button = (id, label, onClick, cls = 'ghost-btn') => h('button', { type: 'button', id, class: cls, text: label, on: { click: onClick } });

  // --- survey and restore
  async function survey(path, { folder = false } = {}) {
    let chosen = typeof path === 'string' ? path : '';
    if (!chosen) {
      const picked = folder
        ? await pick({ title: '되돌릴 백업 폴더를 고르세요', folder: true })
        : await pick({
            title: '되돌릴 백업을 고르세요',
            filters: [
              { name: '세이블윅 백업', extensions: ['ztlock', 'zip', '잠김'] },
              { name: '모든 파일', extensions: ['*'] },
            ],
          });
      if (typeof picked !== 'string' || !picked) return;
      chosen = picked;
      if (!folder && fileKind(chosen)) {
        replace(result);
        openDrop([chosen]);
        return;
      }
    }
    replace(result, h('p', { class: 'muted', text: '읽는 중…' }));
    let pass = null;
    let answer = await settle(call('restore_survey', { folder: chosen, pass: null }));
    if (!answer.ok && shownError(answer.error).includes('다른 컴퓨터')) {
      pass = await dialogs.promptPassword({ title: '백업 암호', note: '이 백업은 다른 컴퓨터에서 만든 것입니다. 그때 정하신 암호를 넣어 주세요.' });
      if (pass === null) {
        replace(result);
        return;
      }
      answer = await settle(call('restore_survey', { folder: chosen, pass }));
    }
    if (!answer.ok) {
      replace(result, h('p', { class: 'notice warn', text: shownError(answer.error) }));
      return;
    }
    const s = answer.value ?? {};
    if (s.empty === true) {
      replace(result, h('p', { class: 'notice warn', text: text(s.note) }));
      return;
    }
    const items = list(s.items);
    const apply = h('button', { type: 'button', class: 'primary-btn', text: '이대로 되돌리기' });
    const card = h(
      'div',
      { class: 'card rs-survey' },
      h('h4', { class: 'card-title', copy: ['{0} 백업', text(s.day)] }),
      h(
        'ul',
        { class: 'rs-items' },
        items.map((item) => h('li', {}, h('b', {}, h('span', { text: text(item?.what) }), ' ', raw('span', text(item?.detail), '')), h('p', { class: 'muted small', text: text(item?.why) }))),
      ),
      text(s.note) ? h('p', { class: 'muted', text: s.note }) : null,
      h('div', { class: 'setting-actions' }, apply),
    );
    replace(result, card);
    apply.addEventListener('click', async () => {
      if (apply.disabled) return;
      const sure = await dialogs.askConfirm({ title: '되돌릴까요?', lines: ['지금 있는 것은 옆에 따로 남겨 둡니다.', '지갑을 되돌리려면 노드가 꺼져 있어야 합니다.'], confirm: '되돌립니다' });
      if (!sure) return;
      apply.disabled = true;
      const keys = items.map((item) => item?.key).filter((k) => typeof k === 'string');
      const done = await settle(call('restore_apply', { folder: chosen.trim(), keys, pass }));
      // The pass phrase is kept only for this one restore.
      pass = null;
      apply.disabled = false;
      if (!done.ok) {
        card.append(h('p', { class: 'notice warn', text: shownError(done.error) }));
        return;
      }
      replace(result, drawRestore(done.value));
    });
  }

  // --- found backups
  async function find() {
    replace(found, h('p', { class: 'muted', text: '찾는 중…' }));
    const answer = await settle(call('backup_folders'));
    if (!answer.ok) {
      replace(found, h('p', { class: 'notice warn', text: shownError(answer.error) }));
      return;
    }
    const items = list(answer.value?.items);
    const rejected = list(answer.value?.rejected);
    if (!items.length) {
      replace(found, h('p', { class: 'muted', text: '찾은 백업이 없습니다. 「백업에서 되돌리기」로 직접 고르세요.' }), rejected.length ? rejectedLine(rejected.length) : null);
      return;
    }
    replace(
      found,
      h(
        'div',
        { class: 'card rs-found-card' },
        h('h4', { class: 'card-title', copy: ['찾은 세이블윅 백업 {0}개', items.length] }),
        h('p', { class: 'muted small', text: '최근 것이 위에 있습니다. 같은 백업이 여러 곳에 있으면 한 번만 보입니다.' }),
        h('ul', { class: 'rs-found-rows' }, items.map(foundRow)),
        rejected.length ? rejectedLine(rejected.length) : null,
      ),
    );
  }

  const rejectedLine = (n) => h('p', { class: 'notice warn', copy: ['확인되지 않아 목록에서 뺀 파일 {0}개 — 손상됐거나 끝까지 저장되지 않은 백업입니다.', n] });

  function foundRow(item) {
    const marks = [];
    if (item?.scheme === 'zultoraven') marks.push('옛 이름');
    if (item?.previous === true) marks.push('이전 판');
    if (item?.verification !== 'complete') marks.push('완료 기록 없음');
    const place = text(item?.place);
    return h(
      'li',
      { class: 'rs-found-row' },
      h(
        'div',
        { class: 'rs-found-what' },
        h('b', {}, raw('span', text(item?.day), ''), ' · ', h('span', { text: place })),
        h('span', {}, h('span', { text: '세이블윅 백업' }), ' ', Number(item?.size) > 0 ? raw('span', formatBytes(item.size), '') : h('span', { text: '폴더' })),
        marks.length ? h('span', { class: 'muted small' }, marks.map((m, i) => [i ? ' · ' : '', h('span', { text: m })])) : null,
      ),
      h('button', { type: 'button', class: 'ghost-btn small', text: '이 백업 열기', on: { click: () => survey(text(item?.path), { folder: item?.kind === 'folder' }) } }),
    );
  }

  // --- recovery card
  async function card() {
    const answer = await settle(call('recovery_card'));
    if (!answer.ok) {
      replace(result, h('p', { class: 'notice warn', text: shownError(answer.error) }));
      return;
    }
    const c = answer.value ?? {};
    const printNote = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
    const print = h('button', { type: 'button', class: 'primary-btn small', text: '인쇄할 파일 만들기' });
    print.addEventListener('click', async () => {
      if (print.disabled) return;
      print.disabled = true;
      printNote.classList.remove('error');
      setCopy(printNote, '만드는 중…');
      const made = await settle(call('recovery_card_print', { nowYmd: today() }));
      print.disabled = false;
      if (made.ok) replace(printNote, h('span', { text: text(made.value?.say) }), ' (', raw('span', text(made.value?.path), 'mono'), ')');
      else {
        printNote.classList.add('error');
        replace(printNote, shownError(made.error));
      }
    });
    const warnings = list(c.warnings).filter((w) => typeof w === 'string');
    replace(
      result,
      h(
        'div',
        { class: 'card rs-card' },
        h('h4', { class: 'card-title', text: '복구 카드 — 인쇄해서 서랍에' }),
        h(
          'dl',
          { class: 'facts' },
          h('div', { class: 'fact' }, h('dt', { text: '노드' }), h('dd', {}, text(c.node?.name) ? raw('span', c.node.name, '') : h('span', { text: '(이름 없음)' }), ' ', raw('span', text(c.node?.id), 'mono muted'))),
          h('div', { class: 'fact' }, h('dt', { text: '가게' }), h('dd', {}, raw('span', text(c.shop_name) || '-', ''))),
          h('div', { class: 'fact' }, h('dt', { text: '백업 위치' }), h('dd', {}, raw('span', text(c.backup_folder), 'mono'))),
        ),
        h('ol', { class: 'rs-steps' }, list(c.steps).map((s) => h('li', { text: text(s) }))),
        warnings.length ? h('div', { class: 'notice warn' }, warnings.map((w) => h('p', { text: w }))) : null,
        h('div', { class: 'setting-actions' }, print),
        printNote,
      ),
    );
  }

  // --- lost phone
  async function lost() {
    const answer = await settle(call('phone_lost_plan'));
    if (!answer.ok) return;
    const p = answer.value ?? {};
    const out = h('div', { class: 'rs-logout', attrs: { 'aria-live': 'polite' } });
    const logout = h('button', { type: 'button', class: 'danger-btn small', text: '모든 폰 로그아웃 — 직원 폰도 끊깁니다' });
    logout.addEventListener('click', async () => {
      if (logout.disabled) return;
      const sure = await dialogs.askConfirm({ title: '모든 폰을 끊을까요?', text: '직원 폰도 같이 끊깁니다. 새 QR을 다시 찍어야 합니다.', confirm: '끊습니다', danger: true });
      if (!sure) return;
      logout.disabled = true;
      const done = await settle(call('logout_all_phones'));
      logout.disabled = false;
      if (done.ok) replace(out, h('p', { class: 'notice', text: text(done.value?.message) }), text(done.value?.next) ? h('p', { class: 'muted small', text: done.value.next }) : null);
      else replace(out, h('p', { class: 'notice warn', text: shownError(done.error) }));
    });
    const notNeeded = list(p.not_needed).filter((s) => typeof s === 'string');
    replace(
      result,
      h(
        'div',
        { class: 'card rs-lost' },
        h('h4', { class: 'card-title', text: text(p.calm) }),
        text(p.risk) ? h('p', { class: 'notice warn', text: p.risk }) : null,
        h('ol', { class: 'rs-steps' }, list(p.steps).map((s) => h('li', {}, h('span', { text: text(s?.do) }), text(s?.why) ? [' — ', h('span', { class: 'muted', text: s.why })] : null))),
        notNeeded.length ? h('p', { class: 'muted small' }, notNeeded.map((s, i) => [i ? ' ' : '', h('span', { text: s })])) : null,
        h('div', { class: 'setting-actions' }, logout),
        out,
      ),
    );
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'restore' } },
    h('h3', { class: 'setting-title', text: '되돌리기' }),
    h('p', { class: 'muted', text: '백업에서 고른 것만 되돌립니다. 지금 있는 파일은 지우지 않고 옆에 따로 남겨 둡니다.' }),
    h(
      'div',
      { class: 'setting-actions rs-row' },
      button('rs-find', '백업 찾기', () => find(), 'primary-btn'),
      button('rs-pick', '백업에서 되돌리기', () => survey('')),
      button('rs-folder', '폴더에서 되돌리기', () => survey('', { folder: true })),
      button('rs-words', '복구 단어로 되살리기', () => openWords()),
      button('rs-card', '복구 카드 인쇄', () => card()),
      button('rs-lost', '폰을 잃어버렸어요', () => lost()),
    ),
    found,
    result,
  );
  return { group, find, survey, card, lost };
}
