import { afterEach, describe, expect, it, vi } from 'vitest';
import { AUTO_EVERY_MS, autoRemark, backupPane, passHint, placeHint, provesBackup } from '../src/main/backup-pane.js';

const flush = async () => {
  for (let i = 0; i < 12; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const WALLET = { name: 'wallet.dat', size: 524288, what: '지갑' };
const GOOD = {
  name: 'Sablewick-계산대.zip.ztlock',
  size_text: '0.5 MB',
  pretty: '내 서류함/Sablewick-Backup/Sablewick-계산대.zip.ztlock',
  warning: '',
  wallet_included: true,
  locked: true,
  verified: true,
  inside: [WALLET, { name: 'shop.json', size: 120, what: '가게 설정' }],
};
const UNPROVEN = '지갑이 포함된 백업을 확인하지 못했습니다. 노드 연결을 확인한 뒤 다시 백업하세요.';

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('which backup answers prove a backup', () => {
  it.each([
    ['locked, verified, with a wallet', GOOD, true],
    ['not locked', { ...GOOD, locked: false }, false],
    ['not verified', { ...GOOD, verified: false }, false],
    ['wallet left out', { ...GOOD, wallet_included: false }, false],
    ['no wallet.dat inside', { ...GOOD, inside: [{ name: 'shop.json', size: 120 }] }, false],
    ['an empty wallet.dat', { ...GOOD, inside: [{ ...WALLET, size: 0 }] }, false],
    ['true as text', { ...GOOD, locked: 'true' }, false],
    ['no answer', null, false],
  ])('%s', (_, answer, proven) => {
    expect(provesBackup(answer)).toBe(proven);
  });
});

describe('small words of the pane', () => {
  it.each([
    [{ via: 'OneDrive 회사' }, false, '이 폴더는 {0}와 같이 갑니다.', '회사 원드라이브'],
    [{ via: 'iCloud Drive' }, true, '이 폴더는 {0}와 같이 갑니다.', '아이클라우드'],
    [{ via: 'pCloud' }, false, '이 폴더는 {0}와 같이 갑니다.', 'pCloud'],
    [{ via: null }, true, '붙어 있는 클라우드에도 매일 자동으로 한 벌을 남깁니다.', undefined],
    [null, false, '원드라이브·구글드라이브를 켜 두면 거기도 자동으로 남깁니다.', undefined],
  ])('the default place %j with clouds %s', (def, clouds, sentence, value) => {
    expect(placeHint(def, clouds)).toEqual(value === undefined ? [sentence] : [sentence, value]);
  });

  it.each([
    ['1234567', '', ['암호가 짧습니다. {0}글자 더 필요합니다.', 3]],
    ['가나다라마바사아자차', '가나다라마바사아자카', ['🔴 두 번 넣은 암호가 다릅니다.']],
    ['가나다라마바사아자차', '가나다라마바사아자차', ['✅ 두 암호가 같습니다.']],
    ['0123456789', '', null],
  ])('the pass hint for %j / %j', (first, second, hint) => {
    expect(passHint(first, second)).toEqual(hint);
  });

  it('joins the automatic error and warning with a blank and drops empty ones', () => {
    expect(autoRemark({ error: '드라이브가 가득 찼습니다.', warning: '클라우드가 꺼져 있습니다.' })).toBe('드라이브가 가득 찼습니다. 클라우드가 꺼져 있습니다.');
    expect(autoRemark({ error: null, warning: '  ' })).toBe('');
  });
});

function program(overrides = {}) {
  const answers = {
    node_identity: { id: 'a1b2', name: '계산대' },
    backup_zip: GOOD,
    backup_survey: { items: [{ name: 'wallet.dat', exists: true, size: 2048, why: '돈의 열쇠' }, { name: 'orders.json', exists: false, size: 0, why: '주문' }], automatic: { error: null, warning: '' } },
    cloud_folders: { folders: [{ name: 'Dropbox', path: '/home/o/Dropbox' }], default: { label: '내 서류함', via: null } },
    external_drives: { drives: [{ name: 'STICK', path: '/media/o/STICK', writable: true }, { name: '', path: '/media/o/RO', writable: false }] },
    usb_lock_read: { lock: true },
    usb_lock_set: { lock: false },
    backup_pass_state: { set: false },
    backup_pass_set: { set: true },
    backup_auto: { error: null, warning: null },
    cloud_key_show: { key: 'K'.repeat(52) },
    ...overrides,
  };
  return vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    if (typeof a === 'function') return a(args);
    if (a instanceof Error) throw a.message;
    return a;
  });
}

