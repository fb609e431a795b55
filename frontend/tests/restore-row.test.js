import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawRestore, fileKind, restoreOutcome, restoreRow } from '../src/main/restore-row.js';

const flush = async () => {
  for (let i = 0; i < 12; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const q = (sel) => document.querySelector(sel);
const calls = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd);

afterEach(() => {
  document.body.innerHTML = '';
});

const SURVEY = {
  empty: false,
  note: '지갑은 노드가 꺼져 있어야 되돌립니다.',
  day: '2026-12-19',
  items: [
    { key: 'wallet', what: '지갑', detail: '512 KB', why: '잔액과 자산의 열쇠입니다' },
    { key: 'shop', what: '가게 설정', detail: 'shop.json', why: '이름과 메뉴' },
  ],
};

function program(overrides = {}) {
  const answers = { restore_survey: SURVEY, restore_apply: { ok: true, status: 'complete', done: [{ what: '지갑', note: '', previous: '/d/.wallet.dat.before' }], failed: [] }, ...overrides };
  return vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    if (typeof a === 'function') return a(args);
    if (a instanceof Error) throw a.message;
    return a;
  });
}

function mount(call, more = {}) {
  const view = restoreRow({ call, ...more });
  document.body.append(view.group);
  return view;
}

describe('file kinds', () => {
  it.each([
    ['/u/지갑.SWWALLET', 'wallet'],
    ['/u/Sablewick-계산대.zip.ZTLOCK', 'full'],
    ['C:\\u\\가게.잠김', 'full'],
    ['/u/Sablewick.zip', null],
    ['/u/a.ztlock/', null],
  ])('%s is %s', (path, kind) => {
    expect(fileKind(path)).toBe(kind);
  });
});

describe('the restore outcome', () => {
  it.each([
    ['complete', { ok: true, status: 'complete', done: [{ what: '지갑' }], failed: [] }, 'complete', '되돌리기를 완료했습니다'],
    ['ok with nothing done', { ok: true, status: 'complete', done: [], failed: [] }, 'none', '되돌리기를 완료하지 못했습니다'],
    ['a failure beside a success', { ok: false, status: 'partial', done: [{ what: '지갑' }], failed: [{ what: '주문', why: '읽지 못했습니다' }] }, 'partial', '일부만 되돌렸습니다'],
    ['ok but not complete', { ok: true, status: 'partial', done: [{ what: '지갑' }], failed: [] }, 'partial', '일부만 되돌렸습니다'],
  ])('%s', (_, answer, outcome, heading) => {
    expect(restoreOutcome(answer)).toBe(outcome);
    expect(drawRestore(answer).querySelector('.card-title').textContent).toBe(heading);
  });

  it('lists kept files, warns about changed files only when incomplete, and ends with the note', () => {
    const card = drawRestore({
      ok: false,
      status: 'partial',
      done: [{ what: '지갑', note: '', previous: '/d/.wallet.dat.before-1' }],
      failed: [{ what: '가게 설정', why: '디스크가 가득 찼습니다', changed: true, previous: '/d/.shop.json.before-1' }],
      cleanup_warning: '임시 폴더를 지우지 못했습니다.',
      note: '앱을 다시 켜 주세요.',
    });
    const text = card.textContent;
    expect(text).toContain('지갑 완료');
    expect(card.querySelector('.rs-failed').textContent).toBe('가게 설정 — 디스크가 가득 찼습니다');
    expect(text).toContain('보존한 이전 파일을 확인하기 전에는 지우지 마세요.');
    expect([...card.querySelectorAll('.rs-kept li')].map((li) => li.textContent)).toEqual(['/d/.wallet.dat.before-1', '/d/.shop.json.before-1']);
    expect(text).toContain('일부 파일이 바뀌었습니다. 보존한 이전 파일을 확인하기 전에는 노드를 켜지 마세요.');
    expect(text).toContain('임시 폴더를 지우지 못했습니다.');
    expect(card.lastChild.textContent).toBe('앱을 다시 켜 주세요.');
  });
});

