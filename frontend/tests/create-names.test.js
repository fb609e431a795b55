// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  assetNames,
  brandCandidates,
  brandFromName,
  chunksOf,
  dateCode,
  estimate,
  isBrand,
  readDraft,
  romanizeWords,
  runLetter,
  titleCode,
  verifyLink,
  withoutMarker,
} from '../src/main/create-names.js';
import { t } from '../src/shared/i18n.js';

describe('romanization', () => {
  it.each([
    ['한빛 필라테스', ['HAN', 'BIT', 'PIL', 'RA', 'TE', 'SEU']],
    ['수료증 2026', ['SU', 'RYO', 'JEUNG', '2026']],
    ['Café 9 sol', ['CAF', '9', 'SOL']],
    ['닭 꽃 읽', ['DAK', 'KKOT', 'IK']],
    ['ab한cd', ['AB', 'HAN', 'CD']],
    ['★♥!!', []],
  ])('%s', (text, words) => {
    expect(romanizeWords(text)).toEqual(words);
  });

  it('reads decomposed Hangul as the composed syllables', () => {
    expect(romanizeWords('가나'.normalize('NFD'))).toEqual(['GA', 'NA']);
  });
});

describe('brand', () => {
  it.each([
    ['한빛 필라테스', 'HANBITPILRAT'],
    ['가나', 'GANA'],
    ['★♥!!', null],
    ['가', null],
    ['rvn', null],
    ['Ravencoin', null],
  ])('%s gives %s', (name, brand) => {
    expect(brandFromName(name)).toBe(brand);
  });

  it('keeps the rule of the create step', () => {
    expect(['ABC', 'A1B2C3D4E5F6'].every(isBrand)).toBe(true);
    expect(['AB', 'A1B2C3D4E5F6G', 'abc', 'AB_C', 'DIRAD', 'RVN'].some(isBrand)).toBe(false);
  });

  it('offers the brand, then its first 11 characters with a digit', () => {
    expect(brandCandidates('ABC')).toEqual(['ABC', 'ABC2', 'ABC3', 'ABC4', 'ABC5', 'ABC6', 'ABC7', 'ABC8', 'ABC9']);
    const long = brandCandidates('HANBITPILRAT');
    expect(long[1]).toBe('HANBITPILRA2');
    expect(long).toHaveLength(9);
  });
});

describe('asset names', () => {
  it('codes a title by whole words up to 8 letters', () => {
    expect(titleCode('수료증 2026', 'certificate')).toBe('SURYO');
    expect(titleCode('Extraordinary course', 'work')).toBe('EXTRAORD');
    expect(titleCode('!!!', 'certificate')).toBe('CERT');
    expect(titleCode('', 'ticket')).toBe('TICKET');
    expect(titleCode('—', 'work')).toBe('WORK');
  });

  it('numbers certificates under the brand, with a run letter from the second run', () => {
    const base = { kind: 'certificate', brand: 'ABC', code: 'SURYO', date: dateCode('2026-09-24'), count: 3 };
    expect(assetNames({ ...base, run: 0 }).names).toEqual(['ABC#SURYO260924-1', 'ABC#SURYO260924-2', 'ABC#SURYO260924-3']);
    expect(assetNames({ ...base, run: 1 }).names).toEqual(['ABC#SURYO260924B-1', 'ABC#SURYO260924B-2', 'ABC#SURYO260924B-3']);
  });

  it('makes one ticket name', () => {
    expect(assetNames({ kind: 'ticket', brand: 'ABC', code: 'TICKET', date: '260924', run: 2, count: 1000 }).names).toEqual(['ABC/TICKET260924C']);
  });

  it('skips I and O among the run letters and refuses run 24', () => {
    expect([0, 1, 7, 8, 12, 13, 23].map(runLetter)).toEqual(['', 'B', 'H', 'J', 'N', 'P', 'Z']);
    const refused = assetNames({ kind: 'work', brand: 'ABC', code: 'WORK', date: '260924', run: 24, count: 1 });
    expect(t(...refused.error)).toBe('같은 날 같은 제목으로는 더 만들 수 없습니다. 제목을 바꿔 주세요.');
  });

  it('refuses 0 or 51 unique names', () => {
    for (const count of [0, 51]) {
      const refused = assetNames({ kind: 'certificate', brand: 'ABC', code: 'CERT', date: '260924', run: 0, count });
      expect(t(...refused.error)).toBe('한 번에 1~50장까지 만들 수 있습니다.');
    }
  });

  it('takes the date code from the creation date', () => {
    expect(dateCode('2026-09-24')).toBe('260924');
    expect(dateCode('26-09-24')).toBe(null);
  });
});