function mount(call, more = {}) {
  const view = backupPane({ call, ...more });
  document.body.append(...view.groups);
  return view;
}

const q = (sel) => document.querySelector(sel);
const calls = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd);

describe('making a backup', () => {
  it('asks for the node name, passes it with the default place, and shows the proven backup', async () => {
    const call = program();
    const react = vi.fn();
    mount(call, { react });
    q('#bk-go').click();
    await flush();
    expect(calls(call, 'backup_zip')).toEqual([['backup_zip', { destFolder: '', label: '계산대', includeWallet: true }]]);
    expect(react).toHaveBeenCalledWith('backup_done');
    const result = q('#bk-result').textContent;
    expect(result).toContain('지갑을 포함한 백업을 검증하고 잠갔습니다');
    expect(result).toContain('내 서류함/Sablewick-Backup/Sablewick-계산대.zip.ztlock 에 있습니다.');
    expect(result).toContain('아래 파일을 담았습니다. 백업 파일과 백업 암호 또는 백업 열쇠를 별도로 보관하세요.');
    expect(q('#bk-note').textContent).toBe('');
  });

  it.each([
    ['not locked', { ...GOOD, locked: false }],
    ['without wallet.dat', { ...GOOD, inside: [{ name: 'shop.json', size: 9 }] }],
    ['with an empty wallet.dat', { ...GOOD, inside: [{ ...WALLET, size: 0 }] }],
  ])('reports an answer %s as a failed backup and raises no reaction', async (_, answer) => {
    const call = program({ backup_zip: answer });
    const react = vi.fn();
    mount(call, { react });
    q('#bk-go').click();
    await flush();
    expect(q('#bk-result .notice.warn').textContent).toBe(UNPROVEN);
    expect(react).not.toHaveBeenCalled();
  });

  it('goes on with an empty name when the node identity fails, and shows a refusal as it came', async () => {
    const call = program({ node_identity: new Error('x'), backup_zip: new Error('다른 백업이 진행 중입니다.') });
    mount(call);
    q('#bk-go').click();
    await flush();
    expect(calls(call, 'backup_zip')[0][1].label).toBe('');
    expect(q('#bk-result').textContent).toBe('다른 백업이 진행 중입니다.');
  });
});

