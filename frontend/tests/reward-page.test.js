import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawHeld, rewardTile, rootName } from '../src/main/assets-page.js';
import { renderTodo } from '../src/main/home.js';
import { bookingHeight, entryHeight, ownAddresses, rewardPage, skipList, UNKNOWN_MARK } from '../src/main/reward-page.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const MARKUP = '<img src=x onerror=alert(1)>';

// A fake bridge: answers per command (a value, a function of the args, or an
// Error to refuse), and the calls it saw.
function bridge(answers = {}) {
  const calls = [];
  const defaults = {
    reward_ready: { ready: true, why: '', fix: '' },
    reward_now: { height: 1000, suggest: 1010, seconds_per_block: 60 },
    reward_requests: { requests: [], now: 1000 },
  };
  const call = async (cmd, args = {}) => {
    calls.push([cmd, args]);
    let answer = cmd in answers ? answers[cmd] : defaults[cmd];
    if (typeof answer === 'function') answer = answer(args);
    if (answer instanceof Error) throw answer.message;
    return answer ?? null;
  };
  return { call, calls, named: (cmd) => calls.filter(([c]) => c === cmd) };
}

async function page(answers, { ask: askOver = {}, asset = '' } = {}) {
  const b = bridge(answers);
  const ask = { confirm: vi.fn(async () => true), password: vi.fn(async () => 'pw'), ...askOver };
  const p = rewardPage({ call: b.call, ask, takeAsset: () => asset });
  document.body.append(p.el);
  await p.load();
  await flush();
  return { p, b, ask, el: p.el };
}

const byText = (el, text) => [...el.querySelectorAll('button')].find((b) => b.textContent === text);
const type = (input, value) => {
  input.value = value;
  input.dispatchEvent(new Event('input'));
};

afterEach(() => document.body.replaceChildren());

describe('the booking height', () => {
  it.each([
    [1000, 60, 10, 1010],
    [1000, 60, 1440, 2440],
    [1000, 60, 1, 1002], // never closer than two blocks
    [0, 120, 5, 3], // 2.5 blocks round up
    [0, 240, 10, 3], // 2.5 again
    [0, 45, 10, 13], // 13.33 rounds down
  ])('from %i at %i s a block, %i minutes ahead, is %i', (height, spb, minutes, want) => {
    expect(bookingHeight(height, spb, minutes)).toBe(want);
  });

  it('reads a booking height from block_height, else height, else 0', () => {
    expect(entryHeight({ block_height: 7, height: 9 })).toBe(7);
    expect(entryHeight({ height: 9 })).toBe(9);
    expect(entryHeight({ block_height: '7' })).toBe(0);
    expect(entryHeight({})).toBe(0);
  });
});

describe('the leave-out list', () => {
  it('splits at commas, trims and drops empty pieces', () => {
    expect(skipList(' RA , ,RB,, ')).toEqual(['RA', 'RB']);
    expect(skipList('')).toEqual([]);
  });

  it('takes at most 20 own addresses with a balance or a name', () => {
    const rows = [
      { address: 'RNONE', balance: 0, label: '' },
      { address: 'RPAID', balance: 1.5, label: '' },
      { address: 'RNAMED', balance: 0, label: '매장' },
      { address: 'RBLANK', balance: 0, label: '   ' },
      ...Array.from({ length: 30 }, (_, i) => ({ address: `R${i}`, balance: 1 })),
    ];
    const got = ownAddresses({ rows });
    expect(got.slice(0, 3)).toEqual(['RPAID', 'RNAMED', 'R0']);
    expect(got).toHaveLength(20);
    expect(ownAddresses(null)).toEqual([]);
  });
});

