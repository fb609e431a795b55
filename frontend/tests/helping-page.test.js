import { describe, expect, it } from 'vitest';
import { helpCard, helpCounts, miningRow } from '../src/main/helping-page.js';

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe('the help card', () => {
  it('explains itself and offers one button', () => {
    const { card, button } = helpCard({ call: async () => ({}) });
    expect(card.querySelector('h2').textContent).toBe('가게 사진 대신 들어 주기');
    expect(card.querySelector('p').textContent).toBe(
      '공개 장부에 올라온 가게들의 사진을 이 컴퓨터가 함께 들고 있습니다. 그 가게 컴퓨터가 꺼져 있어도 손님 화면에서 사진이 열립니다. 공개 장부가 가리키는 것만, 하나에 4MB까지만 받습니다.',
    );
    expect(button.textContent).toBe('지금 한 바퀴 돕기');
  });

  it('is busy while the pass runs, then shows the counts and is enabled again', async () => {
    let finish;
    const calls = [];
    const { card, button, line } = helpCard({
      call: (cmd, args) => {
        calls.push([cmd, args]);
        return new Promise((resolve) => {
          finish = resolve;
        });
      },
    });
    document.body.append(card);
    button.click();
    expect(button.disabled).toBe(true);
    expect(line.textContent).toBe('공개 장부에서 가게를 읽는 중…');
    button.click(); // a second press while it runs starts nothing
    expect(calls).toEqual([['help_round', {}]]);
    finish({ shops: 3, new_blocks: 12, no_file: 1, note: '…' });
    await flush();
    expect(line.textContent).toBe('가게 3곳 · 받은 조각 12개 · 사진 없는 가게 1곳');
    expect(line.classList.contains('error')).toBe(false);
    expect(button.disabled).toBe(false);
    card.remove();
  });

  it('shows a refusal as it is and can run again', async () => {
    let answer = Promise.reject(new Error('공개 장부가 목록을 주지 않았습니다.'));
    const { card, button, line } = helpCard({ call: () => answer });
    document.body.append(card);
    button.click();
    await flush();
    expect(line.textContent).toBe('공개 장부가 목록을 주지 않았습니다.');
    expect(line.classList.contains('error')).toBe(true);
    expect(button.disabled).toBe(false);

    answer = Promise.resolve({ shops: 1 });
    button.click();
    await flush();
    expect(line.textContent).toBe('가게 1곳 · 받은 조각 0개 · 사진 없는 가게 0곳');
    expect(line.classList.contains('error')).toBe(false);
    card.remove();
  });

  it.each([
    [{}, [0, 0, 0]],
    [null, [0, 0, 0]],
    [{ shops: '2', new_blocks: -1, no_file: 1.5 }, [0, 0, 0]],
    [{ shops: 200, new_blocks: 8000, no_file: 0 }, [200, 8000, 0]],
  ])('counts of %j', (answer, counts) => {
    expect(helpCounts(answer)).toEqual(counts);
  });
});

describe('the mining row', () => {
  it.each([
    [async () => ({ running: true }), '하고 있습니다'],
    [async () => ({ running: false }), '꺼져 있습니다'],
    [async () => Promise.reject('x'), '꺼져 있습니다'],
  ])('reads whether a miner runs (%#)', async (call, text) => {
    const { row, load } = miningRow({ call });
    await load();
    expect(row.querySelector('.help-mining-name').textContent).toBe('캐기');
    expect(row.querySelector('.help-mining-state').textContent).toBe(text);
  });
});
