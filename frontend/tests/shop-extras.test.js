import { afterEach, describe, expect, it, vi } from 'vitest';
import { feeGroup } from '../src/main/shop-extras.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the developer-fee card of the shop pane', () => {
  it.each([
    ['an address built in', 'RXqJ7yzC2Tz6Mr1mLmGGw8vGd5jcTBEWZm', '손님이 내는 돈의 1%가 만든 사람에게 갑니다.'],
    ['no address built in', '', '이 프로그램에는 개발비를 받을 주소가 들어 있지 않아 개발비를 걷지 않습니다.'],
  ])('says what happens to the fee with %s', async (_, address, sentence) => {
    const call = vi.fn(async (cmd) => {
      if (cmd === 'fee_read') return { on: true, rate: 0.01, address, percent: 1.0, default_percent: 1.0 };
      if (cmd === 'counter_confirmations') return { confirmations: 1, why: '' };
      return null;
    });
    const view = feeGroup({ call });
    document.body.append(view.group);
    await view.load();
    await flush();
    expect(document.querySelector('.fee-address p').textContent).toBe(sentence);
  });
});
