// The wallet page's file tools, loaded on demand: 「상품 열쇠 옮기기」 moves the
// keys of locked products (bought and sold) to another computer as one file
// locked with this computer's backup key.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';

export const KEY_FILE_EXTENSION = 'swkeys';

// What the card says after an import.
export function importLines({ added = 0, same = 0, conflicts = [] }) {
  const lines = [['새로 가져온 열쇠 {0}개, 이미 있던 열쇠 {1}개', added, same]];
  if (conflicts.length) lines.push(['이 컴퓨터에 다른 열쇠가 있는 상품 {0}개는 바꾸지 않았어요.', conflicts.length]);
  return lines;
}

export function keyMoveCard({ call }) {
  const result = h('div', { class: 'key-move-result', attrs: { 'aria-live': 'polite' } });
  const exportBtn = h('button', { type: 'button', class: 'primary-btn', text: '열쇠 파일로 내보내기' });
  const importBtn = h('button', { type: 'button', class: 'ghost-btn', text: '열쇠 파일 가져오기…' });
  const form = h('form', { class: 'key-move-form', hidden: true });
  const mode = h(
    'div',
    { class: 'key-move-modes', attrs: { role: 'radiogroup' } },
    h('label', {}, h('input', { type: 'radio', name: 'key-move-mode', value: 'key', attrs: { checked: true } }), ' ', h('span', { text: '백업 열쇠(종이)' })),
    h('label', {}, h('input', { type: 'radio', name: 'key-move-mode', value: 'pass' }), ' ', h('span', { text: '백업 암호' })),
  );
  const secret = h('input', { type: 'password', class: 'text-input', autocomplete: 'off', spellcheck: 'false', attrs: { 'aria-label': '파일을 연 컴퓨터의 백업 열쇠나 백업 암호' } });
  const take = h('button', { type: 'submit', class: 'primary-btn small', text: '가져오기' });
  const cancel = h('button', { type: 'button', class: 'ghost-btn small', text: '취소' });
  const fileLine = h('p', { class: 'muted small' });
  let chosen = null;
  form.append(fileLine, mode, secret, h('div', { class: 'setting-actions' }, cancel, take));

  const say = (...children) => replace(result, ...children);
  const warn = (err) => say(h('p', { class: 'notice warn', text: shownError(err) }));
  const closeForm = () => {
    secret.value = '';
    chosen = null;
    form.hidden = true;
  };

  exportBtn.addEventListener('click', async () => {
    exportBtn.disabled = true;
    try {
      const path = await call('shell:save_dialog', { title: '상품 열쇠 파일 저장', defaultName: `상품열쇠.${KEY_FILE_EXTENSION}`, filters: [{ name: '상품 열쇠', extensions: [KEY_FILE_EXTENSION] }] }).catch(() => null);
      if (typeof path !== 'string' || !path) return;
      const done = await call('lock_key_export', { path });
      say(
        h('p', { class: 'notice', copy: ['열쇠 {0}개를 잠가 저장했어요.', done.count] }),
        h('p', { class: 'muted small' }, raw('span', done.path, 'mono')),
        h('p', { class: 'muted small', text: '다른 컴퓨터에서는 이 컴퓨터의 백업 열쇠(종이)나 백업 암호로 열어요.' }),
      );
    } catch (err) {
      warn(err);
    } finally {
      exportBtn.disabled = false;
    }
  });

  importBtn.addEventListener('click', async () => {
    const path = await call('shell:open_dialog', { title: '상품 열쇠 파일 고르기', filters: [{ name: '상품 열쇠', extensions: [KEY_FILE_EXTENSION] }] }).catch(() => null);
    if (typeof path !== 'string' || !path) return;
    chosen = path;
    replace(fileLine, raw('span', path, 'mono'));
    secret.value = '';
    form.hidden = false;
    say();
    secret.focus();
  });

  cancel.addEventListener('click', closeForm);

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!chosen || !secret.value) return;
    take.disabled = true;
    const how = form.querySelector('input[name="key-move-mode"]:checked')?.value ?? 'key';
    try {
      const done = await call('lock_key_import', { path: chosen, mode: how, secret: secret.value });
      closeForm();
      say(...importLines(done).map((copy) => h('p', { class: 'notice', copy })));
    } catch (err) {
      warn(err);
    } finally {
      secret.value = '';
      take.disabled = false;
    }
  });

  const card = h(
    'article',
    { class: 'card wallet-card', dataset: { card: 'key-move' } },
    h('h2', { class: 'card-title', text: '상품 열쇠 옮기기' }),
    h(
      'div',
      { class: 'card-body' },
      h('p', { class: 'muted small', text: '사고판 잠긴 상품의 열쇠를 한 파일로 잠가 다른 컴퓨터로 옮겨요. 이미 있는 열쇠는 바꾸지 않아요.' }),
      h('div', { class: 'setting-actions' }, exportBtn, importBtn),
      form,
      result,
    ),
  );
  return { card };
}
