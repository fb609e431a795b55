// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { particle, withParticle } from '../src/shared/particle.js';

describe('particles after a name', () => {
  // name, then the name with 을/를, 이/가, (이)라고 and (으)로 as a Korean reader writes them.
  it.each([
    ['세이블윅', '세이블윅을', '세이블윅이', '세이블윅이라고', '세이블윅으로'],
    ['메뉴', '메뉴를', '메뉴가', '메뉴라고', '메뉴로'],
    ['「메뉴」', '「메뉴」를', '「메뉴」가', '「메뉴」라고', '「메뉴」로'],
    ['「잔」', '「잔」을', '「잔」이', '「잔」이라고', '「잔」으로'],
    ['서울', '서울을', '서울이', '서울이라고', '서울로'],
    ['Sablewick', 'Sablewick을', 'Sablewick이', 'Sablewick이라고', 'Sablewick으로'],
    ['Cafe', 'Cafe를', 'Cafe가', 'Cafe라고', 'Cafe로'],
    ['Line', 'Line을', 'Line이', 'Line이라고', 'Line으로'],
    ['Google', 'Google을', 'Google이', 'Google이라고', 'Google로'],
    ['KING', 'KING을', 'KING이', 'KING이라고', 'KING으로'],
    ['CAFE_COUPON', 'CAFE_COUPON을', 'CAFE_COUPON이', 'CAFE_COUPON이라고', 'CAFE_COUPON으로'],
    ['SHOP', 'SHOP을', 'SHOP이', 'SHOP이라고', 'SHOP으로'],
    ['TICKET2', 'TICKET2를', 'TICKET2가', 'TICKET2라고', 'TICKET2로'],
    ['룸1', '룸1을', '룸1이', '룸1이라고', '룸1로'],
    ['10', '10을', '10이', '10이라고', '10으로'],
    ['3', '3을', '3이', '3이라고', '3으로'],
    ['ㅋ', 'ㅋ을', 'ㅋ이', 'ㅋ이라고', 'ㅋ으로'],
    ['☕', '☕을(를)', '☕이(가)', '☕(이)라고', '☕(으)로'],
    ['', '을(를)', '이(가)', '(이)라고', '(으)로'],
  ])('%s', (name, object, subject, quoted, toward) => {
    expect([withParticle(name, '을'), withParticle(name, '가'), withParticle(name, '(이)라고'), withParticle(name, '(으)로')]).toEqual([
      object,
      subject,
      quoted,
      toward,
    ]);
  });

  it('is named by either form of the pair', () => {
    expect([particle('메뉴', '을'), particle('메뉴', '를'), particle('세이블윅', '는'), particle('세이블윅', '와')]).toEqual(['를', '를', '은', '과']);
    expect(() => particle('메뉴', '에게')).toThrow();
  });
});
