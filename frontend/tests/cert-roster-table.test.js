// The roster table the create screen mounts: loading, mapping, switches,
// photos, issued markers, pastes, drops, sample files and the assistant.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sampleCsv } from '../src/main/cert-roster.js';
import { PHOTO_SLOT_KEY, base64FromBytes, bytesFromBase64, mountRosterTable } from '../src/main/cert-roster-table.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const utf8 = (text) => new TextEncoder().encode(text);
const b64 = (text) => base64FromBytes(utf8(text));
const blobText = (blob) =>
  new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.readAsText(blob);
  });
// The stand-in cutter names the picture it was given.
const cutter = async (blob) => `data:image/jpeg;base64,${await blobText(blob)}`;

const CSV = ['이름,과정,발급일,번호,사진', '김하늘,필라테스 지도자 과정,2026.9.24,A-1,김하늘.jpg', `${'가'.repeat(41)},요가,2026-09-24,A-2,`, '이도윤,요가,,A-3,'].join('\r\n');

let box;
let calls;
const mounted = [];
function mount(answers = {}, extra = {}) {
  const log = [];
  calls = log;
  const changes = [];
  const invoke = async (cmd, args) => {
    log.push([cmd, args]);
    const answer = answers[cmd];
    if (typeof answer === 'function') return answer(args);
    if (answer instanceof Error) throw answer;
    return answer ?? null;
  };
  const roster = mountRosterTable(box, { invoke, cutter, onChange: (r) => changes.push(r.summary()), ...extra });
  mounted.push(roster);
  return { roster, changes };
}
const problemsOf = (i) => [...box.querySelectorAll(`tr[data-index="${i}"] .roster-problem`)].map((li) => `${li.classList.contains('error') ? 'error' : 'warn'}:${li.textContent}`);
const choose = (input, files) => {
  Object.defineProperty(input, 'files', { configurable: true, value: files });
  input.dispatchEvent(new Event('change'));
};

beforeEach(() => {
  localStorage.clear();
  box = document.createElement('div');
  document.body.append(box);
});
afterEach(() => {
  while (mounted.length) mounted.pop().destroy();
  box.remove();
});

