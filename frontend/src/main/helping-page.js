// The help page's card "가게 사진 대신 들어 주기": one pass of `help_round`
// copies the files other shops stamped on the chain into this computer's IPFS
// daemon, so customers still see them while those shops' computers are off.
import { h, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';

const BUTTON = '지금 한 바퀴 돕기';
const COUNTS = '가게 {0}곳 · 받은 조각 {1}개 · 사진 없는 가게 {2}곳';

const count = (value) => (Number.isInteger(value) && value >= 0 ? value : 0);

// The counts of an answer, 0 for any that is missing.
export function helpCounts(answer) {
  return [count(answer?.shops), count(answer?.new_blocks), count(answer?.no_file)];
}

export function helpCard({ call }) {
  const line = h('p', { class: 'setting-note help-message', attrs: { 'aria-live': 'polite' } });
  const button = h('button', { type: 'button', class: 'primary-btn help-round', text: BUTTON });
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    button.disabled = true;
    line.classList.remove('error');
    setCopy(line, '공개 장부에서 가게를 읽는 중…');
    try {
      const answer = await call('help_round', {});
      setCopy(line, COUNTS, ...helpCounts(answer));
    } catch (err) {
      line.classList.add('error');
      line.removeAttribute('data-desktop-copy');
      line.removeAttribute('data-desktop-args');
      replace(line, shownError(err));
    } finally {
      button.disabled = false;
    }
  });
  const card = h(
    'article',
    { class: 'card help-card', dataset: { card: 'helping' } },
    h('h2', { class: 'card-title', text: '가게 사진 대신 들어 주기' }),
    h('p', {
      text: '공개 장부에 올라온 가게들의 사진을 이 컴퓨터가 함께 들고 있습니다. 그 가게 컴퓨터가 꺼져 있어도 손님 화면에서 사진이 열립니다. 공개 장부가 가리키는 것만, 하나에 4MB까지만 받습니다.',
    }),
    button,
    line,
  );
  return { card, button, line };
}

// The row "캐기": whether a miner runs on this computer.
export function miningRow({ call }) {
  const state = h('span', { class: 'help-mining-state' });
  const row = h('p', { class: 'help-mining' }, h('span', { class: 'help-mining-name', text: '캐기' }), ' ', state);
  const load = async () => {
    let on = false;
    try {
      on = (await call('miner_running', {}))?.running === true;
    } catch {
      on = false;
    }
    setCopy(state, on ? '하고 있습니다' : '꺼져 있습니다');
  };
  return { row, load };
}

export function mountHelping({ root, call }) {
  const page = root.getElementById('page-helping');
  const { card } = helpCard({ call });
  const mining = miningRow({ call });
  replace(page.querySelector('[data-slot="helping"]'), mining.row, card);
  return { load: () => mining.load(), card };
}
