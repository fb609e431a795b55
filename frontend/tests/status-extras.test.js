import { afterEach, describe, expect, it, vi } from 'vitest';
import { extraParts, hashRate, phoneWaiting } from '../src/main/status-extras.js';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the phone requests card', () => {
  it.each([
    ['nothing waiting', { pending: false, requests: 0, guestqr: [] }, 'ok', ['기다리는 폰 요청이 없어요.']],
    ['a phone asking to pair', { pending: true, requests: 0 }, 'warn', ['폰이 연결을 기다려요. 확인 숫자를 보고 허락해 주세요.']],
    ['requests of paired phones', { pending: false, requests: 2 }, 'warn', ['폰 요청 {0}건이 기다려요.', 2]],
    ['guest codes counted as requests', { requests: 1, guestqr: [{}, {}, {}] }, 'warn', ['폰 요청 {0}건이 기다려요.', 3]],
    ['both at once', { pending: true, requests: 1 }, 'warn', ['폰이 연결을 기다리고, 폰 요청 {0}건도 기다려요.', 1]],
    ['an answer of the wrong shape', ['x'], 'ok', ['기다리는 폰 요청이 없어요.']],
  ])('%s', (_, answer, level, line) => {
    expect(phoneWaiting(answer)).toMatchObject({ level, line });
  });

  it('writes the network hash rate in a unit that fits, and nothing while it is unknown', () => {
    expect([hashRate(0), hashRate(null), hashRate(-1), hashRate(4.2e12), hashRate(5.31e9), hashRate(8e6)]).toEqual(['', '', '', '4.2 TH/s', '5.3 GH/s', '8.0 MH/s']);
  });

  it('draws both cards from the program and opens their places', async () => {
    document.body.innerHTML = `
      <article class="part" data-part="phone"><div class="part-head"><span class="dot"></span></div><div data-slot="parts-phone"></div></article>
      <article class="part" data-part="mining"><div class="part-head"><span class="dot"></span></div><div data-slot="parts-mining"></div></article>`;
    const answers = { pairing_waiting: { pending: false, requests: 1 }, miner_running: { running: true }, mining_status: { network_hps: 6.1e12 } };
    const call = vi.fn(async (cmd) => answers[cmd]);
    const openPairing = vi.fn();
    const openMining = vi.fn();
    await extraParts(document, { call, openPairing, openMining }).load();
    expect(document.querySelector('[data-part="phone"] .dot').dataset.level).toBe('warn');
    expect(document.querySelector('[data-slot="parts-phone"] .phone-waiting-line').textContent).toBe('폰 요청 1건이 기다려요.');
    document.querySelector('[data-slot="parts-phone"] button').click();
    expect(openPairing).toHaveBeenCalled();
    expect(document.querySelector('[data-part="mining"] .dot').dataset.level).toBe('ok');
    expect(document.querySelector('[data-slot="parts-mining"]').textContent).toContain('캐는 중');
    expect(document.querySelector('[data-slot="parts-mining"]').textContent).toContain('6.1 TH/s');
    document.querySelector('[data-slot="parts-mining"] button').click();
    expect(openMining).toHaveBeenCalled();
  });
});
