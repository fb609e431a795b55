import { afterEach, describe, expect, it } from 'vitest';
import { askChoice } from '../src/main/dialog.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const CHOICES = [
  { id: 'certificate', label: '증명서 만들기' },
  { id: 'asset', label: '새 자산 만들기', note: '사진을 IPFS에 올려 새 자산의 그림으로 써요.' },
];

describe('a question with several answers', () => {
  it('answers the chosen id and goes away', async () => {
    const asked = askChoice({ title: '이 사진으로 무엇을 할까요?', choices: CHOICES });
    expect(document.querySelector('.modal-title').textContent).toBe('이 사진으로 무엇을 할까요?');
    expect([...document.querySelectorAll('.choice-label')].map((e) => e.textContent)).toEqual(['증명서 만들기', '새 자산 만들기']);
    document.querySelector('[data-choice="asset"]').click();
    expect(await asked).toBe('asset');
    expect(document.querySelector('.modal')).toBe(null);
  });

  it('answers null when closed with its cancel button or Escape', async () => {
    const first = askChoice({ title: '?', choices: CHOICES });
    document.querySelector('.modal-actions .ghost-btn').click();
    expect(await first).toBe(null);
    const second = askChoice({ title: '?', choices: CHOICES });
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(await second).toBe(null);
  });
});