describe('the destinations', () => {
  it('offers cloud folders and writable drives, shows a read-only drive without a click, and words the default place', async () => {
    const call = program();
    const view = mount(call);
    await view.atStart();
    const rows = [...document.querySelectorAll('#bk-places .bk-place')].map((r) => [r.tagName, r.textContent]);
    expect(rows).toEqual([
      ['BUTTON', 'Dropbox클라우드 — 눌러서 여기에 백업'],
      ['BUTTON', 'STICK디스크 — 눌러서 여기에 백업'],
      ['DIV', '/media/o/RO쓰기 불가'],
    ]);
    expect(q('.bk-default').textContent).toBe('아무것도 안 고르면 「내 서류함」에 만듭니다. 붙어 있는 클라우드에도 매일 자동으로 한 벌을 남깁니다.');
  });

  it('says when nothing is attached, and counts a failed list as empty', async () => {
    const call = program({ cloud_folders: new Error('x'), external_drives: { drives: [] } });
    const view = mount(call);
    await view.atStart();
    expect(q('#bk-places').textContent).toBe('붙어 있는 클라우드나 외장 디스크가 없습니다.');
    expect(q('.bk-default').textContent).toBe('아무것도 안 고르면 「내 서류함」에 만듭니다. 원드라이브·구글드라이브를 켜 두면 거기도 자동으로 남깁니다.');
  });

  it('ignores a second click while a row is busy, then shows the outcome and returns after twelve seconds', async () => {
    let finish;
    const call = program({ backup_zip: () => new Promise((resolve) => (finish = resolve)) });
    const view = mount(call);
    await view.atStart();
    vi.useFakeTimers();
    const row = document.querySelectorAll('#bk-places .bk-place')[1];
    row.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(row.classList.contains('busy')).toBe(true);
    expect(row.textContent).toContain('백업 중… 잠시만요');
    row.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls(call, 'backup_zip')).toEqual([['backup_zip', { destFolder: '/media/o/STICK', label: '계산대', includeWallet: true }]]);
    finish(GOOD);
    await vi.advanceTimersByTimeAsync(0);
    expect(row.textContent).toContain('✅ 여기에 만들었습니다 — 0.5 MB');
    expect(row.classList.contains('done')).toBe(true);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(row.textContent).toContain('디스크 — 눌러서 여기에 백업');
    expect(row.classList.contains('done')).toBe(false);
  });

  it('shows a failure on the row as a red mark and the first 60 characters of the error', async () => {
    const long = '가'.repeat(70);
    const call = program({ backup_zip: new Error(long) });
    const view = mount(call);
    await view.atStart();
    const row = document.querySelector('#bk-places .bk-place');
    row.click();
    await flush();
    expect(row.querySelector('.bk-place-sub').textContent).toBe(`🔴 ${'가'.repeat(60)}`);
    expect(row.classList.contains('failed')).toBe(true);
  });
});

describe('the USB lock', () => {
  const modalButton = (cls) => document.querySelector(`.modal ${cls}`);

  it('keeps the box checked and calls nothing when the owner declines', async () => {
    const call = program();
    const view = mount(call);
    await view.atStart();
    const box = q('#bk-usblock');
    box.click();
    await flush();
    const dialog = document.querySelector('.modal').textContent;
    expect(dialog).toContain('USB 백업을 잠그지 않으시겠습니까?');
    expect(dialog).toContain('그 USB 를 주운 사람이 가게 돈을 가져갈 수 있습니다.');
    expect(dialog).toContain('이미 만들어진 잠긴 백업은 그대로 남습니다.');
    modalButton('.ghost-btn').click();
    await flush();
    expect(box.checked).toBe(true);
    expect(calls(call, 'usb_lock_set')).toEqual([]);
    expect(q('#bk-usbstate').textContent).toBe('잠금');
  });

  it('unlocks after the confirmation and goes back when the change fails', async () => {
    const call = program();
    const view = mount(call);
    await view.atStart();
    const box = q('#bk-usblock');
    box.click();
    await flush();
    modalButton('.danger-btn').click();
    await flush();
    expect(calls(call, 'usb_lock_set')).toEqual([['usb_lock_set', { lock: false }]]);
    expect(q('#bk-usbstate').textContent).toBe('안 함');
    call.mockImplementation(async () => {
      throw '저장하지 못했습니다.';
    });
    box.click();
    await flush();
    expect(box.checked).toBe(false);
    expect(q('#bk-usbstate').textContent).toBe('안 함');
  });

  it('reads a failed or absent setting as locked', async () => {
    for (const read of [new Error('x'), {}]) {
      document.body.innerHTML = '';
      const view = mount(program({ usb_lock_read: read }));
      await view.atStart();
      expect(q('#bk-usblock').checked).toBe(true);
    }
  });
});