describe('surveying and restoring a picked backup', () => {
  const promptFor = async (value) => {
    await flush();
    const modal = q('.modal');
    expect(modal.textContent).toContain('이 백업은 다른 컴퓨터에서 만든 것입니다. 그때 정하신 암호를 넣어 주세요.');
    if (value === null) modal.querySelector('.ghost-btn').click();
    else {
      modal.querySelector('input').value = value;
      modal.querySelector('.primary-btn').click();
    }
    await flush();
  };

  it('asks once for the backup pass phrase of another computer, surveys again, and restores with it', async () => {
    let surveys = 0;
    const call = program({
      restore_survey: ({ pass }) => {
        surveys++;
        if (pass === null) throw '이 백업은 다른 컴퓨터의 열쇠로 잠겨 있습니다.';
        return SURVEY;
      },
    });
    const view = mount(call);
    view.survey(' /media/o/STICK/Sablewick-Backup/Sablewick.zip.ztlock ');
    await promptFor('그때정한암호입니다');
    expect(surveys).toBe(2);
    expect(calls(call, 'restore_survey').map(([, a]) => a.pass)).toEqual([null, '그때정한암호입니다']);
    expect(q('#rs-result .card-title').textContent).toBe('2026-12-19 백업');
    q('#rs-result .primary-btn').click();
    await flush();
    const confirm = q('.modal').textContent;
    expect(confirm).toContain('되돌릴까요?');
    expect(confirm).toContain('지금 있는 것은 옆에 따로 남겨 둡니다.');
    expect(confirm).toContain('지갑을 되돌리려면 노드가 꺼져 있어야 합니다.');
    q('.modal .primary-btn').click();
    await flush();
    expect(calls(call, 'restore_apply')).toEqual([
      ['restore_apply', { folder: '/media/o/STICK/Sablewick-Backup/Sablewick.zip.ztlock', keys: ['wallet', 'shop'], pass: '그때정한암호입니다' }],
    ]);
    expect(q('#rs-result .card-title').textContent).toBe('되돌리기를 완료했습니다');
  });

  it('calls nothing more when the pass phrase prompt is cancelled', async () => {
    const call = program({ restore_survey: new Error('다른 컴퓨터에서 만든 백업입니다.') });
    const view = mount(call);
    view.survey('/u/b.zip.ztlock');
    await promptFor(null);
    expect(calls(call, 'restore_survey').length).toBe(1);
    expect(q('.modal')).toBe(null);
  });

  it('shows other survey failures and empty backups in a warning box', async () => {
    const view = mount(program({ restore_survey: new Error('백업 파일이 손상됐습니다.') }));
    await view.survey('/u/b.zip');
    expect(q('#rs-result .notice.warn').textContent).toBe('백업 파일이 손상됐습니다.');
    expect(q('.modal')).toBe(null);
    document.body.innerHTML = '';
    const empty = mount(program({ restore_survey: { empty: true, note: '되돌릴 것이 없습니다.', items: [] } }));
    await empty.survey('/u/c.zip');
    expect(q('#rs-result .notice.warn').textContent).toBe('되돌릴 것이 없습니다.');
  });

  it('hands a picked locked file to the dropped-file dialog and surveys a picked plain zip', async () => {
    const openDrop = vi.fn();
    const picks = ['/u/가게.잠김', '/u/Sablewick.zip'];
    const pick = vi.fn(async () => picks.shift());
    const call = program();
    mount(call, { pick, openDrop });
    q('#rs-pick').click();
    await flush();
    expect(pick.mock.calls[0][0]).toEqual({
      title: '되돌릴 백업을 고르세요',
      filters: [
        { name: '세이블윅 백업', extensions: ['ztlock', 'zip', '잠김'] },
        { name: '모든 파일', extensions: ['*'] },
      ],
    });
    expect(openDrop).toHaveBeenCalledWith(['/u/가게.잠김']);
    expect(calls(call, 'restore_survey')).toEqual([]);
    q('#rs-pick').click();
    await flush();
    expect(calls(call, 'restore_survey')).toEqual([['restore_survey', { folder: '/u/Sablewick.zip', pass: null }]]);
    q('#rs-folder').click();
    await flush();
    expect(pick.mock.calls[2][0]).toEqual({ title: '되돌릴 백업 폴더를 고르세요', folder: true });
  });
});

