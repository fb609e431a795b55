import { describe, expect, it, vi } from 'vitest';
import { drawOwnerTokens, drawWhose, ownerTokensCard, whoseCard } from '../src/main/wallet-whose.js';

const ADDRESS = 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq';
const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const holder = (nodes) => {
  const div = document.createElement('div');
  div.append(...[nodes].flat().filter(Boolean));
  return div;
};
const HOLDINGS = {
  rvn: { confirmed: 1.5, unconfirmed: 0.25 },
  assets: [
    { owner: true, name: 'SHOP!', amount: 1, unconfirmed: false },
    { owner: false, name: 'SHOP/BREAD', amount: 12.5, unconfirmed: true },
  ],
  partial: false,
  checked: 7,
  total: 7,
  error: null,
};

describe('whose address it is', () => {
  it.each([
    [{ state: 'mine', kind: 'receive', index: 3 }, '이 지갑의 받는 주소 #3입니다.'],
    [{ state: 'mine', kind: 'receive', index: 0 }, '이 지갑의 받는 주소 #0입니다.'],
    [{ state: 'mine', kind: 'change', index: 12 }, '이 지갑의 거스름돈 주소 #12입니다.'],
    [{ state: 'mine', kind: 'change', index: null }, '이 지갑의 거스름돈 주소입니다.'],
    [{ state: 'mine', kind: 'hd', index: null }, '이 지갑의 주소입니다.'],
    [{ state: 'mine', kind: 'imported', index: null }, '이 지갑에 가져온 열쇠의 주소입니다.'],
    [{ state: 'watch', kind: null, index: null }, '지켜보기만 하는 주소입니다.'],
    [{ state: 'not_mine', kind: null, index: null }, '다른 사람의 주소입니다.'],
    [{ state: 'invalid', kind: null, index: null }, '올바른 주소가 아닙니다.'],
    [{}, '올바른 주소가 아닙니다.'],
  ])('%o reads %s', (answer, headline) => {
    const el = drawWhose({ address: ADDRESS, holdings: answer.state === 'mine' ? HOLDINGS : null, ...answer });
    expect(el.querySelector('.whose-head').textContent).toBe(headline);
    expect(Boolean(el.querySelector('.holdings'))).toBe(answer.state === 'mine');
  });

  it('lists what the own address holds: RVN, owner tokens marked and assets still waiting', () => {
    const el = drawWhose({ address: ADDRESS, state: 'mine', kind: 'receive', index: 3, holdings: HOLDINGS });
    expect([...el.querySelectorAll('.fact dd')].map((d) => d.textContent)).toEqual(['1.5 RVN', '0.25 RVN']);
    const rows = [...el.querySelectorAll('.asset-row')].map((r) => [r.querySelector('.asset-name').textContent, r.querySelector('.asset-tags').textContent, r.querySelector('.asset-amount').textContent]);
    expect(rows).toEqual([
      ['SHOP!', '소유 토큰', '1'],
      ['SHOP/BREAD', '확인 전', '12.5'],
    ]);
    expect(el.textContent).not.toContain('살펴봤어요');
  });

  it('says when only part of the wallet was looked at and what could not be read', () => {
    const el = drawWhose({
      address: ADDRESS,
      state: 'mine',
      kind: 'receive',
      index: 3,
      holdings: { rvn: { confirmed: 0, unconfirmed: 0 }, assets: [], partial: true, checked: 200, total: 250, error: 'listunspent: 지갑이 바쁩니다.' },
    });
    expect(el.textContent).toContain('지갑의 자산 기록 250건 가운데 200건만 살펴봤어요.');
    expect(el.querySelector('.notice.warn').textContent).toBe('일부를 읽지 못했어요: listunspent: 지갑이 바쁩니다.');
    expect(el.textContent).toContain('이 주소에는 자산이 없어요.');
  });

  it('asks the program with the pasted text, skips an empty paste and shows a failure in place', async () => {
    const call = vi.fn().mockResolvedValueOnce({ address: ADDRESS, state: 'not_mine', kind: null, index: null, holdings: null }).mockRejectedValueOnce('노드에 닿지 못했습니다');
    const card = whoseCard({ call });
    await card.ask('   ');
    expect(call).not.toHaveBeenCalled();
    await card.ask(`raven:${ADDRESS}?amount=5`);
    expect(call).toHaveBeenCalledWith('addr_whose', { address: `raven:${ADDRESS}?amount=5` });
    expect(card.card.querySelector('.whose-head').textContent).toBe('다른 사람의 주소입니다.');
    await card.ask(ADDRESS);
    expect(card.card.querySelector('.whose-out').textContent).toBe('노드에 닿지 못했습니다');
    expect(card.card.querySelector('button[type="submit"]').disabled).toBe(false);
  });
});

