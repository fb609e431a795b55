// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { roomToStart } from '../src/main/disk-check.js';

const program = (answer) => vi.fn(async () => {
  if (answer instanceof Error) throw answer.message;
  return answer;
});

describe('the free-space check before the node starts', () => {
  it.each([
    ['enough room', { known: true, short: false, free_gb: 120, need_gb: 40 }],
    ['a volume that could not be measured', { known: false, short: false }],
    ['a check that failed', new Error('argument')],
  ])('starts without asking with %s', async (_, answer) => {
    const call = program(answer);
    const confirm = vi.fn();
    expect(await roomToStart({ call, confirm })).toBe(true);
    expect(call).toHaveBeenCalledWith('start_disk_check');
    expect(confirm).not.toHaveBeenCalled();
  });

  it.each([[true], [false]])('asks on a short disk, showing the measured figures, and follows the answer %s', async (yes) => {
    const call = program({ known: true, short: true, free_gb: 12, need_gb: 40, message: '남은 공간이 부족합니다(현재 12GB, 필요 약 40GB)' });
    const confirm = vi.fn(async () => yes);
    expect(await roomToStart({ call, confirm })).toBe(yes);
    expect(confirm.mock.calls[0][0]).toMatchObject({
      title: '저장 공간이 모자라요. 그래도 켤까요?',
      lines: ['남은 공간이 부족합니다(현재 12GB, 필요 약 40GB)'],
      confirm: '그래도 켜기',
    });
  });
});