describe('cost estimate', () => {
  it.each([
    [{ kind: 'ticket', count: 100, newBrand: true }, 600.1],
    [{ kind: 'certificate', count: 20, newBrand: false }, 100.07],
    [{ kind: 'certificate', count: 1, newBrand: false }, 5.05],
    [{ kind: 'work', count: 50, newBrand: false }, 250.16],
    [{ kind: 'work', count: 1, newBrand: true }, 505.1],
  ])('%o costs %s', (what, rvn) => {
    expect(estimate(what)).toBe(rvn);
  });
});

describe('verification link', () => {
  it('puts the percent-encoded name after the base', () => {
    expect(verifyLink('https://maker.example/verify/', 'ABC#SURYO260924-1')).toBe('https://maker.example/verify/?a=ABC%23SURYO260924-1');
    expect(verifyLink(null, 'ABC')).toBe(null);
  });
});

describe('local draft', () => {
  const good = {
    version: 1,
    kind: 'certificate',
    title: '수료증',
    count: 3,
    brand: 'ABC',
    stage: 'sent-unknown',
    step: 'uniques',
    txid: '',
    fingerprint: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG',
    names: ['ABC#SURYO260924-1'],
    updatedAt: 1_790_000_000_000,
    historyId: '0123456789abcdef0123456789abcdef',
  };

  it('keeps a draft that passes every rule', () => {
    expect(readDraft(JSON.stringify(good))).toEqual(good);
  });

  it('replaces an unusable time by now', () => {
    expect(readDraft({ ...good, updatedAt: 1.5 }, 42).updatedAt).toBe(42);
    expect(readDraft({ ...good, updatedAt: undefined }, 42).updatedAt).toBe(42);
  });

  it.each([
    ['version', 2],
    ['kind', 'coupon'],
    ['title', 'x'.repeat(81)],
    ['count', 51],
    ['count', 0],
    ['count', 2.5],
    ['brand', 'RVN'],
    ['brand', 'ab'],
    ['stage', 'started'],
    ['step', undefined],
    ['step', 'other'],
    ['txid', 'ABCDEF'.padEnd(64, '0')],
    ['txid', undefined],
    ['fingerprint', 'Qm0000000000000000000000000000000000000000000'],
    ['names', Array(51).fill('A')],
    ['names', ['x'.repeat(33)]],
    ['historyId', '0123456789ABCDEF0123456789ABCDEF'],
  ])('is no draft with %s = %o', (key, value) => {
    expect(readDraft({ ...good, [key]: value })).toBe(null);
  });

  it('lets a ticket count go to a million and needs no step outside an open outcome', () => {
    const ticket = { ...good, kind: 'ticket', count: 1_000_000, stage: 'brand-sent', step: undefined, txid: 'a'.repeat(64) };
    expect(readDraft(ticket)?.count).toBe(1_000_000);
    expect(readDraft({ ...ticket, count: 1_000_001 })).toBe(null);
  });

  it('is no draft for text that is not JSON', () => {
    expect(readDraft('{')).toBe(null);
    expect(readDraft(null)).toBe(null);
    expect(readDraft('[1]')).toBe(null);
  });
});

describe('helpers', () => {
  it('cuts lines into chunks of 50', () => {
    const chunks = chunksOf(Array.from({ length: 120 }, (_, i) => i));
    expect(chunks.map((c) => c.length)).toEqual([50, 50, 20]);
    expect(chunks[2][0]).toBe(100);
  });

  it('drops the upper-case marker of an error', () => {
    expect(withoutMarker('SENT_UNKNOWN_PENDING: 보냈는지 아직 모르는 만들기가 있어요(수료증).')).toBe('보냈는지 아직 모르는 만들기가 있어요(수료증).');
    expect(withoutMarker('노드에 닿지 못했습니다: x')).toBe('노드에 닿지 못했습니다: x');
  });
});