describe('the backup key', () => {
  it('shows the key, copies it, and writes a blank over the clipboard thirty seconds later', async () => {
    const clipboard = { writeText: vi.fn(async () => {}) };
    const call = program();
    mount(call, { clipboard });
    vi.useFakeTimers();
    expect(q('#ck-copy').disabled).toBe(true);
    q('#ck-show').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(q('#ck-key').textContent).toBe('K'.repeat(52));
    expect(q('#ck-show').textContent).toBe('다시 감추기');
    q('#ck-copy').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(q('#ck-copy').textContent).toBe('복사했습니다');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(clipboard.writeText.mock.calls).toEqual([['K'.repeat(52)], [' ']]);
    expect(q('#ck-copy').textContent).toBe('복사');
    q('#ck-show').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(q('#ck-key').textContent).toBe('눌러서 보기');
    expect(calls(call, 'backup_pass_state').length).toBe(1);
    expect(calls(call, 'usb_lock_read').length).toBe(1);
  });

  it('says why the key could not be read, and when the clipboard refuses', async () => {
    mount(program({ cloud_key_show: new Error('열쇠 파일이 손상됐습니다.') }));
    q('#ck-show').click();
    await flush();
    expect(q('[data-group="backup-key"] .setting-note').textContent).toBe('열쇠를 읽지 못했습니다: 열쇠 파일이 손상됐습니다.');
    document.body.innerHTML = '';
    mount(program(), { clipboard: { writeText: async () => Promise.reject(new Error('no')) } });
    q('#ck-show').click();
    await flush();
    q('#ck-copy').click();
    await flush();
    expect(q('#ck-copy').textContent).toBe('복사가 안 됩니다');
  });
});

describe('the pass phrase card', () => {
  const type = (el, value) => {
    el.value = value;
    el.dispatchEvent(new Event('input'));
  };

  it('counts what a short first entry lacks', () => {
    mount(program());
    type(q('#bp-pass'), '1234567');
    expect(q('.bp-hint').textContent).toBe('암호가 짧습니다. 3글자 더 필요합니다.');
  });

  it('stops on different entries, and sets a first pass phrase without a wallet pass phrase', async () => {
    const call = program();
    const view = mount(call);
    await view.onOpen();
    type(q('#bp-pass'), '가게열쇠는서랍에있다');
    type(q('#bp-pass2'), '가게열쇠는서랍에없다');
    q('#bp-save').click();
    await flush();
    expect(q('#bp-msg').textContent).toBe('두 번 넣은 암호가 다릅니다. 다시 해 주세요.');
    expect(calls(call, 'backup_pass_set')).toEqual([]);
    type(q('#bp-pass2'), '가게열쇠는서랍에있다');
    q('#bp-save').click();
    await flush();
    expect(calls(call, 'backup_pass_set')).toEqual([['backup_pass_set', { pass: '가게열쇠는서랍에있다', walletPass: null }]]);
    expect(q('#bp-pass').value).toBe('');
    expect(q('#bp-box').hidden).toBe(true);
    expect(q('#bp-again').hidden).toBe(false);
  });

  it('asks for the wallet pass phrase before changing a set one, and cancelling stops', async () => {
    const call = program({ backup_pass_state: { set: true } });
    const view = mount(call);
    await view.onOpen();
    expect(q('#bp-msg').textContent).toBe('암호가 정해져 있습니다. 새 백업부터 이 암호로 열립니다.');
    expect(q('#bp-box').hidden).toBe(true);
    q('#bp-again').click();
    type(q('#bp-pass'), '새로정한가게암호입니다');
    type(q('#bp-pass2'), '새로정한가게암호입니다');
    q('#bp-save').click();
    await flush();
    expect(document.querySelector('.modal').textContent).toContain('이미 정해진 백업 암호를 바꾸려 합니다. 본인이 맞는지 지갑 암호로 확인합니다.');
    document.querySelector('.modal .ghost-btn').click();
    await flush();
    expect(calls(call, 'backup_pass_set')).toEqual([]);
    q('#bp-save').click();
    await flush();
    document.querySelector('.modal input').value = 'wallet pass';
    document.querySelector('.modal .primary-btn').click();
    await flush();
    expect(calls(call, 'backup_pass_set')).toEqual([['backup_pass_set', { pass: '새로정한가게암호입니다', walletPass: 'wallet pass' }]]);
  });

  it('shows the refusal as it came and keeps what was typed', async () => {
    const call = program({ backup_pass_set: new Error('지갑 암호가 맞지 않습니다.') });
    mount(call);
    type(q('#bp-pass'), '가게열쇠는서랍에있다');
    type(q('#bp-pass2'), '가게열쇠는서랍에있다');
    q('#bp-save').click();
    await flush();
    expect(q('#bp-msg').textContent).toBe('지갑 암호가 맞지 않습니다.');
    expect(q('#bp-pass').value).toBe('가게열쇠는서랍에있다');
  });
});

