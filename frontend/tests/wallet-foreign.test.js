import { afterEach, describe, expect, it, vi } from 'vitest';
import { foreignCard, spendAge } from '../src/main/wallet-foreign.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

const NOW = 1_750_000_000;
const spend = (over = {}) => ({ txid: 'ab'.repeat(32), time: NOW - 120, address: 'RXyzAbCdEfGhJkLmNpQrStUvWxYz123456', amount: 1.5, asset: null, is_owner_token: false, ...over });

async function mount(answers) {
  const queue = [...answers];
  const call = vi.fn(async () => {
    const next = queue.shift();
    if (next instanceof Error) throw next;
    return next;
  });
  const view = foreignCard({ call, now: () => NOW * 1000 });
  document.body.append(view.card);
  await view.load();
  await flush();
  return { view, call };
}

const box = () => document.querySelector('.foreign-box');
const lines = () => [...document.querySelectorAll('.foreign-spend')].map((e) => e.textContent);

describe('the age of a spend', () => {
  it.each([
    [0, null],
    [NOW - 59, ['방금']],
    [NOW - 60, ['{0}분 전', 1]],
    [NOW - 3599, ['{0}분 전', 59]],
    [NOW - 3600, ['{0}시간 전', 1]],
    [NOW - 86399, ['{0}시간 전', 23]],
    [NOW - 86400 * 3 - 5, ['{0}일 전', 3]],
  ])('time %s reads %j', (time, want) => {
    expect(spendAge(time, NOW)).toEqual(want);
  });
});

describe('the warning of spends this app did not send', () => {
  it('asks for the last 24 hours and lists at most five spends with the headline, advice and note', async () => {
    const spends = [
      spend(),
      spend({ asset: 'SHOP', amount: 3, address: 'RAssetDestination0000000000000000' }),
      spend({ time: 0 }),
      spend(),
      spend(),
      spend({ amount: 99 }),
    ];
    const { call } = await mount([{ spends, trustworthy: false, note: '앱을 켠 뒤 이 앱이 보낸 기록이 아직 없어, 아래 목록에 정상 출금이 섞일 수 있습니다.' }]);
    expect(call).toHaveBeenCalledWith('foreign_spends', { sinceHours: 24 });
    expect(box().querySelector('.foreign-head').textContent).toBe('이 앱이 보내지 않은 출금이 6건 있습니다.');
    expect(lines()).toEqual([
      '2분 전 · RVN 1.5 → RXyzAbCdEfGh…',
      '2분 전 · SHOP 3 → RAssetDestin…',
      ' · RVN 1.5 → RXyzAbCdEfGh…',
      '2분 전 · RVN 1.5 → RXyzAbCdEfGh…',
      '2분 전 · RVN 1.5 → RXyzAbCdEfGh…',
    ]);
    expect(box().querySelector('.foreign-advice').textContent).toBe('직접 보내신 것이면 괜찮습니다. 아니라면 자동 판매를 끄고 이 컴퓨터를 끄세요.');
    expect(box().querySelector('.foreign-advice strong').textContent).toBe('자동 판매를 끄고 이 컴퓨터를 끄세요.');
    expect(box().querySelector('.foreign-note').textContent).toBe('앱을 켠 뒤 이 앱이 보낸 기록이 아직 없어, 아래 목록에 정상 출금이 섞일 수 있습니다.');
    expect(box().querySelector('.foreign-owner')).toBeNull();
  });

  it('says in the danger style when an ownership token left', async () => {
    await mount([{ spends: [spend({ asset: 'SHOP!', amount: 1, is_owner_token: true })], trustworthy: true, note: '' }]);
    const owner = box().querySelector('.foreign-owner');
    expect(owner.querySelector('.danger').textContent).toBe('소유권 토큰이 나갔습니다.');
    expect(owner.textContent).toBe('소유권 토큰이 나갔습니다. 그 자산의 발행권이 넘어갔습니다.');
    expect(box().querySelector('.foreign-note')).toBeNull();
  });

  it('empties the box for no spends, and keeps the last warning when a refresh fails', async () => {
    const { call } = await mount([{ spends: [spend()], trustworthy: true, note: '' }, new Error('노드에 닿지 못했습니다.'), { spends: [], trustworthy: true, note: '' }]);
    expect(lines()).toHaveLength(1);

    document.querySelector('.foreign-refresh').click();
    await flush();
    expect(call).toHaveBeenCalledTimes(2);
    expect(lines()).toHaveLength(1);
    expect(document.body.textContent).not.toContain('노드에 닿지 못했습니다.');

    document.querySelector('.foreign-refresh').click();
    await flush();
    expect(box().childNodes).toHaveLength(0);
  });

  it('draws chain texts as text, never as markup', async () => {
    await mount([{ spends: [spend({ asset: '<img src=x onerror=alert(1)>', address: '<b>RRRRRRRRRRRR' })], trustworthy: true, note: '<i>n</i>' }]);
    expect(box().querySelector('img, b, i')).toBeNull();
    expect(lines()[0]).toContain('<img src=x onerror=alert(1)>');
  });
});
