import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountCreate } from '../src/main/create-page.js';

const TXID = 'ab'.repeat(32);
const ID = '0123456789abcdef0123456789abcdef';
const BASE = 'https://maker.example/verify/';
const DRAFT = 'zulto-raven-create-draft';

const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
    map,
  };
}

// A page with a scripted program behind it. `answers[cmd]` is a value, a
// function of the arguments, or a list of those used in turn (the last one
// stays).
function setup(answers = {}, { roster = null, storage = memoryStorage(), clock = 1_790_000_000_000 } = {}) {
  document.body.innerHTML = '<section class="page" id="page-create"><div data-slot="create"></div></section>';
  const calls = [];
  const timers = [];
  const call = vi.fn(async (cmd, args) => {
    calls.push([cmd, structuredClone(args)]);
    let answer = answers[cmd];
    if (Array.isArray(answer) && answer.turns) answer = answer.length > 1 ? answer.shift() : answer[0];
    if (typeof answer === 'function') return answer(args);
    if (answer === undefined) {
      if (cmd === 'certificate_marks') return { logo: null, stamp: null };
      if (cmd === 'create_unresolved') return null;
      throw new Error(`unexpected ${cmd}`);
    }
    return answer;
  });
  const shell = { countdown: vi.fn(async () => true), ask: vi.fn(async () => true), sell: vi.fn(async () => false), copy: vi.fn(), openLink: vi.fn(), show: vi.fn() };
  const now = { ms: clock };
  const view = mountCreate({
    root: document,
    call,
    shell,
    storage,
    base: BASE,
    now: () => now.ms,
    today: () => '2026-09-24',
    mountRoster: roster ? () => roster : null,
    setTimer: (fn, ms) => timers.push({ fn, ms }) && timers.length,
    clearTimer: () => {},
  });
  const $ = (sel) => document.querySelector(sel);
  const type = (sel, value) => {
    const el = $(sel);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const names = (skip = ['certificate_marks', 'create_certificate_preview', 'certificate_font_css', 'qr_svg']) => calls.filter(([c]) => !skip.includes(c)).map(([c]) => c);
  // Runs the timers waiting now (polls, the preview), once each.
  const runTimers = async (ms) => {
    const due = timers.splice(0).filter((t) => ms === undefined || t.ms === ms);
    for (const t of due) t.fn();
    await flush();
  };
  return { view, call, calls, shell, storage, $, type, names, timers, runTimers, now };
}
const turns = (...list) => Object.assign(list, { turns: true });

afterEach(() => {
  document.body.innerHTML = '';
});

describe('a ticket under a new brand', () => {
  it('registers the brand, waits for it, then makes the ticket in the stated order', async () => {
    const page = setup({
      create_status: turns(
        { brands: [], pending: [], spendable: 1000, locked: true },
        { brands: [], pending: [], spendable: 1000, locked: true },
        { brands: [], pending: ['GANADA'], spendable: 399, locked: true },
        { brands: ['GANADA'], pending: [], spendable: 399, locked: true },
      ),
      create_names_taken: (args) => args.names.map(() => false),
      create_history_begin: ID,
      create_issue: (args) => ({ owner_token: args.step === 'brand' ? null : 'GANADA!', owner_pinned: args.step === 'brand' ? null : true, txid: TXID }),
      create_tx_state: 0,
      create_history_get: { id: ID, kind: 'ticket', title: '봄 공연', brand: 'GANADA', count: 100, fingerprint: null, names: ['GANADA/BOMGONG260924'], status: 'done', txid: TXID },
    });
    await page.view.enter();
    page.$('[data-kind="ticket"]').click();
    await flush();
    expect(page.$('[name="count"]').value).toBe('100');
    page.type('[name="title"]', '봄 공연');
    page.type('[name="maker"]', '가나다');
    page.$('.create-check').click();
    await flush();

    expect(page.view.view).toBe('review');
    const make = page.$('.create-make');
    expect(make.disabled).toBe(true);
    page.type('.create-brand-typed', 'ganada');
    expect(make.disabled).toBe(true);
    const pass = page.$('.create-pass');
    page.type('.create-pass', 'pw one');
    expect(make.disabled).toBe(false);
    make.click();
    expect(pass.value).toBe('');
    await flush();

    expect(page.shell.countdown.mock.calls[0][0]).toEqual({ title: '이름 「GANADA」을(를) 등록해요', text: '500.05 RVN이 태워지고, 이 이름은 영원히 바뀌지 않아요' });
    const begin = page.calls.find(([c]) => c === 'create_history_begin')[1];
    expect(begin.entry).toMatchObject({ kind: 'ticket', title: '봄 공연', brand: 'GANADA', count: 100, fingerprint: null });
    const brandStep = page.calls.find(([c]) => c === 'create_issue')[1];
    expect(brandStep).toEqual({ step: 'brand', brand: 'GANADA', names: [], quantity: 0, ipfsHash: null, passphrase: 'pw one', historyId: ID });
    expect(JSON.parse(page.storage.getItem(DRAFT))).toMatchObject({ stage: 'brand-sent', brand: 'GANADA', txid: TXID, historyId: ID });

    // Polling: not yet a brand, then there.
    expect(page.view.view).toBe('brand-wait');
    await page.runTimers(5000);
    await page.runTimers(5000);
    const goOn = page.$('.create-go-on');
    expect(goOn).not.toBe(null);
    page.type('.create-pass', 'pw two');
    goOn.click();
    await flush();

    expect(page.names()).toEqual([
      'create_unresolved',
      'create_status',
      'create_status',
      'create_names_taken',
      'create_history_begin',
      'create_issue',
      'create_status',
      'create_tx_state',
      'create_status',
      'create_history_get',
      'create_names_taken',
      'create_issue',
      'create_history_get',
    ]);
    const candidates = page.calls.filter(([c]) => c === 'create_names_taken')[0][1].names;
    expect(candidates).toEqual(['GANADA', 'GANADA2', 'GANADA3', 'GANADA4', 'GANADA5', 'GANADA6', 'GANADA7', 'GANADA8', 'GANADA9']);
    const ticket = page.calls.filter(([c]) => c === 'create_issue')[1][1];
    expect(ticket).toEqual({ step: 'ticket', brand: 'GANADA', names: ['GANADA/BOMGONG260924'], quantity: 100, ipfsHash: null, passphrase: 'pw two', historyId: ID });
    expect(page.view.view).toBe('done');
    expect(page.$('.create-sell')).not.toBe(null);
    // Polling ended with the brand wait.
    expect(page.timers.filter((t) => t.ms === 5000)).toHaveLength(0);
  });

  it('takes the next free candidate only once the owner says the taken name is not theirs', async () => {
    const page = setup({
      create_status: { brands: [], pending: [], spendable: 1000, locked: false },
      create_names_taken: (args) => args.names.map((n) => n === 'GANADA'),
    });
    await page.view.enter();
    page.$('[data-kind="work"]').click();
    await flush();
    page.type('[name="title"]', '도자기');
    page.type('[name="maker"]', '가나다');
    page.$('.create-check').click();
    await flush();
    expect(page.$('.create-other-device label').textContent).toBe('내 이름이 아니에요. GANADA2(으)로 새로 등록할게요.');
    page.type('.create-brand-typed', 'GANADA2');
    expect(page.$('.create-make').disabled).toBe(true);
    page.$('.create-not-mine').click();
    page.$('.create-not-mine').dispatchEvent(new Event('change'));
    expect(page.$('.create-make').disabled).toBe(false);
  });

  it('refuses while a candidate or any brand is still being recorded', async () => {
    for (const [pending, sentence] of [
      [['GANADA2'], '방금 만든 것이 기록되는 중이에요. 1~2분 뒤에 다시 확인해 주세요.'],
      [['OTHER'], '기록 중인 이름이 있어요. 기록이 끝나면(보통 1~2분) 그 이름으로 만들 수 있어요 — 새 이름은 그 뒤에 등록해 주세요.'],
    ]) {
      const page = setup({ create_status: turns({ brands: [], pending: [], spendable: 1000, locked: false }, { brands: [], pending, spendable: 1000, locked: false }) });
      await page.view.enter();
      page.$('[data-kind="work"]').click();
      await flush();
      page.type('[name="title"]', '도자기');
      page.type('[name="maker"]', '가나다');
      page.$('.create-check').click();
      await flush();
      expect(page.$('.create-problem').textContent).toBe(sentence);
      expect(page.names()).not.toContain('create_names_taken');
    }
  });

  it('names the owner token to move when every candidate is taken', async () => {
    const page = setup({ create_status: { brands: [], pending: [], spendable: 1000, locked: false }, create_names_taken: (args) => args.names.map(() => true) });
    await page.view.enter();
    page.$('[data-kind="work"]').click();
    await flush();
    page.type('[name="title"]', '도자기');
    page.type('[name="maker"]', '가나다');
    page.$('.create-check').click();
    await flush();
    expect(page.$('.create-problem').textContent).toBe('GANADA 이름은 이미 쓰이고 있어요. 폰이나 다른 컴퓨터에서 만든 내 이름이라면 그 주인 표 「GANADA!」를 이 컴퓨터로 옮겨 주세요. 아니라면 다른 이름을 적어 주세요.');
  });

  it('tells when the registration became invalid', async () => {
    const storage = memoryStorage({ [DRAFT]: JSON.stringify({ version: 1, kind: 'ticket', title: '공연', count: 10, brand: 'GANADA', stage: 'brand-sent', txid: TXID, historyId: ID, updatedAt: 1 }) });
    const page = setup({ create_status: { brands: [], pending: [], spendable: 0, locked: false }, create_tx_state: -1 }, { storage });
    await page.view.enter();
    await flush();
    expect(page.view.view).toBe('brand-wait');
    expect(page.$('.create-error').textContent).toBe('이 등록은 무효가 됐어요. 「처음부터 다시」를 눌러 주세요.');
    page.$('.create-start-over').click();
    await flush();
    expect(page.calls.at(-1)).toEqual(['create_history_forget', { id: ID }]);
    expect(page.storage.getItem(DRAFT)).toBe(null);
  });
});

async function certificateForm(page, { title, recipients }) {
  await page.view.enter();
  page.$('[data-kind="certificate"]').click();
  await flush();
  page.type('[name="title"]', title);
  page.type('[name="recipients"]', recipients);
}

describe('a small certificate batch under an owned brand', () => {
  const owned = { brands: ['ABC'], pending: [], spendable: 50, locked: false };

  it('takes the next run when the first is used and sends the names in one step', async () => {
    const page = setup({
      create_status: owned,
      create_names_taken: turns([false, true], [false, false]),
      create_history_begin: ID,
      create_issue: { owner_token: 'ABC!', owner_pinned: false, owner_address: null, owner_why: 'many', txid: TXID },
      create_history_get: { id: ID, kind: 'certificate', title: '수료증 2026', brand: 'ABC', count: 3, names: ['ABC#SURYO260924B-1', 'ABC#SURYO260924B-2', 'ABC#SURYO260924B-3'], recipients: ['이하늘', '박별', '최바다'], status: 'done', txid: TXID },
      qr_svg: '<svg xmlns="http://www.w3.org/2000/svg"></svg>',
    });
    await certificateForm(page, { title: '수료증 2026', recipients: '이하늘\n박별\n최바다' });
    page.$('.create-check').click();
    await flush();
    expect(page.view.view).toBe('review');
    expect(page.$('.create-pass')).toBe(null);
    page.$('.create-make').click();
    await flush();

    expect(page.names()).toEqual(['create_unresolved', 'create_status', 'create_status', 'create_names_taken', 'create_names_taken', 'create_history_begin', 'create_issue', 'create_history_get']);
    const looks = page.calls.filter(([c]) => c === 'create_names_taken').map(([, a]) => a.names);
    expect(looks).toEqual([
      ['ABC#SURYO260924-1', 'ABC#SURYO260924-3'],
      ['ABC#SURYO260924B-1', 'ABC#SURYO260924B-3'],
    ]);
    const begin = page.calls.find(([c]) => c === 'create_history_begin')[1].entry;
    expect(begin).toMatchObject({ kind: 'certificate', title: '수료증 2026', brand: 'ABC', count: 3, fingerprint: null });
    expect(begin.details.recipients).toEqual(['이하늘', '박별', '최바다']);
    expect(page.calls.find(([c]) => c === 'create_issue')[1]).toEqual({
      step: 'uniques',
      brand: 'ABC',
      names: ['ABC#SURYO260924B-1', 'ABC#SURYO260924B-2', 'ABC#SURYO260924B-3'],
      quantity: 0,
      ipfsHash: null,
      passphrase: null,
      historyId: ID,
    });
    expect(page.shell.countdown.mock.calls[0][0]).toEqual({ title: '「수료증 2026」을(를) 만들어요', text: '15.05 RVN이 태워지고 되돌릴 수 없어요' });
    expect(page.view.view).toBe('done');
    expect(page.$('.create-done').textContent).toContain('주인 표가 있는 주소를 확인하지 못해, 노드가 새 거스름 주소로 옮겼을 수 있어요. 지갑 화면 「내 주인 표」에서 지금 주소를 확인해 주세요.');
    expect(page.calls.find(([c]) => c === 'qr_svg')[1]).toEqual({ text: 'https://maker.example/verify/?a=ABC%23SURYO260924B-1' });
    expect(page.$('.create-qr-img').src.startsWith('data:image/svg+xml')).toBe(true);
    expect(page.$('.create-print-all').textContent).toBe('전체 인쇄 · PDF로 저장 (3장)');
    expect(JSON.parse(page.storage.getItem(DRAFT))).toMatchObject({ stage: 'done', names: ['ABC#SURYO260924B-1', 'ABC#SURYO260924B-2', 'ABC#SURYO260924B-3'] });
  });

  it('refuses a recipient named in the title before any command', async () => {
    const page = setup({ create_status: owned });
    await certificateForm(page, { title: '김민 수료', recipients: '김민' });
    const before = page.calls.length;
    page.$('.create-check').click();
    await flush();
    expect(page.calls.length).toBe(before);
    expect(page.$('.create-problem').textContent).toBe('제목에 받는 사람 이름이 들어 있어요. 제목은 증서 번호(공개 장부)에 들어가니, 이름은 받는 사람 칸에만 적어 주세요.');
  });

  it.each([
    ['', '이하늘', '무엇을 만드는지 제목을 적어 주세요.'],
    ['수료', Array.from({ length: 51 }, (_, i) => `사람${i}`).join('\n'), '받는 사람은 한 번에 50명까지예요. 나눠서 만들어 주세요.'],
    ['수료', '가'.repeat(61), '받는 사람 이름은 60자까지 적을 수 있어요.'],
  ])('refuses title %j with its sentence before any command', async (title, recipients, sentence) => {
    const page = setup({ create_status: owned });
    await certificateForm(page, { title, recipients });
    const before = page.calls.length;
    page.$('.create-check').click();
    await flush();
    expect(page.calls.length).toBe(before);
    expect(page.$('.create-problem').textContent).toBe(sentence);
  });

  it.each([
    ['0', '1부터 1000000까지 적어 주세요.'],
    ['1000001', '1부터 1000000까지 적어 주세요.'],
    ['2.5', '1부터 1000000까지 적어 주세요.'],
  ])('refuses a ticket count of %s before any command', async (count, sentence) => {
    const page = setup({ create_status: owned });
    await page.view.enter();
    page.$('[data-kind="ticket"]').click();
    await flush();
    page.type('[name="title"]', '공연');
    page.type('[name="count"]', count);
    const before = page.calls.length;
    page.$('.create-check').click();
    await flush();
    expect(page.calls.length).toBe(before);
    expect(page.$('.create-problem').textContent).toBe(sentence);
  });

  it('discards a check overtaken by a newer one', async () => {
    let first;
    const page = setup({
      create_status: turns(owned, () => new Promise((resolve) => (first = resolve)), owned),
      create_names_taken: [false, false],
    });
    await certificateForm(page, { title: '첫 제목', recipients: '이하늘' });
    page.$('.create-check').click();
    await flush();
    page.type('[name="title"]', '둘째 제목');
    page.$('.create-check').click();
    await flush();
    expect(page.view.view).toBe('review');
    expect(page.$('.create-facts').textContent).toContain('둘째 제목');
    first(owned);
    await flush();
    expect(page.$('.create-facts').textContent).toContain('둘째 제목');
  });

  it('shows a short balance with the missing amount instead of the make button', async () => {
    const page = setup({ create_status: { ...owned, spendable: 10 }, create_names_taken: [false, false] });
    await certificateForm(page, { title: '수료', recipients: '이하늘\n박별\n최바다' });
    page.$('.create-check').click();
    await flush();
    expect(page.$('.create-make')).toBe(null);
    expect(page.$('.create-review').textContent).toContain('5.05 RVN이 모자라요.');
  });
});

describe('one send at a time', () => {
  const owned = { brands: ['ABC'], pending: [], spendable: 500, locked: false };

  it('starts one countdown and one send for two presses, and nothing when the countdown is stopped', async () => {
    let decide;
    const page = setup({ create_status: owned, create_names_taken: [false], create_history_begin: ID, create_issue: { owner_token: 'ABC!', owner_pinned: true, txid: TXID }, create_history_get: { id: ID, kind: 'certificate', names: ['ABC#SURYO260924-1'], status: 'done' } });
    page.shell.countdown.mockImplementation(() => new Promise((resolve) => (decide = resolve)));
    await certificateForm(page, { title: '수료', recipients: '이하늘' });
    page.$('.create-check').click();
    await flush();
    const make = page.$('.create-make');
    make.click();
    make.click();
    await flush();
    expect(page.shell.countdown).toHaveBeenCalledTimes(1);
    expect(make.disabled).toBe(true);
    decide(false);
    await flush();
    expect(page.names()).not.toContain('create_history_begin');
    expect(make.disabled).toBe(false);
    make.click();
    await flush();
    decide(true);
    await flush();
    expect(page.names().filter((c) => c === 'create_issue')).toHaveLength(1);
  });
});

describe('opening the form', () => {
  it('asks for the maker\'s name and tells why when the wallet cannot be read', async () => {
    const page = setup({ create_status: () => Promise.reject('노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused') });
    await page.view.enter();
    page.$('[data-kind="work"]').click();
    await flush();
    expect(page.$('select[name="brand"]').closest('label').hidden).toBe(true);
    expect(page.$('[name="maker"]').closest('label').hidden).toBe(false);
    expect(page.$('.create-problem').textContent).toBe('노드 지갑을 읽지 못했습니다: 노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused');
  });

  it('lists owned brands, then pending ones marked as recording and not choosable', async () => {
    const page = setup({ create_status: { brands: ['ABC', 'XYZ'], pending: ['NEWONE'], spendable: 0, locked: false } });
    await page.view.enter();
    page.$('[data-kind="ticket"]').click();
    await flush();
    const options = [...page.$('select[name="brand"]').options].map((o) => [o.textContent, o.disabled]);
    expect(options).toEqual([
      ['ABC', false],
      ['XYZ', false],
      ['NEWONE · 기록 중', true],
    ]);
    expect(page.$('[name="maker"]').closest('label').hidden).toBe(true);
  });
});

describe('sends that fail', () => {
  const owned = { brands: ['ABC'], pending: [], spendable: 500, locked: false };

  async function send(page) {
    await certificateForm(page, { title: '수료', recipients: '이하늘' });
    page.$('.create-check').click();
    await flush();
    page.$('.create-make').click();
    await flush();
  }

  it('keeps an open outcome as a draft and waits it out instead of forgetting it', async () => {
    const page = setup({
      create_status: owned,
      create_names_taken: [false],
      create_history_begin: ID,
      create_issue: () => Promise.reject('SENT_UNKNOWN: 노드가 300초 안에 답하지 않았습니다.'),
      create_resolve: { state: 'unknown', waited: 120 },
    });
    await send(page);
    expect(page.view.view).toBe('open');
    expect(JSON.parse(page.storage.getItem(DRAFT))).toMatchObject({ stage: 'sent-unknown', step: 'uniques', names: ['ABC#SURYO260924-1'], historyId: ID });
    expect(page.names()).not.toContain('create_history_forget');
    expect(page.calls.at(-1)).toEqual(['create_resolve', { id: ID }]);
    // A second check is refused while the outcome is open.
    expect(page.$('.create-check')).toBe(null);
  });

  it('forgets the entry of a refused send and shows the sentence without its marker', async () => {
    const page = setup({
      create_status: owned,
      create_names_taken: [false],
      create_history_begin: ID,
      create_issue: () => Promise.reject('ISSUE_BUSY: 다른 만들기를 보내는 중이에요. 끝난 뒤에 다시 해 주세요.'),
      create_history_forget: null,
    });
    await send(page);
    expect(page.calls.at(-1)).toEqual(['create_history_forget', { id: ID }]);
    expect(page.$('.create-error').textContent).toBe('다른 만들기를 보내는 중이에요. 끝난 뒤에 다시 해 주세요.');
    expect(page.storage.getItem(DRAFT)).toBe(null);
  });

  it('offers to start a broken history anew', async () => {
    const page = setup({
      create_status: owned,
      create_names_taken: [false],
      create_history_begin: () => Promise.reject('CREATE_HISTORY_CORRUPT: 만든 기록 파일이 손상됐어요. 백업(설정 → 백업)에서 되살리거나, 「기록을 새로 시작」을 눌러 주세요 — 망가진 파일은 지우지 않고 옆에 남겨 둬요.'),
      create_history_restart: { kept: 'create_history.broken-1790000000.json', fingerprints: 2 },
    });
    await send(page);
    expect(page.names()).not.toContain('create_issue');
    const box = page.$('.create-error');
    expect(box.textContent).toContain('만든 기록 파일이 손상됐어요.');
    expect(box.textContent.startsWith('CREATE_HISTORY_CORRUPT')).toBe(false);
    page.$('.create-restart').click();
    await flush();
    expect(page.shell.ask).toHaveBeenCalled();
    expect(page.$('.create-error').textContent).toBe('새로 시작했어요. 망가진 파일은 create_history.broken-1790000000.json(으)로 남겨 뒀어요.');
  });
});

describe('reopening the page', () => {
  it('shows the open outcome from the history even when the draft was lost', async () => {
    const entry = { id: ID, status: 'sent-unknown', kind: 'certificate', title: '수료', brand: 'ABC', count: 2, fingerprint: null, names: [], unknown: { step: 'uniques', names: ['ABC#SURYO260924-1', 'ABC#SURYO260924-2'], at: 1_789_999_000 } };
    const page = setup({ create_unresolved: entry, create_resolve: { state: 'unknown', waited: 1000 } });
    await page.view.enter();
    await flush();
    expect(page.view.view).toBe('open');
    expect(JSON.parse(page.storage.getItem(DRAFT))).toEqual({
      version: 1,
      txid: '',
      kind: 'certificate',
      title: '수료',
      count: 2,
      brand: 'ABC',
      stage: 'sent-unknown',
      step: 'uniques',
      names: ['ABC#SURYO260924-1', 'ABC#SURYO260924-2'],
      historyId: ID,
      updatedAt: 1_789_999_000_000,
    });
    expect(page.names()).toEqual(['create_unresolved', 'create_resolve']);
  });

  it('offers the roll-back after an hour and starts over', async () => {
    const entry = { id: ID, status: 'sent-unknown', kind: 'work', title: '작품', brand: 'ABC', count: 1, fingerprint: null, names: [], unknown: { step: 'uniques', names: ['ABC#JAKPUM260924-1'], at: 1 } };
    const page = setup({ create_unresolved: turns(entry, null), create_resolve: { state: 'not-sent', waited: 4000 }, create_resolve_not_sent: null, create_history_forget: null });
    await page.view.enter();
    await flush();
    expect(page.$('.create-open').textContent).toContain('한 시간 넘게 공개 장부와 지갑 어디에도 안 보여요 — 보내지 않은 것으로 보여요. 처음부터 다시 만들 수 있어요.');
    page.$('.create-not-sent').click();
    await flush();
    expect(page.names().slice(-2)).toEqual(['create_resolve_not_sent', 'create_history_forget']);
    expect(page.storage.getItem(DRAFT)).toBe(null);
    expect(page.view.view).toBe('kinds');
  });

  it('goes on to the done view once the open send is found', async () => {
    const storage = memoryStorage({ [DRAFT]: JSON.stringify({ version: 1, kind: 'work', title: '작품', count: 1, brand: 'ABC', stage: 'sent-unknown', step: 'uniques', txid: '', names: ['ABC#JAKPUM260924-1'], historyId: ID, updatedAt: 1 }) });
    const done = { id: ID, status: 'done', kind: 'work', title: '작품', brand: 'ABC', count: 1, names: ['ABC#JAKPUM260924-1'], txid: '' };
    const page = setup({ create_resolve: { state: 'done', entry: done }, create_history_get: done, qr_svg: 'not a picture' }, { storage });
    await page.view.enter();
    await flush();
    expect(page.view.view).toBe('done');
    expect(page.$('.create-qr').children).toHaveLength(0);
    expect(storage.getItem(DRAFT)).toBe(null);
  });

  it('stops polling when the page is left', async () => {
    const storage = memoryStorage({ [DRAFT]: JSON.stringify({ version: 1, kind: 'work', title: '작품', count: 1, brand: 'ABC', stage: 'sent-unknown', step: 'uniques', txid: '', names: ['ABC#JAKPUM260924-1'], historyId: ID, updatedAt: 1 }) });
    const page = setup({ create_resolve: { state: 'unknown', waited: 10 } }, { storage });
    await page.view.enter();
    await flush();
    const asked = page.calls.length;
    page.view.leave();
    await page.runTimers();
    expect(page.calls.length).toBe(asked);
  });
});

describe('a roster batch', () => {
  const rosterOf = (n) => {
    const all = Array.from({ length: n }, (_, i) => ({ recipient: `사람${i + 1}`, course: '', grade: '', date: '', number: String(i + 1), photo: '', note: '' }));
    return {
      active: () => true,
      lines: () => all,
      issueIndexes: () => all.map((_, i) => i),
      selected: () => null,
      refreshIssued: vi.fn(),
      photos: (idx) => idx.map(() => null),
      handlePaste: () => false,
    };
  };

  it('sends 120 lines as chunks of 50, 50 and 20 after one countdown', async () => {
    let begun = 0;
    const page = setup(
      {
        create_status: { brands: ['ABC'], pending: [], spendable: 1000, locked: false },
        create_names_taken: [false, false],
        create_history_begin: () => `${String(++begun).padStart(2, '0')}`.padEnd(32, 'a'),
        create_issue: { owner_token: 'ABC!', owner_pinned: true, owner_address: 'R1', owner_why: null, txid: TXID },
        create_history_get: (args) => ({ id: args.id, kind: 'certificate', title: '수료', brand: 'ABC', count: 1, names: ['ABC#SURYO260924-1'], status: 'done' }),
      },
      { roster: rosterOf(120) },
    );
    await certificateForm(page, { title: '수료', recipients: '' });
    page.$('.create-check').click();
    await flush();
    expect(page.view.view).toBe('review');
    page.$('.create-make').click();
    await flush();
    expect(page.shell.countdown).toHaveBeenCalledTimes(1);
    expect(page.shell.countdown.mock.calls[0][0]).toEqual({ title: '「수료」 120장을 만들어요', text: '600.37 RVN이 태워지고 되돌릴 수 없어요' });
    const begins = page.calls.filter(([c]) => c === 'create_history_begin').map(([, a]) => a.entry.count);
    expect(begins).toEqual([50, 50, 20]);
    const issues = page.calls.filter(([c]) => c === 'create_issue').map(([, a]) => [a.names.length, a.names[0]]);
    // Runs used earlier in the batch are not looked up again.
    expect(issues).toEqual([
      [50, 'ABC#SURYO260924-1'],
      [50, 'ABC#SURYO260924B-1'],
      [20, 'ABC#SURYO260924C-1'],
    ]);
    expect(page.view.view).toBe('done');
    expect(page.$('.create-done').textContent).toContain('120줄 중 120장을 만들었어요.');
  });
});

describe('a roster batch under a new brand', () => {
  it('registers the brand with the first chunk, then offers the rest', async () => {
    const all = Array.from({ length: 70 }, (_, i) => ({ recipient: `사람${i + 1}`, course: '', grade: '', date: '', number: '', photo: '', note: '' }));
    const roster = { active: () => true, lines: () => all, issueIndexes: () => all.map((_, i) => i), selected: () => null, refreshIssued: () => {}, photos: (idx) => idx.map(() => null), handlePaste: () => false };
    let begun = 0;
    const page = setup(
      {
        create_status: turns(
          { brands: [], pending: [], spendable: 1000, locked: false },
          { brands: [], pending: [], spendable: 1000, locked: false },
          { brands: ['GANADA'], pending: [], spendable: 400, locked: false },
        ),
        create_names_taken: (args) => args.names.map(() => false),
        create_history_begin: () => `${++begun}`.padEnd(32, 'b'),
        create_issue: { owner_token: null, owner_pinned: null, txid: TXID },
        create_history_get: (args) => ({ id: args.id, kind: 'certificate', title: '수료', brand: 'GANADA', count: 50, names: [], status: 'brand-sent' }),
      },
      { roster },
    );
    await certificateForm(page, { title: '수료', recipients: '' });
    page.type('[name="maker"]', '가나다');
    page.$('.create-check').click();
    await flush();
    page.type('.create-brand-typed', 'GANADA');
    page.$('.create-make').click();
    await flush();
    expect(page.view.view).toBe('brand-wait');
    await page.runTimers(5000);
    page.$('.create-go-on').click();
    await flush();
    expect(page.view.view).toBe('done');
    const rest = page.$('.create-rest');
    expect(rest.textContent).toBe('나머지 20장 이어서 만들기');
    rest.click();
    await flush();
    expect(page.view.view).toBe('review');
    page.$('.create-make').click();
    await flush();

    const begins = page.calls.filter(([c]) => c === 'create_history_begin').map(([, a]) => [a.entry.brand, a.entry.count, a.entry.details.recipients.length]);
    expect(begins).toEqual([
      ['GANADA', 50, 50],
      ['GANADA', 20, 20],
    ]);
    const issues = page.calls.filter(([c]) => c === 'create_issue').map(([, a]) => [a.step, a.names.length, a.names[0] ?? null, a.historyId]);
    expect(issues).toEqual([
      ['brand', 0, null, '1'.padEnd(32, 'b')],
      ['uniques', 50, 'GANADA#SURYO260924-1', '1'.padEnd(32, 'b')],
      ['uniques', 20, 'GANADA#SURYO260924B-1', '2'.padEnd(32, 'b')],
    ]);
    expect(page.$('.create-rest')).toBe(null);
  });
});

describe('an open outcome without a history entry', () => {
  const draft = (at) => JSON.stringify({ version: 1, kind: 'ticket', title: '공연', count: 10, brand: 'ABC', stage: 'sent-unknown', step: 'ticket', txid: '', names: ['ABC/GONGYEON260924'], updatedAt: at });

  it('looks the name up and counts the send as not sent only an hour after the draft', async () => {
    const t0 = 1_790_000_000_000;
    const page = setup({ create_names_taken: [false] }, { storage: memoryStorage({ [DRAFT]: draft(t0) }), clock: t0 + 3_599_000 });
    await page.view.enter();
    await flush();
    expect(page.calls.at(-1)).toEqual(['create_names_taken', { names: ['ABC/GONGYEON260924'] }]);
    expect(page.$('.create-not-sent')).toBe(null);
    page.now.ms = t0 + 3_600_000;
    await page.runTimers(5000);
    page.$('.create-not-sent').click();
    await flush();
    expect(page.names()).not.toContain('create_resolve_not_sent');
    expect(page.storage.getItem(DRAFT)).toBe(null);
  });

  it('goes on as sent once the name is found', async () => {
    const page = setup({ create_names_taken: [true], qr_svg: '<svg/>' }, { storage: memoryStorage({ [DRAFT]: draft(1) }) });
    await page.view.enter();
    await flush();
    expect(page.view.view).toBe('done');
    expect(page.$('.create-made-row .mono').textContent).toBe('ABC/GONGYEON260924');
  });
});

describe('the history view', () => {
  it('lists the entries and opens a finished one', async () => {
    const done = { id: ID, status: 'done', kind: 'certificate', title: '수료', display_title: '바리스타 수료', brand: 'ABC', count: 3, names: ['ABC#SURYO260924-1', 'ABC#SURYO260924-2', 'ABC#SURYO260924-3'], recipients: ['김하늘', '이바다', '박나래'], done_at: 1_790_000_000 };
    const page = setup({ create_history_list: [done], create_history_get: done, qr_svg: '<svg/>' });
    await page.view.enter();
    page.$('.create-history-open').click();
    await flush();
    const row = page.$('.create-history-row');
    expect([...row.children].map((c) => c.textContent)).toEqual(['바리스타 수료', 'ABC#SURYO260924-1', '증명서 · 3장', '김하늘 외 2명', '2026-09-21']);
    row.click();
    await flush();
    expect(page.view.view).toBe('done');
    expect([...document.querySelectorAll('.create-made-row')].map((r) => r.textContent.replace('이 사람만', ''))).toEqual(['ABC#SURYO260924-1김하늘', 'ABC#SURYO260924-2이바다', 'ABC#SURYO260924-3박나래']);
  });
});

describe('the done view', () => {
  it('saves the numbered list as CSV with each verification address, and prints one person', async () => {
    const done = { id: ID, status: 'done', kind: 'certificate', title: '수료', brand: 'ABC', count: 2, names: ['ABC#SURYO260924-1', 'ABC#SURYO260924-2'], recipients: ['김하늘', '이바다'], issued_on: '2026-09-24', txid: TXID, done_at: 1 };
    const page = setup({
      create_history_list: [done],
      create_history_get: done,
      qr_svg: '<svg/>',
      certificate_file_save: { path: `/x/certificate-${ID}-list.csv`, where: '/x' },
      create_print: { path: `/x/certificate-${ID}-2.html` },
    });
    await page.view.enter();
    page.$('.create-history-open').click();
    await flush();
    page.$('.create-history-row').click();
    await flush();
    page.$('.create-csv').click();
    await vi.waitFor(() => expect(page.names()).toContain('certificate_file_save'), { timeout: 60_000 });
    const save = page.calls.find(([c]) => c === 'certificate_file_save')[1];
    expect(save).toMatchObject({ kind: 'list', name: `${ID}.csv`, open: true });
    const csv = new TextDecoder('utf-8', { ignoreBOM: true }).decode(Uint8Array.from(atob(save.data), (ch) => ch.charCodeAt(0)));
    expect(csv.split('\r\n')[0]).toBe('\ufeff받는 사람,과정,등급,발급일,번호,공개 장부 이름,거래 번호,확인 주소');
    expect(csv).toContain(`김하늘,수료,,2026-09-24,,ABC#SURYO260924-1,${TXID},https://maker.example/verify/?a=ABC%23SURYO260924-1`);
    document.querySelectorAll('.create-print-one')[1].click();
    await flush();
    expect(page.calls.at(-1)).toEqual(['create_print', { id: ID, lang: 'ko', index: 1 }]);
    expect(page.$('.create-done-out').textContent).toBe(`브라우저에서 열었어요: /x/certificate-${ID}-2.html`);
  });
});

describe('the preview', () => {
  it('renders one sheet in a frame that allows nothing, 220 ms after the last change', async () => {
    const page = setup({
      create_status: { brands: ['ABC'], pending: [], spendable: 0, locked: false },
      create_certificate_preview: '<html><head></head><body class="preview"><script>parent.x=1</script></body></html>',
      certificate_font_css: '@font-face{font-family:"SW Cert Serif"}',
    });
    await certificateForm(page, { title: '수료증 2026', recipients: '이하늘' });
    expect(page.timers.at(-1).ms).toBe(220);
    await page.runTimers(220);
    const ask = page.calls.find(([c]) => c === 'create_certificate_preview')[1];
    expect(ask.entry).toMatchObject({ kind: 'certificate', title: '수료증 2026', names: ['ABC#SURYO260924-1'] });
    expect(ask.entry.details.recipients).toEqual(['이하늘']);
    const frame = page.$('.create-preview-frame');
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.srcdoc).toContain('@font-face{font-family:"SW Cert Serif"}</style></head>');
    expect(frame.style.width).toBe('794px');
  });
});

describe('a dropped document', () => {
  it('starts a certificate with its fingerprint unless a brand is awaited', async () => {
    const print = { fingerprint: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG', name: '계약서.pdf', size: 10 };
    const page = setup({ create_status: { brands: ['ABC'], pending: [], spendable: 0, locked: false }, create_dropped_fingerprint: print });
    await page.view.enter();
    expect(await page.view.handleDrop(['/home/minji/계약서.pdf'])).toBe(null);
    await flush();
    expect(page.view.view).toBe('form');
    expect(page.$('.create-file').textContent).toBe(`붙인 파일: 계약서.pdf · 지문 ${print.fingerprint}`);

    page.storage.setItem(DRAFT, JSON.stringify({ version: 1, kind: 'ticket', title: '공연', count: 10, brand: 'ABC', stage: 'brand-sent', txid: '', updatedAt: 1 }));
    expect(await page.view.handleDrop(['/home/minji/계약서.pdf'])).toBe('이름을 등록하는 중이에요. 등록이 끝나고 마저 만든 뒤에 파일을 놓아 주세요.');
  });
});