describe('readiness', () => {
  it('shows why in bold and the fix in a warning box and hides the cards when the index is off', async () => {
    const { el, b } = await page({ reward_ready: { ready: false, why: '자산 색인이 꺼져 있습니다', fix: '켜세요.' } });
    const box = el.querySelector('.reward-warning');
    expect(box.hidden).toBe(false);
    expect(box.querySelector('strong').textContent).toBe('자산 색인이 꺼져 있습니다');
    expect(box.querySelector('.reward-fix').textContent).toBe('켜세요.');
    expect(el.querySelector('.reward-cards').hidden).toBe(true);
    expect(b.named('reward_now')).toHaveLength(0);
  });

  it('opens on ten minutes ahead and moves the height with the choice', async () => {
    const { el } = await page();
    expect(el.querySelector('.reward-warning').hidden).toBe(true);
    expect(el.querySelector('.reward-when').textContent).toBe('그때 명단이 굳습니다. (1,010번 블록)');
    byText(el, '내일 이맘때').click();
    expect(el.querySelector('.reward-when').textContent).toBe('그때 명단이 굳습니다. (2,440번 블록)');
    expect(el.querySelector('[data-minutes="1440"]').getAttribute('aria-checked')).toBe('true');
  });

  it('takes the asset the assets page sent it to', async () => {
    const { el, b } = await page({}, { asset: 'MINJI' });
    expect(el.querySelector('#reward-asset').value).toBe('MINJI');
    expect(b.named('reward_requests')[0][1]).toEqual({ asset: 'MINJI' });
  });
});

describe('card 1: booking', () => {
  it('books the trimmed asset at the chosen height and reloads the bookings', async () => {
    const { el, b } = await page();
    el.querySelector('#reward-asset').value = '  minji ';
    byText(el, '1시간 뒤').click();
    el.querySelector('#reward-book').click();
    await flush();
    expect(b.named('reward_request')).toEqual([['reward_request', { asset: 'minji', height: 1060 }]]);
    expect(el.querySelector('.reward-note').textContent).toBe('예약했습니다. 그 블록이 지나면 명단이 굳습니다.');
    expect(b.named('reward_requests')).toHaveLength(2);
  });

  it('shows the refusal in place of the note', async () => {
    const { el, b } = await page({ reward_request: new Error('자산 이름이 필요합니다.') });
    el.querySelector('#reward-book').click();
    await flush();
    expect(el.querySelector('.reward-note').textContent).toBe('자산 이름이 필요합니다.');
    expect(b.named('reward_requests')).toHaveLength(1);
  });
});

describe('card 2: the bookings', () => {
  const listing = {
    now: 1000,
    requests: [
      { asset_name: 'MINJI', block_height: 1012 },
      { asset_name: 'GYM', height: 990 },
      { asset_name: MARKUP },
    ],
  };

  it('shows blocks left while ahead and frozen once passed', async () => {
    const { el } = await page({ reward_requests: listing });
    const rows = [...el.querySelectorAll('.reward-row')];
    expect(rows).toHaveLength(3);
    expect(rows[0].querySelector('.reward-row-height').textContent).toBe('1,012');
    expect(rows[0].querySelector('.reward-left').textContent).toBe('12블록 남음 (약 12분)');
    expect(rows[1].textContent).toContain('굳었습니다');
    expect(rows[2].querySelector('.reward-row-height').textContent).toBe('0');
    // A name from the node is text, never markup.
    expect(rows[2].querySelector('.reward-row-asset').textContent).toBe(MARKUP);
    expect(el.querySelector('img')).toBeNull();
  });

  it('says there is none yet, and keeps the card when a listing fails', async () => {
    let answer = { requests: [], now: 5 };
    const { el } = await page({ reward_requests: () => answer });
    expect(el.querySelector('.reward-list').textContent).toBe('아직 예약이 없습니다.');
    answer = new Error('노드에 닿지 못했습니다');
    el.querySelector('#reward-asset').dispatchEvent(new Event('change'));
    await flush();
    expect(el.querySelector('.reward-list').textContent).toBe('아직 예약이 없습니다.');
  });

  it('reads a frozen list and pays against it', async () => {
    const { el, b } = await page({ reward_requests: listing, reward_snapshot: { asset: 'GYM', height: 990, holders: 3, total_owned: 1234.5, owners: [] } });
    byText(el.querySelectorAll('.reward-row')[1], '명단 보기').click();
    await flush();
    expect(b.named('reward_snapshot')[0][1]).toEqual({ asset: 'GYM', height: 990 });
    const out = el.querySelectorAll('.reward-snapshot')[1];
    expect(out.textContent).toContain('보유자 3명');
    expect(out.textContent).toContain('합계');
    expect(out.textContent).toContain('1,234.5');
    expect(el.querySelector('.reward-basis').textContent).toBe('GYM · 990번 블록 명단으로 나눕니다.');
  });
});

