import { describe, expect, it } from 'vitest';
import { ONLY_HERE_ADVICE, ONLY_HERE_ENTRY, heldOnlyHere, pinCard, pinSentences } from '../src/main/pin-card.js';

const NOTE =
  '공개 장부가 가리키는 것만 받았습니다. 이 컴퓨터가 계속 갖고 있으니, 발행한 컴퓨터가 꺼져 있어도 손님 화면에서 열립니다.';
const item = (asset) => ({ asset, cid: 'Qm' + 'x'.repeat(44) });
const report = (fields) => ({ pinned: [], failed: [], no_file: 0, fingerprints: 0, declined: 0, note: NOTE, ...fields });
const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe('the message line', () => {
  it.each([
    [
      'failed first',
      report({ pinned: [item('A')], failed: [item('B'), item('C')] }),
      '1개를 지킵니다. 2개는 못 받았습니다 — 그 파일을 든 컴퓨터가 꺼져 있을 수 있습니다.',
    ],
    [
      'pinned with the first six names',
      report({ pinned: ['A', 'B', 'C', 'D', 'E', 'F', 'G'].map(item) }),
      '7개를 이 컴퓨터가 지킵니다 — A · B · C · D · E · F.',
    ],
    ['nothing pinned: the note', report({}), NOTE],
    ['no note at all', { pinned: [], failed: [] }, '지킬 파일이 없습니다.'],
    [
      'fingerprints added after a space',
      report({ pinned: [item('A')], fingerprints: 2 }),
      '1개를 이 컴퓨터가 지킵니다 — A. 원본 지문 2개는 파일이 아니라 건너뛰었습니다.',
    ],
  ])('%s', (_, answer, shown) => {
    const { card, button, line } = pinCard({ call: async () => answer });
    document.body.append(card);
    button.click();
    return flush().then(() => {
      expect(line.textContent).toBe(shown);
      expect(line.classList.contains('error')).toBe(false);
      expect(pinSentences(answer).length).toBe(shown.includes('원본 지문') ? 2 : 1);
      card.remove();
    });
  });
});

describe('the button', () => {
  it('is disabled and reads 지키는 중… while the call runs, and shows an error as it is', async () => {
    let fail;
    const calls = [];
    const { card, button, line } = pinCard({
      call: (cmd, args) => {
        calls.push([cmd, args]);
        return new Promise((_, reject) => {
          fail = reject;
        });
      },
    });
    document.body.append(card);
    expect(card.querySelector('h3').textContent).toBe('서로 파일 지켜 주기');
    expect(button.textContent).toBe('내 파일 지키기');
    button.click();
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('지키는 중…');
    expect(calls).toEqual([['pin_my_assets', {}]]);
    fail('노드에 연결할 수 없습니다');
    await flush();
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe('내 파일 지키기');
    expect(line.textContent).toBe('노드에 연결할 수 없습니다');
    expect(line.classList.contains('error')).toBe(true);
    card.remove();
  });
});

describe('the entry for files held here alone', () => {
  const A = 'QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ';
  it.each([
    ['an unpinned file', [{ name: 'SHOP', ipfs_hash: A }], [], true],
    ['pinned', [{ name: 'SHOP', ipfs_hash: A }], [A], false],
    ['an owner token only', [{ name: 'SHOP!', ipfs_hash: A }], [], false],
    ['no Qm hash', [{ name: 'SHOP', ipfs_hash: 'bafyx' }, { name: 'B', ipfs_hash: null }], [], false],
    ['no assets', [], [], false],
  ])('%s', (_, assets, pins, shown) => {
    expect(heldOnlyHere(assets, pins)).toBe(shown);
  });
  it('says what the owner should do', () => {
    expect(ONLY_HERE_ENTRY).toBe('사진을 이 컴퓨터만 들고 있습니다');
    expect(ONLY_HERE_ADVICE).toBe(
      '이 컴퓨터를 끄면 손님 화면에서 사진이 사라집니다. 「내 파일 지키기」를 누르시고, 다른 컴퓨터가 있으면 서로 들어 주게 하세요.',
    );
  });
});