describe('the automatic backup', () => {
  it('runs at start and every 360 minutes with the time in whole seconds', async () => {
    vi.useFakeTimers();
    let now = 1_766_000_000;
    const call = program();
    const view = mount(call, { now: () => now });
    view.startAuto();
    await vi.advanceTimersByTimeAsync(0);
    now += 21_600;
    await vi.advanceTimersByTimeAsync(AUTO_EVERY_MS);
    expect(AUTO_EVERY_MS).toBe(360 * 60 * 1000);
    expect(calls(call, 'backup_auto')).toEqual([
      ['backup_auto', { nowUnix: 1_766_000_000 }],
      ['backup_auto', { nowUnix: 1_766_021_600 }],
    ]);
  });

  it('shows a remark in the note and under the list, and reads the survey again', async () => {
    const call = program({ backup_auto: { error: '외장 디스크에 쓰지 못했습니다.', warning: '클라우드가 없습니다.' } });
    const view = mount(call);
    await view.runAuto();
    await flush();
    expect(q('#bk-note').textContent).toBe('외장 디스크에 쓰지 못했습니다. 클라우드가 없습니다.');
    expect(calls(call, 'backup_survey').length).toBe(1);
    expect(q('#bk-list .notice.warn').textContent).toBe('외장 디스크에 쓰지 못했습니다. 클라우드가 없습니다.');
    call.mockImplementation(async (cmd) => (cmd === 'backup_auto' ? { error: null, warning: '' } : { items: [], automatic: {} }));
    await view.runAuto();
    expect(q('#bk-note').textContent).toBe('');
    expect(q('#bk-list .notice.warn')).toBe(null);
  });

  // The run at start found no node; the owner then made a proven backup.
  it('lets a proven backup made afterwards replace the run\'s failure, until the run answers again', async () => {
    const failed = '지갑을 백업하지 못했습니다. 노드가 켜져 있고 연결되는지 확인한 뒤 다시 백업하세요. 기존 백업은 교체하지 않았습니다.';
    let auto = { error: failed, local_complete: false };
    const call = program({ backup_auto: () => auto, backup_survey: { items: [], automatic: { error: failed } } });
    const view = mount(call);
    await view.runAuto();
    await flush();
    expect(q('#bk-list .notice.warn').textContent).toBe(failed);
    q('#bk-go').click();
    await flush();
    expect(q('#bk-result .bk-done-title').textContent).toBe('지갑을 포함한 백업을 검증하고 잠갔습니다');
    expect(q('#bk-note').textContent).toBe('');
    // The survey still carries the run's stored failure; the page knows it is older.
    expect(calls(call, 'backup_survey').length).toBe(2);
    expect(q('#bk-list .notice.warn')).toBe(null);
    // A later run with nothing to say (the day's copy is done) is no news.
    auto = { skipped: true };
    await view.runAuto();
    await view.onOpen();
    await flush();
    expect(q('#bk-list .notice.warn')).toBe(null);
    // A later run that fails again is news.
    auto = { error: '외장 디스크에 쓰지 못했습니다.' };
    await view.runAuto();
    await flush();
    expect(q('#bk-note').textContent).toBe('외장 디스크에 쓰지 못했습니다.');
    expect(q('#bk-list .notice.warn').textContent).toBe('외장 디스크에 쓰지 못했습니다.');
  });

  // The start's run was still on its way (the node was down) when the owner
  // made a proven backup: its failure is older than the backup.
  it('does not bring back the failure of a run that was on its way when a backup was proven', async () => {
    const failed = '지갑을 백업하지 못했습니다. 노드가 켜져 있고 연결되는지 확인한 뒤 다시 백업하세요. 기존 백업은 교체하지 않았습니다.';
    let answer;
    const slow = new Promise((resolve) => {
      answer = resolve;
    });
    const call = program({ backup_auto: () => slow, backup_survey: { items: [], automatic: { error: failed } } });
    const view = mount(call);
    const running = view.runAuto();
    await flush();
    q('#bk-go').click();
    await flush();
    expect(q('#bk-result .bk-done-title').textContent).toBe('지갑을 포함한 백업을 검증하고 잠갔습니다');
    answer({ error: failed, local_complete: false });
    await running;
    await flush();
    expect(q('#bk-note').textContent).toBe('');
    expect(q('#bk-list .notice.warn')).toBe(null);
  });

  it('says so when the automatic call fails', async () => {
    const view = mount(program({ backup_auto: new Error('x') }));
    await view.runAuto();
    expect(q('#bk-note').textContent).toBe('자동 백업을 확인하지 못했습니다. 노드 연결을 확인하고 백업을 다시 실행하세요.');
  });
});

