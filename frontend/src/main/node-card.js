// The card "이 노드" of the settings pane "가게": the name the owner gives this
// computer (it names its backups) and its fixed number; and the card for
// moving the shop to another computer, whose direct move is switched off.
import { h, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';

export const RELOAD_AFTER_MS = 1200;

export function nodeCard({ call, timers = globalThis }) {
  const input = h('input', { type: 'text', id: 'nd-name', class: 'text-input', spellcheck: 'false', autocomplete: 'off', attrs: { placeholder: '강남지점 · 2층 계산대', 'aria-label': '이 노드의 이름' } });
  const note = h('p', { id: 'nd-note', class: 'muted small' });
  const said = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });

  async function load() {
    const who = await settle(call('node_identity'));
    if (!who.ok) {
      said.classList.add('error');
      replace(said, shownError(who.error));
      return;
    }
    input.value = typeof who.value?.name === 'string' ? who.value.name : '';
    setCopy(note, '번호 {0} — 이 컴퓨터에 고정입니다', typeof who.value?.id === 'string' ? who.value.id : '');
  }

  input.addEventListener('change', async () => {
    said.classList.remove('error');
    const saved = await settle(call('node_rename', { name: input.value }));
    if (!saved.ok) {
      said.classList.add('error');
      replace(said, shownError(saved.error));
      return;
    }
    setCopy(said, '저장했습니다');
    timers.setTimeout(load, RELOAD_AFTER_MS);
  });

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'node-name' } },
    h('h3', { class: 'setting-title', text: '이 노드' }),
    h('p', { class: 'muted', text: '이 컴퓨터를 부르는 이름이에요. 백업 파일 이름에도 들어가요.' }),
    input,
    note,
    said,
  );
  return { group, load };
}

// The direct move is retired: its buttons stay greyed out, but a press asks
// the command behind it, whose answer tells the owner the safe way instead.
export function moveCard({ call = null } = {}) {
  const out = h('div', { class: 'move-why', attrs: { 'aria-live': 'polite' } });
  async function ask(cmd, args) {
    if (!call) return;
    const answer = await settle(call(cmd, args));
    const why = answer.ok ? '' : shownError(answer.error);
    if (!why) return replace(out);
    const close = h('button', { type: 'button', class: 'link-btn small', text: '닫기' });
    close.addEventListener('click', async () => {
      replace(out);
      await settle(call('move_cancel'));
    });
    replace(out, h('div', { class: 'notice warn' }, h('p', { text: why }), close));
  }
  const off = (label, cmd, args) =>
    h('button', { type: 'button', class: 'ghost-btn small is-off', text: label, attrs: { 'aria-disabled': 'true' }, on: { click: () => ask(cmd, args) } });
  return h(
    'div',
    { class: 'setting-group', dataset: { group: 'move' } },
    h('h3', { class: 'setting-title', text: '가게를 다른 컴퓨터로 옮기기' }),
    h('p', { class: 'muted', text: '컴퓨터 간 직접 이사는 호환성 점검 중입니다. 암호화한 백업 파일을 USB로 옮긴 뒤 새 컴퓨터에서 되돌리기를 사용하세요.' }),
    h(
      'div',
      { class: 'setting-actions' },
      off('전부 보내기', 'move_offer', { what: 'all' }),
      off('가게만 보내기', 'move_offer', { what: 'shop' }),
      off('가져오기', 'move_fetch', { host: '', code: '' }),
    ),
    out,
  );
}