describe('showing an address is this wallet\'s', () => {
  const flush = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  const mine = { address: ADDRESS, state: 'mine', kind: 'receive', index: 3, holdings: { rvn: { confirmed: 0, unconfirmed: 0 }, assets: [] } };

  it('signs a text with an address of this wallet, asking the pass phrase only when the wallet is locked', async () => {
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'addr_whose') return mine;
      if (cmd === 'sign_message' && args.passphrase === undefined) throw '지갑이 잠겨 있습니다. 암호를 넣어 주세요.';
      return { address: ADDRESS, message: args.message, signature: 'H9sig=' };
    });
    const prompt = vi.fn(async () => 'pw');
    const card = whoseCard({ call, prompt });
    document.body.append(card.card);
    await card.ask(ADDRESS);
    const box = card.card.querySelector('.prove-box');
    box.querySelector('.prove-message').value = '주문 #7 은 제 것입니다';
    box.querySelector('form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(call.mock.calls.filter(([c]) => c === 'sign_message').map(([, a]) => a)).toEqual([
      { address: ADDRESS, message: '주문 #7 은 제 것입니다' },
      { address: ADDRESS, message: '주문 #7 은 제 것입니다', passphrase: 'pw' },
    ]);
    expect(box.querySelector('.prove-signature').textContent).toBe('H9sig=');
    document.body.innerHTML = '';
  });

  it('offers no signing under an address that is not this wallet\'s, and asks for a text first', async () => {
    const call = vi.fn(async (cmd, args) => (args.address === ADDRESS ? mine : { address: 'Rother', state: 'not_mine', kind: null, index: null, holdings: null }));
    const card = whoseCard({ call });
    await card.ask('Rother');
    expect(card.card.querySelector('.prove-box')).toBeNull();
    await card.ask(ADDRESS);
    card.card.querySelector('.prove-box form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(call.mock.calls.map(([c]) => c)).not.toContain('sign_message');
    expect(card.card.querySelector('.prove-out').textContent).toBe('서명할 문장을 적어 주세요.');
  });
});

describe('where the owner tokens are', () => {
  it('shows each token with its addresses, the unknown count and the partial note', () => {
    const el = holder(
      drawOwnerTokens({
        tokens: [
          { name: 'SHOP!', amount: 1, addresses: ['RA'], unconfirmed: false, unknown: 0 },
          { name: 'SHOP/BREAD!', amount: 1, addresses: ['RA', 'RB'], unconfirmed: true, unknown: 2 },
        ],
        partial: true,
      }),
    );
    const rows = [...el.querySelectorAll('.token-row')];
    expect(rows.map((r) => r.querySelector('.asset-name').textContent)).toEqual(['SHOP!', 'SHOP/BREAD!']);
    expect(rows.map((r) => [...r.querySelectorAll('.token-addresses li')].map((li) => li.textContent))).toEqual([['RA'], ['RA', 'RB']]);
    expect(rows[0].textContent).not.toMatch(/확인 전|확인하지 못했어요|나뉘어/);
    expect(rows[1].textContent).toContain('확인 전');
    expect(rows[1].textContent).toContain('2건은 어느 주소에 있는지 확인하지 못했어요.');
    expect(rows[1].textContent).toContain('여러 주소에 나뉘어 있어요.');
    expect(el.textContent).toContain('앞의 200건만 살펴봤어요');
  });

  it('says so when the wallet has none', () => {
    expect(holder(drawOwnerTokens({ tokens: [], partial: false })).textContent).toContain('이 지갑에는 소유 토큰이 없어요.');
  });

  it('shows a failure with a retry that asks again', async () => {
    const call = vi.fn().mockRejectedValueOnce('노드에 닿지 못했습니다').mockResolvedValueOnce({ tokens: [], partial: false });
    const card = ownerTokensCard({ call });
    await card.load();
    expect(card.card.querySelector('.state-error').textContent).toContain('노드에 닿지 못했습니다');
    card.card.querySelector('.state-error button').click();
    await flush();
    expect(call).toHaveBeenCalledTimes(2);
    expect(card.card.textContent).toContain('이 지갑에는 소유 토큰이 없어요.');
  });
});