describe('the survey list', () => {
  it('shows sizes, marks a missing file, adds the exclusion note, and keeps the list when the survey fails', async () => {
    const call = program();
    const view = mount(call);
    await view.atStart();
    const rows = [...document.querySelectorAll('#bk-list .bk-item')].map((r) => r.textContent);
    expect(rows).toEqual(['wallet.dat2 KB — 돈의 열쇠', 'orders.json없음 — 주문']);
    expect(q('#bk-list .bk-item-size.warn').textContent).toBe('없음');
    expect(q('#bk-list').textContent).toContain('브라우저·PWA 지갑과 파일, IPFS 파일창고 원본, AI API 키는 이 백업에 포함되지 않습니다.');
    call.mockImplementation(async (cmd) => {
      if (cmd === 'backup_auto') return { error: '새 오류', warning: null };
      throw 'x';
    });
    await view.runAuto();
    expect(document.querySelectorAll('#bk-list .bk-item').length).toBe(2);
  });

  it('shows the survey\'s own automatic error when there is no remark', async () => {
    const view = mount(program({ backup_survey: { items: [], automatic: { error: '', warning: '어제 백업이 없습니다.' } } }));
    await view.atStart();
    expect(q('#bk-list .notice.warn').textContent).toBe('어제 백업이 없습니다.');
  });
});

describe('the list of what a backup holds', () => {
  // A survey that finds wallet.dat only once the node has written it.
  function surveying() {
    let walletThere = false;
    const call = program({
      backup_survey: () => ({ items: [{ name: 'wallet.dat', exists: walletThere, size: walletThere ? 2048 : 0, why: '돈의 열쇠' }], automatic: { error: null, warning: '' } }),
    });
    return { call, find: () => (walletThere = true) };
  }
  const walletRow = () => q('#bk-list .bk-item .bk-item-size').textContent;

  it('is read again after a backup, so it agrees with the backup just made', async () => {
    const { call, find } = surveying();
    const view = mount(call);
    await view.atStart();
    expect(walletRow()).toBe('없음');
    find();
    q('#bk-go').click();
    await flush();
    expect(q('#bk-result').textContent).toContain('지갑을 포함한 백업을 검증하고 잠갔습니다');
    expect(walletRow()).toBe('2 KB');
  });

  it('is read again when the node comes up or goes away, and each time the page opens', async () => {
    const { call, find } = surveying();
    const view = mount(call);
    const subscribers = [];
    view.followNode({ subscribe: (fn) => subscribers.push(fn) });
    await view.atStart();
    const tell = async (reading) => {
      for (const fn of subscribers) fn(reading);
      await flush();
    };
    await tell({ ok: false, error: 'off' });
    expect(calls(call, 'backup_survey')).toHaveLength(1);
    find();
    await tell({ ok: true, value: { synced: true } });
    expect(calls(call, 'backup_survey')).toHaveLength(2);
    expect(walletRow()).toBe('2 KB');
    // The same state again reads nothing.
    await tell({ ok: true, value: { synced: true } });
    expect(calls(call, 'backup_survey')).toHaveLength(2);
    await tell({ ok: false, error: 'off' });
    expect(calls(call, 'backup_survey')).toHaveLength(3);
    await view.onOpen();
    expect(calls(call, 'backup_survey')).toHaveLength(4);
  });
});