describe('card 3: sharing out', () => {
  const dryAnswer = { asset: 'MINJI', pay_with: 'RVN', height: 1010, amount: 12, dry: true, result: { payments: [{ address: 'RA', amount: 12 }], note: MARKUP } };

  async function ready(answers, options) {
    const got = await page({ reward_distribute: (a) => (a.dry ? dryAnswer : { ...dryAnswer, dry: false, result: { batch_results: [] } }), ...answers }, options);
    const { el } = got;
    el.querySelector('#reward-asset').value = 'MINJI';
    type(el.querySelector('#reward-pay'), ' rvn ');
    type(el.querySelector('#reward-amount'), '12');
    type(el.querySelector('#reward-skip'), ' RA, ,RB ');
    return got;
  }

  it('sends only after a dry run, which asks with no pass phrase and shows what goes out', async () => {
    const { el, b } = await ready();
    const send = el.querySelector('#reward-send');
    expect(send.disabled).toBe(true);
    el.querySelector('#reward-dry').click();
    expect(el.querySelector('.reward-result').textContent).toBe('계산 중…');
    await flush();
    expect(b.named('reward_distribute')[0][1]).toEqual({ asset: 'MINJI', height: 1010, payWith: 'rvn', amount: 12, skip: ['RA', 'RB'], dry: true, passphrase: null });
    const result = el.querySelector('.reward-result');
    expect(result.querySelector('.reward-result-head').textContent).toBe('이렇게 나갑니다');
    expect(result.querySelector('pre').textContent).toBe(JSON.stringify(dryAnswer.result, null, 2));
    expect(el.querySelector('img')).toBeNull();
    expect(send.disabled).toBe(false);
    // Changing what is paid asks for another dry run.
    type(el.querySelector('#reward-amount'), '13');
    expect(send.disabled).toBe(true);
  });

  it('asks twice, then sends with the pass phrase and closes again', async () => {
    const { el, b, ask } = await ready();
    el.querySelector('#reward-dry').click();
    await flush();
    el.querySelector('#reward-send').click();
    await flush();
    const question = ask.confirm.mock.calls[0][0];
    expect(question.title).toBe('정말 보낼까요?');
    expect(question.lines).toHaveLength(1);
    expect(question.lines[0].textContent).toBe('MINJI 보유자에게 rvn 12 을 나눠 줍니다. 되돌릴 수 없습니다.');
    expect(question.confirm).toBe('보내기');
    expect(ask.password.mock.calls[0][0]).toEqual({ title: '지갑 암호', note: '한 번만 열고 바로 잠급니다.' });
    expect(b.named('reward_distribute')[1][1]).toMatchObject({ dry: false, passphrase: 'pw' });
    expect(el.querySelector('.reward-result-head').textContent).toBe('보냈습니다');
    expect(el.querySelector('#reward-send').disabled).toBe(true);
  });

  it.each([
    ['the question', { confirm: vi.fn(async () => false) }],
    ['the pass phrase', { password: vi.fn(async () => null) }],
    ['an empty pass phrase', { password: vi.fn(async () => '') }],
  ])('stops when %s is cancelled', async (_what, askOver) => {
    const { el, b } = await ready({}, { ask: askOver });
    el.querySelector('#reward-dry').click();
    await flush();
    el.querySelector('#reward-send').click();
    await flush();
    expect(b.named('reward_distribute')).toHaveLength(1);
    expect(el.querySelector('#reward-send').disabled).toBe(false);
  });

  it('shows a refusal as it is', async () => {
    const { el } = await ready({ reward_distribute: new Error('나눠 줄 양이 0보다 커야 합니다.') });
    el.querySelector('#reward-dry').click();
    await flush();
    expect(el.querySelector('.reward-result').textContent).toBe('나눠 줄 양이 0보다 커야 합니다.');
    expect(el.querySelector('#reward-send').disabled).toBe(true);
  });

  it('offers the status of a distribution whose outcome is unknown', async () => {
    let real = 0;
    const { el, b } = await ready({
      reward_distribute: (a) => (a.dry ? dryAnswer : (real++, new Error(`${UNKNOWN_MARK}노드가 20초 안에 답하지 않았습니다. 알 수 없습니다.`))),
      reward_status: { status: 'Complete', transaction_ids: ['ab'] },
    });
    el.querySelector('#reward-dry').click();
    await flush();
    el.querySelector('#reward-send').click();
    await flush();
    expect(real).toBe(1);
    const result = el.querySelector('.reward-result');
    expect(result.querySelector('p').textContent).toBe('노드가 20초 안에 답하지 않았습니다. 알 수 없습니다.');
    result.querySelector('#reward-status').click();
    await flush();
    expect(b.named('reward_status')[0][1]).toEqual({ asset: 'MINJI', height: 1010, payWith: 'rvn', amount: 12, skip: ['RA', 'RB'] });
    expect(result.textContent).toContain('나눠 주기 상태');
    expect(result.querySelector('pre').textContent).toBe(JSON.stringify({ status: 'Complete', transaction_ids: ['ab'] }, null, 2));
  });

  it('fills the leave-out field with the wallet own addresses', async () => {
    const { el } = await ready({ addr_book: { rows: [{ address: 'RX', balance: 2 }, { address: 'RY', label: '금고' }, { address: 'RZ', balance: 0 }] } });
    el.querySelector('#reward-fill').click();
    await flush();
    expect(el.querySelector('#reward-skip').value).toBe('RX, RY');
  });
});