describe('a roster from a file', () => {
  it('checks each line, issues only lines without errors and sums up', async () => {
    const { roster, changes } = mount();
    expect(roster.active()).toBe(false);
    await roster.loadFile({ name: '명단.csv', bytes: utf8(CSV) });
    expect(roster.active()).toBe(true);
    expect(roster.lines().map((l) => [l.recipient.slice(0, 3), l.date, l.number])).toEqual([
      ['김하늘', '2026-09-24', 'A-1'],
      ['가가가', '2026-09-24', 'A-2'],
      ['이도윤', '', 'A-3'],
    ]);
    expect(roster.issueIndexes()).toEqual([0, 2]);
    expect(problemsOf(1)).toHaveLength(1);
    expect(problemsOf(1)[0]).toMatch(/^error:.*41.*40/);
    expect(box.querySelector('tr[data-index="1"] .roster-include').disabled).toBe(true);
    expect(roster.summary()).toBe('3줄 중 2장 발행 · 고칠 줄 1');
    expect(changes.at(-1)).toBe('3줄 중 2장 발행 · 고칠 줄 1');
    expect(roster.selected()).toMatchObject({ index: 0, line: { recipient: '김하늘' }, photo: null });
    box.querySelector('tr[data-index="2"]').click();
    expect(roster.selected().index).toBe(2);
  });

  it('lets the owner switch a line off', async () => {
    const { roster } = mount();
    await roster.loadFile({ name: '명단.csv', bytes: utf8(CSV) });
    const on = box.querySelector('tr[data-index="0"] .roster-include');
    on.checked = false;
    on.dispatchEvent(new Event('change'));
    expect(roster.issueIndexes()).toEqual([2]);
    expect(roster.summary()).toBe('3줄 중 1장 발행 · 고칠 줄 1 · 뺀 줄 1');
  });

  it('keeps the previous roster and shows the error when a file cannot be read', async () => {
    const { roster } = mount();
    await roster.loadFile({ name: '명단.csv', bytes: utf8(CSV) });
    await expect(roster.loadFile({ name: '명단.pdf', bytes: utf8('x') })).rejects.toThrow();
    expect(roster.lines()).toHaveLength(3);
    expect(box.querySelector('.roster-error').textContent).toBe('이 파일은 읽을 수 없어요(.pdf). 엑셀(.xlsx·.xls)이나 CSV(.csv) 파일로 올려 주세요.');
  });

  it('moves a column chosen for one field away from the other and keeps hand-set photos', async () => {
    const { roster } = mount();
    await roster.loadFile({ name: '명단.csv', bytes: utf8(CSV) });
    box.querySelector('tr[data-index="2"] .roster-hand').click();
    choose(box.querySelector('.roster-hand-input'), [new Blob(['손으로 고른 사진'])]);
    await flush();
    expect(roster.photos([2])).toEqual(['data:image/jpeg;base64,손으로 고른 사진']);
    expect(roster.photoSlot()).toBe(true);
    expect(localStorage.getItem(PHOTO_SLOT_KEY)).toBe('1');

    const number = box.querySelector('select[data-field="number"]');
    number.value = '1';
    number.dispatchEvent(new Event('change'));
    expect(box.querySelector('select[data-field="course"]').value).toBe('-1');
    expect(roster.lines()[0]).toMatchObject({ course: '', number: '필라테스 지도자 과정' });
    expect(roster.photos([2])).toEqual(['data:image/jpeg;base64,손으로 고른 사진']);
  });

  it('asks for the recipient column when none is found', async () => {
    const { roster } = mount();
    await roster.loadFile({ name: '명단.csv', bytes: utf8('과정,메모\n요가,x\n') });
    expect(box.querySelector('.roster-notice').textContent).toBe('받는 사람 열을 찾지 못했어요. 위에서 어느 열이 받는 사람인지 골라 주세요.');
    expect(roster.issueIndexes()).toEqual([]);
    const select = box.querySelector('select[data-field="recipient"]');
    select.value = '1';
    select.dispatchEvent(new Event('change'));
    expect(roster.lines()[0].recipient).toBe('x');
    expect(box.querySelector('.roster-notice').hidden).toBe(true);
  });
});

