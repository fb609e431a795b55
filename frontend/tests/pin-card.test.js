import { describe, expect, it } from 'vitest';
import { ONLY_HERE_ADVICE, ONLY_HERE_ENTRY, heldOnlyHere, pinCard, pinSentences, showPinError } from '../src/main/pin-card.js';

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

describe('the field for another computer', () => {
  // A call that is held until the test answers it.
  const pending = () => {
    const calls = [];
    let settleWith;
    const call = (cmd, args) => {
      calls.push([cmd, args]);
      return new Promise((resolve, reject) => {
        settleWith = { resolve, reject };
      });
    };
    return { calls, call, answer: (v) => settleWith.resolve(v), fail: (e) => settleWith.reject(e) };
  };

  it('sits below the first button with its label, placeholder and hint', () => {
    const { card } = pinCard({ call: async () => ({}) });
    const texts = [...card.querySelectorAll('button, label, .pin-peer-hint')].map((el) => el.textContent);
    expect(texts).toEqual([
      '내 파일 지키기',
      '다른 내 컴퓨터 주소',
      '그 컴퓨터의 「바깥 연결」에 적힌 주소입니다. 같은 와이파이면 집 주소로도 됩니다.',
      '저 컴퓨터 파일도 내가 들기',
    ]);
    expect(card.querySelector('input').getAttribute('placeholder')).toBe('http://192.168.0.5:9111');
    expect(card.querySelector('label').control).toBe(card.querySelector('input'));
  });

  it.each([[''], ['   \t ']])('asks for the address without calling anything when the field holds %j', async (typed) => {
    const { calls, call } = pending();
    const { card, address, peerButton, line } = pinCard({ call });
    document.body.append(card);
    address.value = typed;
    peerButton.click();
    await flush();
    expect(calls).toEqual([]);
    expect(line.textContent).toBe('그 컴퓨터의 주소를 적어 주세요.');
    expect(line.classList.contains('error')).toBe(true);
    expect(peerButton.disabled).toBe(false);
    card.remove();
  });

  it('sends the trimmed address, reads 받는 중… meanwhile and shows the report like the first button', async () => {
    const { calls, call, answer } = pending();
    const { card, address, peerButton, line } = pinCard({ call });
    document.body.append(card);
    showPinError(line, 'earlier');
    address.value = '  http://192.168.0.5:9111/ \n';
    peerButton.click();
    expect(calls).toEqual([['peer_help', { url: 'http://192.168.0.5:9111/' }]]);
    expect(peerButton.disabled).toBe(true);
    expect(peerButton.textContent).toBe('받는 중…');
    answer(report({ pinned: [item('BRANCH.ART'), item('BRANCH.TEA')], fingerprints: 1 }));
    await flush();
    expect(line.textContent).toBe('2개를 이 컴퓨터가 지킵니다 — BRANCH.ART · BRANCH.TEA. 원본 지문 1개는 파일이 아니라 건너뛰었습니다.');
    expect(line.classList.contains('error')).toBe(false);
    expect(peerButton.disabled).toBe(false);
    expect(peerButton.textContent).toBe('저 컴퓨터 파일도 내가 들기');
    card.remove();
  });

  it.each([
    ['the empty answer shows its note', { pinned: [], failed: [], skipped: 0, note: '그 컴퓨터에는 파일이 붙은 자산이 없습니다.' }, null, '그 컴퓨터에는 파일이 붙은 자산이 없습니다.', false],
    ['a refusal shows as it is', null, '그 컴퓨터에 못 닿았습니다 — Connection refused', '그 컴퓨터에 못 닿았습니다 — Connection refused', true],
  ])('%s', async (_, value, error, shown, isError) => {
    const { call, answer, fail } = pending();
    const { card, address, peerButton, line } = pinCard({ call });
    document.body.append(card);
    address.value = 'http://10.0.0.7:9111';
    address.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    if (error) fail(error);
    else answer(value);
    await flush();
    expect(line.textContent).toBe(shown);
    expect(line.classList.contains('error')).toBe(isError);
    expect(peerButton.disabled).toBe(false);
    card.remove();
  });
});
