// The sidebar's version button and the update line under it: the line asks
// check_update once the window is up, and again at each click, whether a
// newer release signed by the maker exists, and always says where that stands
// (checking, up to date, a new one out); a newer one can be installed from
// the line, and install_update's refusal is shown as the program words it.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';

const text = (v) => (typeof v === 'string' ? v : '');

// What check_update's answer says, as a pattern and its values.
export function updateWords(answer) {
  if (answer?.available === true) return ['새 판 {0}이 나왔어요.', text(answer.latest)];
  if (answer?.allowed === false) return ['받은 판 {0}은 이 컴퓨터에서 허용된 가장 낮은 버전보다 낮아 쓰지 않아요.', text(answer.latest)];
  return ['지금 판 {0}이 가장 새 판이에요.', text(answer?.current)];
}

export function mountUpdateLine({ button, line, call }) {
  if (!button || !line) return null;
  let checking = false;

  function show(...parts) {
    line.hidden = false;
    replace(line, ...parts);
  }

  async function install(go, said) {
    go.disabled = true;
    setCopy(said, '설치하는 중…');
    said.classList.remove('error');
    const done = await settle(call('install_update'));
    go.disabled = false;
    if (done.ok) setCopy(said, '새 판 {0}을 설치했어요. 프로그램을 다시 켜 주세요.', text(done.value?.installed));
    else {
      said.classList.add('error');
      said.textContent = shownError(done.error);
    }
  }

  async function check() {
    if (checking) return;
    checking = true;
    button.disabled = true;
    show(h('span', { class: 'update-text', text: '새 판을 확인하는 중…' }));
    const answer = await settle(call('check_update'));
    checking = false;
    button.disabled = false;
    if (!answer.ok) {
      show(h('span', { class: 'update-text error', text: shownError(answer.error) }));
      return;
    }
    const a = answer.value ?? {};
    const said = h('span', { class: 'update-said', attrs: { 'aria-live': 'polite' } });
    const go = a.available === true ? h('button', { type: 'button', class: 'link-btn update-install', text: '새 판 설치하기' }) : null;
    go?.addEventListener('click', () => install(go, said));
    show(
      h('span', { class: 'update-text', copy: updateWords(a) }),
      a.available === true && text(a.notes) ? raw('span', a.notes, 'update-notes muted') : null,
      go,
      said,
    );
  }

  button.addEventListener('click', check);
  check();
  return { check };
}
