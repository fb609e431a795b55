// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { VAULT_KEY, needsRelock, openWords, readVault, sealWords, strongPass, writeVault } from '../../src/wallet/vault.js';

// Key stretching and local sockets take their time on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const WORDS = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const PASS = 'correct-horse-42';

function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
  };
}

describe('vault', () => {
  it('creates a vault of 600 000 rounds that opens with its pass phrase only', async () => {
    const s = memoryStorage();
    expect(await writeVault(s, WORDS, PASS)).toBeNull();
    const rec = readVault(s);
    expect(rec).toMatchObject({ v: 2, iter: 600000 });
    expect(Buffer.from(rec.salt, 'base64')).toHaveLength(16);
    expect(Buffer.from(rec.iv, 'base64')).toHaveLength(12);
    expect(s.getItem(VAULT_KEY)).not.toContain('legal');
    expect(await openWords(rec, PASS)).toBe(WORDS);
    expect(await openWords(rec, PASS + 'x')).toBeNull();
    expect(needsRelock(rec, PASS)).toBe(false);
  });

  it('reads the round count from the stored record', async () => {
    const rec = await sealWords(WORDS, PASS, { iter: 210000 });
    expect(await openWords(rec, PASS)).toBe(WORDS);
    // The same record claiming another count derives another key.
    expect(await openWords({ ...rec, iter: 600000 }, PASS)).toBeNull();
    // A record without a count was written with 210 000 rounds.
    const { iter, ...old } = rec;
    expect(iter).toBe(210000);
    expect(await openWords(old, PASS)).toBe(WORDS);
    // Opens, but must be locked again before use.
    expect(needsRelock(rec, PASS)).toBe(true);
  });

  it('refuses records outside the readable round range or of unknown versions', async () => {
    const rec = await sealWords(WORDS, PASS, { iter: 210000 });
    expect(await openWords({ ...rec, iter: 209999 }, PASS)).toBeNull();
    expect(await openWords({ ...rec, iter: 2000001 }, PASS)).toBeNull();
    expect(await openWords({ ...rec, v: 3 }, PASS)).toBeNull();
    expect(needsRelock({ ...rec, v: 1, iter: 600000 }, PASS)).toBe(true);
  });

  it('counts a record without ct, salt or iv as absent', () => {
    const s = memoryStorage();
    s.setItem(VAULT_KEY, JSON.stringify({ v: 2, iter: 600000, salt: 'AA==', iv: 'AA==' }));
    expect(readVault(s)).toBeNull();
    s.setItem(VAULT_KEY, '{not json');
    expect(readVault(s)).toBeNull();
  });

  it.each([
    ['short1!', false],
    ['abcdefghijkl', false],
    ['123456789012', false],
    ['abcdefghijk1', true],
    ['비밀번호는길게쓰자요!!', true],
    ['abc def ghi jkl', false],
    ['a'.repeat(255) + '!', true],
    ['a'.repeat(256) + '!', false],
  ])('judges pass phrase %j strong: %s', (pass, strong) => {
    expect(strongPass(pass)).toBe(strong);
  });

  it('refuses to write with a weak pass phrase or while integrity has failed', async () => {
    const s = memoryStorage();
    expect(await writeVault(s, WORDS, 'abcdefghijkl')).toBe('강한 암호가 필요합니다.');
    expect(await writeVault(s, WORDS, PASS, { integrityFailed: true })).toBe('지갑 무결성 확인이 필요합니다.');
    expect(s.getItem(VAULT_KEY)).toBeNull();
  });

  it('keeps a vault another tab changed since it was opened', async () => {
    const s = memoryStorage();
    await writeVault(s, WORDS, PASS);
    const seen = s.getItem(VAULT_KEY);
    s.setItem(VAULT_KEY, JSON.stringify({ ...JSON.parse(seen), note: 'other tab' }));
    const other = s.getItem(VAULT_KEY);
    expect(await writeVault(s, WORDS, 'another-pass-99', { seenRaw: seen, relock: true })).toBe(
      '다른 탭에서 금고가 바뀌었습니다. 다시 열어 주세요.',
    );
    expect(s.getItem(VAULT_KEY)).toBe(other);
  });

  it('never stores a vault that does not decrypt back to the words', async () => {
    const s = memoryStorage();
    await writeVault(s, WORDS, PASS);
    const before = s.getItem(VAULT_KEY);
    // A crypto whose encryption is damaged: the new vault would not open.
    const broken = {
      getRandomValues: (a) => globalThis.crypto.getRandomValues(a),
      subtle: new Proxy(globalThis.crypto.subtle, {
        get(target, name) {
          if (name === 'encrypt') {
            return async (...args) => {
              const out = new Uint8Array(await target.encrypt(...args));
              out[0] ^= 1;
              return out.buffer;
            };
          }
          const v = target[name];
          return typeof v === 'function' ? v.bind(target) : v;
        },
      }),
    };
    expect(await writeVault(s, WORDS, 'another-pass-99', { seenRaw: before, relock: true, crypto: broken })).toBe(
      '새 금고 검증에 실패했습니다. 기존 금고는 보존됩니다.',
    );
    expect(s.getItem(VAULT_KEY)).toBe(before);
  });
});
