// The practice node: the program ships its own small node for tests and
// practice, and runs it when no real one is installed. It answers like a real
// node on the main chain (real-format addresses, a synced chain, peers), so
// the pages that show money say plainly, for as long as it runs, that nothing
// here is real. The version line of the node program is the only tell.
import { h, replace } from '../shared/dom.js';
import { settle } from '../shared/states.js';

export const STANDIN_TITLE = '연습용 대역 노드';
export const STANDIN_DETAIL = '진짜 노드가 아니라 이 프로그램에 딸린 연습용 노드입니다. 여기 보이는 잔액·주소·결제는 진짜 돈이 아닙니다. 진짜 ravend 를 설치하면 이 알림이 사라집니다.';

// Whether a node_version answer names the practice node: its version reads
// "v<digits>-standin", as its "-version" line prints it.
export function isStandin(answer) {
  const line = typeof answer?.line === 'string' ? answer.line : '';
  return answer?.known === true && /\bv\d+(?:\.\d+)*-standin\b/.test(line);
}

function notice() {
  return h(
    'div',
    { class: 'notice warn standin-notice', attrs: { role: 'status' } },
    h('p', { class: 'standin-title', text: STANDIN_TITLE }),
    h('p', { class: 'standin-detail small', text: STANDIN_DETAIL }),
  );
}

// Fills every `[data-standin]` box under root with the notice while the
// node program is the practice node, and empties them otherwise. An
// unreadable answer keeps what the slots show: a failed look-up neither
// raises nor drops the notice.
export function createStandinNotice({ root, call }) {
  let shown = null;
  let checks = 0;

  function show(standin) {
    shown = standin;
    for (const slot of root.querySelectorAll('[data-standin]')) {
      if (standin) replace(slot, notice());
      else replace(slot);
    }
  }

  async function check() {
    const ticket = ++checks;
    const answer = await settle(call('node_version'));
    if (ticket !== checks || !answer.ok) return shown;
    show(isStandin(answer.value));
    return shown;
  }

  return { check, get shown() { return shown; } };
}