describe('issued markers', () => {
  const entry = {
    kind: 'certificate',
    title: '내부 제목',
    display_title: '필라테스 수료증',
    recipients: ['김하늘', '이도윤'],
    names: ['SHOP#A1', 'SHOP#A2'],
    rows: [{ number: 'A-1' }, { number: 'A-3', date: '2026-09-01' }],
    issued_on: '2026-09-24',
  };

  it('asks the history 300 ms after a change, marks made lines and switches them off unless touched', async () => {
    vi.useFakeTimers();
    try {
      const { roster } = mount({ create_history_list: [entry, { ...entry, kind: 'work' }] });
      await roster.loadFile({ name: '명단.csv', bytes: utf8(CSV) });
      const on = box.querySelector('tr[data-index="2"] .roster-include');
      on.checked = true;
      on.dispatchEvent(new Event('change'));
      roster.refreshIssued({ title: '필라테스 수료증', issueDate: '2026-09-01' });
      await vi.advanceTimersByTimeAsync(299);
      expect(calls.filter(([c]) => c === 'create_history_list')).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls.filter(([c]) => c === 'create_history_list')).toHaveLength(1);
      // Line 1: same recipient, number and date; line 3: no date of its own, so the form's.
      expect(problemsOf(0)).toEqual(['warn:이미 발행했어요 · SHOP#A1']);
      expect(problemsOf(2)).toEqual(['warn:이미 발행했어요 · SHOP#A2']);
      expect(roster.issueIndexes()).toEqual([2]);
      expect(roster.summary()).toBe('3줄 중 1장 발행 · 고칠 줄 1 · 뺀 줄 1 · 이미 발행 2');

      roster.refreshIssued({ title: '다른 제목', issueDate: '2026-09-01' });
      await vi.advanceTimersByTimeAsync(300);
      expect(problemsOf(0)).toEqual([]);
      expect(roster.issueIndexes()).toEqual([0, 2]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('does not count an entry whose send never made the asset', async () => {
    vi.useFakeTimers();
    try {
      const { roster } = mount({ create_history_list: [{ ...entry, names: [] }] });
      await roster.loadFile({ name: '명단.csv', bytes: utf8(CSV) });
      roster.refreshIssued({ title: '필라테스 수료증', issueDate: '2026-09-24' });
      await vi.advanceTimersByTimeAsync(300);
      expect(problemsOf(0)).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('photos', () => {
  const lines = ['이름,사진', '김하늘,김하늘.jpg', '이도윤,', '김하늘,', '박서연,박서연.png'].join('\n');
  const folder = ['김하늘.jpg', '김하늘.png', '이도윤.JPG', '.숨김.jpg', '남는 사진.jpg'];
  const answers = {
    create_dropped_read: ({ path }) => (path === '/drop/명단.csv' ? { name: '명단.csv', kind: 'table', data: b64(lines) } : { folder: true, files: folder }),
    create_dropped_read_in: ({ folder: at, name }) => ({ name, kind: 'image', data: b64(`${at}/${name}`) }),
  };

  it('matches dropped pictures to lines, reports the ambiguous line and the files left over', async () => {
    localStorage.setItem(PHOTO_SLOT_KEY, '1');
    const { roster } = mount(answers);
    await roster.handleDropped(['/drop/명단.csv', '/drop/사진']);
    await flush();
    expect(roster.photoSlot()).toBe(true);
    expect(roster.photos([0, 1, 2, 3])).toEqual(['data:image/jpeg;base64,/drop/사진/김하늘.jpg', 'data:image/jpeg;base64,/drop/사진/이도윤.JPG', null, null]);
    expect(calls.filter(([c]) => c === 'create_dropped_read_in').map(([, a]) => a.name)).toEqual(['김하늘.jpg', '이도윤.JPG']);
    const report = box.querySelector('.roster-photo-report').textContent;
    expect(report).toContain('같은 이름의 사진이 여러 장이라 고르지 못한 줄: 3');
    expect(report).toContain('어느 줄에도 맞지 않은 사진: 김하늘.png, 남는 사진.jpg');
    expect(report).not.toContain('숨김');
    expect(problemsOf(3).join()).toContain('박서연.png');
    expect(problemsOf(2)).toContain('error:사진 파일명이 비어 있어요');
    expect(roster.summary()).toBe('4줄 중 3장 발행 · 고칠 줄 1 · 사진 2/3');
  });

  it('marks a photo that cannot be cut on its line', async () => {
    const { roster } = mount(answers, {
      cutter: async () => {
        throw new Error('이 사진 형식을 읽지 못했어요(HEIC 는 JPG 로 바꿔 주세요)');
      },
    });
    await roster.handleDropped(['/drop/명단.csv', '/drop/사진']);
    await flush();
    expect(problemsOf(0)).toEqual(['warn:이 사진 형식을 읽지 못했어요(HEIC 는 JPG 로 바꿔 주세요)']);
    expect(roster.photos([0])).toEqual([null]);
  });

  it('keeps the photo slot switch in local storage', () => {
    const { roster } = mount();
    expect(roster.photoSlot()).toBe(false);
    box.querySelector('.roster-slot-box').click();
    expect(localStorage.getItem(PHOTO_SLOT_KEY)).toBe('1');
    roster.setPhotoSlot(false);
    expect(localStorage.getItem(PHOTO_SLOT_KEY)).toBe('0');
    expect(box.querySelector('.roster-slot-box').checked).toBe(false);
  });

  it('keeps the photo box checkbox of the screen in step when given one', () => {
    localStorage.setItem(PHOTO_SLOT_KEY, '1');
    const own = document.createElement('input');
    own.type = 'checkbox';
    box.append(own);
    const { roster } = mount({}, { photoSlotInput: own });
    expect(own.checked).toBe(true);
    expect(box.querySelector('.roster-slot-box')).toBeNull();
    own.click();
    expect(roster.photoSlot()).toBe(false);
    expect(localStorage.getItem(PHOTO_SLOT_KEY)).toBe('0');
    roster.setPhotoSlot(true);
    expect(own.checked).toBe(true);
  });

  it('shows a failed drop under the roster', async () => {
    const { roster } = mount({ create_dropped_read: new Error('끌어다 놓은 파일만 읽을 수 있어요.') });
    await roster.handleDropped(['/drop/x.csv']);
    expect(box.querySelector('.roster-error').textContent).toBe('끌어다 놓은 파일만 읽을 수 있어요.');
    expect(roster.active()).toBe(false);
  });
});

describe('pastes into the recipients box', () => {
  it('leaves short pastes without tabs to the box', () => {
    const { roster } = mount();
    expect(roster.handlePaste('김하늘\n이도윤', '')).toBe(false);
    expect(roster.active()).toBe(false);
  });

  it('turns a paste with tabs into the roster', () => {
    const { roster } = mount();
    expect(roster.handlePaste('성함\t과정\n김하늘\t요가\n이도윤\t필라테스', '')).toBe(true);
    expect(roster.lines().map((l) => [l.recipient, l.course])).toEqual([
      ['김하늘', '요가'],
      ['이도윤', '필라테스'],
    ]);
  });

  it('joins more than 50 pasted names after the names already in the box', () => {
    const { roster } = mount();
    const names = Array.from({ length: 51 }, (_, i) => `사람${i + 1}`);
    expect(roster.handlePaste(names.join('\n'), '먼저 적은 사람\n')).toBe(true);
    expect(roster.lines()).toHaveLength(52);
    expect(roster.lines()[0].recipient).toBe('먼저 적은 사람');
    expect(roster.lines()[51].recipient).toBe('사람51');
    expect(roster.issueIndexes()).toHaveLength(52);
    expect(roster.summary()).toBe('52줄 중 52장 발행 · 2번에 나눠 보내요');
  });

  it('refuses more than 500 lines and keeps the roster it had', () => {
    const { roster } = mount();
    roster.handlePaste('이름\t과정\n김하늘\t요가', '');
    const many = Array.from({ length: 501 }, (_, i) => `사람${i}\t요가`).join('\n');
    expect(roster.handlePaste(many, '')).toBe(true);
    expect(roster.lines()).toHaveLength(1);
    expect(box.querySelector('.roster-error').textContent).toBe('명단이 501줄이에요. 한 번에 500줄까지 읽을 수 있어요. 명단을 나눠서 올려 주세요.');
  });
});

describe('sample files', () => {
  it('saves both samples unopened, names the folder and files, and opens the spreadsheet on request', async () => {
    const { roster } = mount({
      certificate_file_save: ({ name }) => ({ path: `/home/me/Downloads/${name}`, where: '/home/me/Downloads' }),
    });
    box.querySelector('.roster-sample').click();
    await flush();
    const saves = calls.filter(([c]) => c === 'certificate_file_save').map(([, a]) => a);
    expect(saves.map(({ kind, name, open }) => [kind, name, open])).toEqual([
      ['sample', '증서_명단_샘플.csv', false],
      ['sample', '증서_명단_샘플.xlsx', false],
    ]);
    expect(new TextDecoder().decode(bytesFromBase64(saves[0].data))).toBe(sampleCsv().replace(/^\uFEFF/, ''));
    expect([...bytesFromBase64(saves[0].data).slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect([...bytesFromBase64(saves[1].data).slice(0, 2)]).toEqual([0x50, 0x4b]);
    expect(box.querySelector('.roster-sample-box').textContent).toContain('/home/me/Downloads 폴더에 증서_명단_샘플.csv, 증서_명단_샘플.xlsx 파일을 저장했어요.');
    const open = [...box.querySelectorAll('button')].find((b) => b.textContent === '엑셀로 열기');
    open.click();
    await flush();
    expect(calls.at(-1)).toEqual(['certificate_sample_open', { path: '/home/me/Downloads/증서_명단_샘플.xlsx' }]);
    expect(roster.active()).toBe(false);
  });
});

describe('the assistant', () => {
  const NO_AI = '설정에서 AI 열쇠를 넣으면 지보가 종이 명단·출석부 사진을 읽어 확인 표에 넣어 드려요. 사진은 누를 때 한 번, 고른 AI로만 가요.';
  const ROSTER = { rows: [{ recipient: ' 박서연 ', course: '요가', date: '2026. 9. 24.' }, { recipient: '최?', course: '요가' }], unsure: [1] };

  it('offers the fixed sentences without asking anyone when no provider is chosen', async () => {
    const { roster } = mount({ ai_fill: { phrases: ['AI'] } }, { provider: async () => '' });
    const phrases = await roster.phrases({ template: 'course', title: '요가', issuer: '가게', lang: 'ko' });
    expect(calls).toEqual([]);
    expect(phrases).toHaveLength(3);
    expect(phrases).toContain('위 사람은 소정의 교육 과정을 성실히 마쳤기에 이 증서를 드립니다.');
  });

  it('asks the chosen provider for sentences and falls back to the fixed ones on a failure', async () => {
    const { roster } = mount({ ai_fill: new Error('연결하지 못했습니다: timeout') }, { provider: 'google' });
    const phrases = await roster.phrases({ template: 'course', title: '요가', issuer: '가게', lang: 'ko' });
    expect(calls[0]).toEqual(['ai_fill', { provider: 'google', task: 'cert_phrases', input: JSON.stringify({ template: 'course', title: '요가', issuer: '가게', lang: 'ko' }) }]);
    expect(phrases).toContain('위 사람은 소정의 교육 과정을 성실히 마쳤기에 이 증서를 드립니다.');
  });

  it('takes up to three non-empty suggested sentences', async () => {
    const { roster } = mount({ ai_fill: { phrases: ['', '  첫째  ', 7, '둘째', '셋째', '넷째'] } }, { provider: 'anthropic' });
    expect(await roster.phrases({ template: 'proof' })).toEqual(['첫째', '둘째', '셋째']);
  });

  it('without a chosen provider the paper button only says how to enable it', async () => {
    const { roster } = mount({ ai_read_image: ROSTER }, { provider: async () => '', ask: async () => true, paperPicture: async () => 'data:image/jpeg;base64,AAAA' });
    await flush();
    const paper = box.querySelector('.roster-paper-input');
    const opened = vi.fn();
    paper.addEventListener('click', opened);
    box.querySelector('.roster-paper').click();
    await flush();
    expect(opened).not.toHaveBeenCalled();
    expect(box.querySelector('.roster-notice').textContent).toBe(NO_AI);
    // Even a picture handed in some other way goes nowhere.
    choose(paper, [new Blob(['x'])]);
    await flush();
    expect(calls.filter(([c]) => c === 'ai_read_image')).toEqual([]);
    expect(roster.active()).toBe(false);
  });

  it('reads a paper roster with the chosen provider after the owner agrees, appends it and marks the unsure lines', async () => {
    const asked = [];
    const { roster } = mount(
      { ai_read_image: ROSTER },
      { ask: async (q) => (asked.push(q), true), paperPicture: async () => 'data:image/jpeg;base64,AAAA', provider: async () => 'anthropic' },
    );
    await flush();
    roster.handlePaste('이름\t과정\n김하늘\t요가', '');
    const opened = vi.fn();
    box.querySelector('.roster-paper-input').addEventListener('click', opened);
    box.querySelector('.roster-paper').click();
    expect(opened).toHaveBeenCalledTimes(1);
    choose(box.querySelector('.roster-paper-input'), [new Blob(['x'])]);
    await flush();
    expect(asked).toEqual([
      {
        title: '명단 사진을 지보에게 보낼까요?',
        text: '이 사진 한 장이 이 컴퓨터 밖, 설정에서 고른 AI(anthropic)로 한 번 나가요. 읽은 이름은 확인 표로 들어가요 — 틀릴 수 있으니 꼭 사진과 맞춰 보세요.',
        confirm: '보내고 읽기',
      },
    ]);
    expect(calls.find(([c]) => c === 'ai_read_image')[1]).toEqual({ provider: 'anthropic', task: 'cert_roster_photo', image: 'data:image/jpeg;base64,AAAA' });
    expect(roster.lines().map((l) => [l.recipient, l.date])).toEqual([
      ['김하늘', ''],
      ['박서연', '2026-09-24'],
      ['최?', ''],
    ]);
    expect(problemsOf(2).join()).toContain('AI');
    expect(problemsOf(1)).toEqual([]);
    expect(box.querySelector('.roster-notice').textContent).toBe('지보가 2줄을 읽어 명단 끝에 붙였어요. 확실히 못 읽은 줄 1개는 노란 표시 — 사진과 맞춰 고쳐 주세요.');
  });

  it('says how many lines it read into an empty roster, and that they need checking', async () => {
    const { roster } = mount({ ai_read_image: { rows: ROSTER.rows, unsure: [] } }, { ask: async () => true, paperPicture: async () => 'data:,', provider: 'openai' });
    choose(box.querySelector('.roster-paper-input'), [new Blob(['x'])]);
    await flush();
    expect(roster.lines()).toHaveLength(2);
    expect(box.querySelector('.roster-notice').textContent).toBe('지보가 2줄을 읽었어요. 틀릴 수 있으니 사진과 한 번 맞춰 보세요.');
  });

  it('keeps the button off while a reading runs', async () => {
    let answer;
    const pending = new Promise((resolve) => (answer = resolve));
    mount({ ai_read_image: () => pending }, { ask: async () => true, paperPicture: async () => 'data:,', provider: 'openai' });
    choose(box.querySelector('.roster-paper-input'), [new Blob(['x'])]);
    await flush();
    expect(box.querySelector('.roster-paper').disabled).toBe(true);
    expect(box.querySelector('.roster-notice').textContent).toBe('지보가 명단을 읽는 중… (보통 10~30초)');
    answer({ rows: [], why: '' });
    await flush();
    expect(box.querySelector('.roster-paper').disabled).toBe(false);
  });

  it('sends nothing when the owner says no or the picture cannot be opened', async () => {
    let agree = false;
    const { roster } = mount({ ai_read_image: ROSTER }, {
      ask: async () => agree,
      paperPicture: async () => {
        throw new Error('decode');
      },
      provider: 'google',
    });
    const paper = box.querySelector('.roster-paper-input');
    choose(paper, [new Blob(['x'])]);
    await flush();
    expect(calls).toEqual([]);
    agree = true;
    choose(paper, [new Blob(['x'])]);
    await flush();
    expect(calls).toEqual([]);
    expect(box.querySelector('.roster-error').textContent).toBe('그림을 열지 못했어요. PNG나 JPG로 바꿔서 올려 주세요.');
    expect(roster.active()).toBe(false);
  });

  it('shows an error without its upper-case marker', async () => {
    mount({ ai_read_image: new Error('KEY_STORE: 키를 읽지 못했어요.') }, { ask: async () => true, paperPicture: async () => 'data:,', provider: 'google' });
    choose(box.querySelector('.roster-paper-input'), [new Blob(['x'])]);
    await flush();
    expect(box.querySelector('.roster-error').textContent).toBe('키를 읽지 못했어요.');
  });

  it('shows the reason when the picture held no roster', async () => {
    const { roster } = mount({ ai_read_image: { rows: [], why: '' } }, { ask: async () => true, paperPicture: async () => 'data:,', provider: 'google' });
    choose(box.querySelector('.roster-paper-input'), [new Blob(['x'])]);
    await flush();
    expect(box.querySelector('.roster-error').textContent).toBe('사진에서 명단을 찾지 못했어요.');
    expect(roster.active()).toBe(false);
    mount({ ai_read_image: { rows: [], why: '명단이 아니라 메뉴판 사진이에요.' } }, { ask: async () => true, paperPicture: async () => 'data:,', provider: 'google' });
    const second = box.querySelectorAll('.roster-paper-input')[1];
    choose(second, [new Blob(['x'])]);
    await flush();
    expect(box.querySelectorAll('.roster-error')[1].textContent).toBe('명단이 아니라 메뉴판 사진이에요.');
  });
});

describe('the chosen provider', () => {
  const storage = (value) => ({ getItem: (k) => (k === 'sw-ai-rejected-keys' ? value : null) });
  const invokeWith = (status, orders) => async (cmd) => {
    if (cmd === 'api_key_status') {
      if (status instanceof Error) throw status;
      return status;
    }
    if (orders instanceof Error) throw orders;
    return orders;
  };
  it.each([
    ['no usable key', { available: { anthropic: false } }, { owner: { order: ['anthropic'] } }, null, ''],
    ['the owner order first', { available: { anthropic: true, google: true } }, { owner: { order: ['google', 'anthropic'] } }, null, 'google'],
    ['the listing order without a saved order', { available: { google: true, openai: true } }, new Error('x'), null, 'openai'],
    ['a turned-away key is passed over', { available: { anthropic: true, google: true } }, { owner: { order: ['anthropic'] } }, '{"anthropic": 1}', 'google'],
    ['only turned-away keys: any usable one', { available: { xai: true } }, { owner: { order: [] } }, '{"xai": 1}', 'xai'],
    ['a broken rejected list is ignored', { available: { meta: true } }, { owner: { order: ['meta'] } }, '[not json', 'meta'],
    ['the custom endpoint', { available: { custom: true } }, { owner: { order: ['anthropic'] } }, null, 'custom'],
    ['key status unreadable', new Error('key-store:{}'), { owner: { order: ['anthropic'] } }, null, ''],
  ])('%s', async (_, status, orders, rejected, expected) => {
    const { chosenProvider } = await import('../src/main/cert-roster-table.js');
    expect(await chosenProvider(invokeWith(status, orders), storage(rejected))).toBe(expected);
  });
});

describe('marks and fonts', () => {
  it('shrinks a mark before saving it and passes the other services on', async () => {
    const { roster } = mount({ certificate_mark_save: { logo: 'data:image/png;base64,S', stamp: null }, certificate_font_css: '@font-face{}' }, { shrinker: async () => 'data:image/png;base64,S' });
    expect(await roster.saveMark('logo', new Blob(['big']))).toEqual({ logo: 'data:image/png;base64,S', stamp: null });
    expect(calls[0]).toEqual(['certificate_mark_save', { kind: 'logo', image: 'data:image/png;base64,S' }]);
    expect(await roster.fontCss()).toBe('@font-face{}');
    await roster.clearMark('stamp');
    expect(calls.at(-1)).toEqual(['certificate_mark_clear', { kind: 'stamp' }]);
  });
});
