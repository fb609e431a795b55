import { afterEach, describe, expect, it, vi } from 'vitest';
import { importLines, keyMoveCard } from '../src/main/wallet-file.js';

const flush = async () => {
  for (let i = 0; i < 12; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const button = (root, label) => [...root.querySelectorAll('button')].find((b) => b.textContent === label);

function program(overrides = {}) {
  const answers = {
    'shell:save_dialog': '/media/usb/상품열쇠.swkeys',
    'shell:open_dialog': '/media/usb/상품열쇠.swkeys',
    lock_key_export: ({ path }) => ({ path, count: 3 }),
    lock_key_import: { added: 2, same: 1, conflicts: ['ab'.repeat(16)] },
    ...overrides,
  };
  return vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    if (a instanceof Error) throw a.message;
    return typeof a === 'function' ? a(args) : a;
  });
}

afterEach(() => document.body.replaceChildren());

describe('상품 열쇠 옮기기', () => {
  it('exports to the place the save dialog gave and says how many keys went', async () => {
    const call = program();
    const { card } = keyMoveCard({ call });
    document.body.append(card);
    button(card, '열쇠 파일로 내보내기').click();
    await flush();
    expect(call.mock.calls.map(([c]) => c)).toEqual(['shell:save_dialog', 'lock_key_export']);
    expect(call.mock.calls[1][1]).toEqual({ path: '/media/usb/상품열쇠.swkeys' });
    expect(card.textContent).toContain('열쇠 3개를 잠가 저장했어요.');
    expect(card.textContent).toContain('/media/usb/상품열쇠.swkeys');
  });

  it('does nothing when the owner closes the save dialog', async () => {
    const call = program({ 'shell:save_dialog': null });
    const { card } = keyMoveCard({ call });
    button(card, '열쇠 파일로 내보내기').click();
    await flush();
    expect(call.mock.calls.map(([c]) => c)).toEqual(['shell:save_dialog']);
  });

  it('imports with the chosen way of opening, clears the secret and counts what was kept', async () => {
    const call = program();
    const { card } = keyMoveCard({ call });
    document.body.append(card);
    button(card, '열쇠 파일 가져오기…').click();
    await flush();
    const form = card.querySelector('form');
    expect(form.hidden).toBe(false);
    card.querySelector('input[value="pass"]').checked = true;
    card.querySelector('input[type="password"]').value = '다른 컴퓨터의 백업 암호';
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(call).toHaveBeenCalledWith('lock_key_import', { path: '/media/usb/상품열쇠.swkeys', mode: 'pass', secret: '다른 컴퓨터의 백업 암호' });
    expect(card.querySelector('input[type="password"]').value).toBe('');
    expect(form.hidden).toBe(true);
    expect(card.textContent).toContain('새로 가져온 열쇠 2개, 이미 있던 열쇠 1개');
    expect(card.textContent).toContain('이 컴퓨터에 다른 열쇠가 있는 상품 1개는 바꾸지 않았어요.');
  });

  it('shows the program’s refusal as it is and keeps the form for another try', async () => {
    const call = program({ lock_key_import: new Error('열쇠가 맞지 않습니다. 종이에 적힌 것을 다시 봐 주세요.') });
    const { card } = keyMoveCard({ call });
    button(card, '열쇠 파일 가져오기…').click();
    await flush();
    card.querySelector('input[type="password"]').value = 'abcd-efgh';
    card.querySelector('form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(card.querySelector('.notice.warn').textContent).toBe('열쇠가 맞지 않습니다. 종이에 적힌 것을 다시 봐 주세요.');
    expect(card.querySelector('form').hidden).toBe(false);
    expect(card.querySelector('input[type="password"]').value).toBe('');
  });

  it('mentions conflicts only when there are some', () => {
    expect(importLines({ added: 0, same: 4, conflicts: [] })).toEqual([['새로 가져온 열쇠 {0}개, 이미 있던 열쇠 {1}개', 0, 4]]);
  });
});