describe('the ways to the page', () => {
  it.each([
    ['MINJI_BAKERY', 'MINJI_BAKERY'],
    ['MINJI_BAKERY!', 'MINJI_BAKERY'],
    ['MINJI_BAKERY/BREAD_COUPON', 'MINJI_BAKERY'],
    ['GYM/M#A7K2', 'GYM'],
    ['$TOKEN', 'TOKEN'],
  ])('an asset row of %s opens it on %s', (name, root) => {
    expect(rootName(name)).toBe(root);
    const onReward = vi.fn();
    const onOpen = vi.fn();
    const list = drawHeld([{ name, amount: 1, ipfs_hash: 'Qm' }], onOpen, undefined, undefined, onReward);
    const button = [...list.querySelectorAll('button')].find((b) => b.textContent === '나눠주기');
    button.click();
    expect(onReward).toHaveBeenCalledWith(root);
    expect(onOpen).not.toHaveBeenCalled();
  });

  it('the tile opens it without an asset', () => {
    const onReward = vi.fn();
    rewardTile({ onReward }).button.click();
    expect(onReward).toHaveBeenCalledWith('');
  });

  it('the home screen offers it only when the node cannot count holders', () => {
    const el = document.createElement('div');
    renderTodo(el, { ok: true, value: { ready: false } });
    const row = el.querySelector('button');
    expect(row.textContent).toBe('나눠주기·팬 수를 셀 수 없습니다');
    expect(row.dataset.goto).toBe('reward');
    renderTodo(el, { ok: true, value: { ready: true } });
    expect(el.childElementCount).toBe(0);
    renderTodo(el, { ok: false, error: 'x' });
    expect(el.childElementCount).toBe(0);
  });
});
