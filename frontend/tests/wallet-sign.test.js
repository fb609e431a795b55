import { describe, expect, it, vi } from 'vitest';
import { NO_PASSPHRASE, signWithWallet } from '../src/main/wallet-sign.js';

const ADDRESS = 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq';
const SIGNED = { address: ADDRESS, message: 'open #7', signature: 'H3k=' };
const LOCKED = '지갑이 잠겨 있습니다. 암호가 필요합니다.';

// The stand-in node: locked unless given the right pass phrase.
function node({ locked = true, pass = 'correct horse' } = {}) {
  return vi.fn(async (cmd, args) => {
    if (args.address !== ADDRESS) throw '이 지갑의 주소가 아닙니다. 내 주소로만 서명할 수 있습니다.';
    if (!locked) return SIGNED;
    if (args.passphrase === undefined) throw LOCKED;
    if (args.passphrase !== pass) throw 'walletpassphrase: The wallet passphrase entered was incorrect.';
    return SIGNED;
  });
}

describe('signing with a wallet address', () => {
  it('signs at once with an open wallet and never asks for the pass phrase', async () => {
    const call = node({ locked: false });
    const prompt = vi.fn();
    await expect(signWithWallet(call, ADDRESS, 'open #7', { prompt })).resolves.toEqual(SIGNED);
    expect(call.mock.calls).toEqual([['sign_message', { address: ADDRESS, message: 'open #7' }]]);
    expect(prompt).not.toHaveBeenCalled();
  });

  it('asks for the pass phrase when the wallet is locked and signs once more with it', async () => {
    const call = node();
    const prompt = vi.fn(async () => 'correct horse');
    await expect(signWithWallet(call, ADDRESS, 'open #7', { prompt })).resolves.toEqual(SIGNED);
    expect(call.mock.calls).toEqual([
      ['sign_message', { address: ADDRESS, message: 'open #7' }],
      ['sign_message', { address: ADDRESS, message: 'open #7', passphrase: 'correct horse' }],
    ]);
  });

  it.each([
    ['an empty pass phrase', ''],
    ['a cancelled prompt', null],
  ])('stops without a second call after %s', async (_, answer) => {
    const call = node();
    await expect(signWithWallet(call, ADDRESS, 'open #7', { prompt: async () => answer })).rejects.toBe(NO_PASSPHRASE);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it('passes on any other refusal without asking', async () => {
    const prompt = vi.fn();
    await expect(signWithWallet(node(), 'Rsomeoneelse', 'open #7', { prompt })).rejects.toBe('이 지갑의 주소가 아닙니다. 내 주소로만 서명할 수 있습니다.');
    expect(prompt).not.toHaveBeenCalled();
  });

  it('passes on the refusal of a wrong pass phrase and asks only once', async () => {
    const prompt = vi.fn(async () => 'wrong');
    await expect(signWithWallet(node(), ADDRESS, 'open #7', { prompt })).rejects.toMatch(/incorrect/);
    expect(prompt).toHaveBeenCalledTimes(1);
  });
});