describe('found backups', () => {
  it('lists them in order with their marks, opens one as a folder or a file, and counts the rejects', async () => {
    const call = program({
      backup_folders: {
        items: [
          { day: '2026-12-19', place: '이 컴퓨터', scheme: 'sablewick', previous: false, verification: 'complete', size: 0, kind: 'folder', path: '/d/backups/Sablewick-00ff' },
          { day: '2026-12-01', place: '바탕화면', scheme: 'zultoraven', previous: true, verification: 'legacy', size: 2_097_152, kind: 'file', path: '/h/Desktop/old.zip.ztlock' },
        ],
        rejected: [{ path: '/x', place: 'USB', why: '손상' }],
      },
    });
    mount(call);
    q('#rs-find').click();
    await flush();
    const card = q('#rs-found');
    expect(card.querySelector('.card-title').textContent).toBe('찾은 세이블윅 백업 2개');
    const rows = [...card.querySelectorAll('.rs-found-what')].map((r) => r.textContent);
    expect(rows).toEqual(['2026-12-19 · 이 컴퓨터세이블윅 백업 폴더', '2026-12-01 · 바탕화면세이블윅 백업 2 MB옛 이름 · 이전 판 · 완료 기록 없음']);
    expect(card.textContent).toContain('확인되지 않아 목록에서 뺀 파일 1개 — 손상됐거나 끝까지 저장되지 않은 백업입니다.');
    card.querySelectorAll('.rs-found-row button')[0].click();
    await flush();
    expect(calls(call, 'restore_survey')[0][1]).toEqual({ folder: '/d/backups/Sablewick-00ff', pass: null });
  });

  it('says when nothing was found', async () => {
    mount(program({ backup_folders: { items: [], rejected: [] } }));
    q('#rs-find').click();
    await flush();
    expect(q('#rs-found').textContent).toBe('찾은 백업이 없습니다. 「백업에서 되돌리기」로 직접 고르세요.');
  });
});

describe('the recovery card and the lost phone', () => {
  it('fills the card and prints it with today\'s local date', async () => {
    const call = program({
      recovery_card: { node: { name: '', id: 'n-1234' }, shop_name: '', backup_folder: '/h/Documents/Sablewick-Backup', steps: ['새 컴퓨터에 설치', '백업 파일 놓기'], warnings: ['열쇠를 따로 두세요'] },
      recovery_card_print: { say: '바탕화면에 만들었습니다', path: '/h/Desktop/복구카드.html' },
    });
    mount(call, { today: () => '2026-12-20' });
    q('#rs-card').click();
    await flush();
    const card = q('#rs-result');
    expect(card.querySelector('.card-title').textContent).toBe('복구 카드 — 인쇄해서 서랍에');
    expect(card.textContent).toContain('(이름 없음)');
    expect(card.textContent).toContain('가게-');
    card.querySelector('.primary-btn').click();
    await flush();
    expect(calls(call, 'recovery_card_print')).toEqual([['recovery_card_print', { nowYmd: '2026-12-20' }]]);
    expect(card.querySelector('.setting-note').textContent).toBe('바탕화면에 만들었습니다 (/h/Desktop/복구카드.html)');
  });

  it('logs every phone out only after the confirmation, and a failing plan shows nothing', async () => {
    const call = program({
      phone_lost_plan: { calm: '침착하세요', risk: '직원 폰으로 환불이 될 수 있습니다', steps: [{ do: '모두 끊기', why: '옛 주소를 막습니다' }], not_needed: ['지갑은 안전합니다.'] },
      logout_all_phones: { message: '모든 폰이 끊겼습니다. 잃어버린 폰의 주소는 이제 열리지 않습니다.', next: '새 QR을 찍어 주세요.' },
    });
    mount(call);
    q('#rs-lost').click();
    await flush();
    expect(q('#rs-result .card-title').textContent).toBe('침착하세요');
    expect(q('#rs-result .rs-steps').textContent).toBe('모두 끊기 — 옛 주소를 막습니다');
    q('#rs-result .danger-btn').click();
    await flush();
    expect(q('.modal').textContent).toContain('모든 폰을 끊을까요?');
    q('.modal .ghost-btn').click();
    await flush();
    expect(calls(call, 'logout_all_phones')).toEqual([]);
    q('#rs-result .danger-btn').click();
    await flush();
    q('.modal .danger-btn').click();
    await flush();
    expect(q('.rs-logout').textContent).toBe('모든 폰이 끊겼습니다. 잃어버린 폰의 주소는 이제 열리지 않습니다.새 QR을 찍어 주세요.');
    document.body.innerHTML = '';
    mount(program({ phone_lost_plan: new Error('x') }));
    q('#rs-lost').click();
    await flush();
    expect(q('#rs-result').textContent).toBe('');
  });
});
