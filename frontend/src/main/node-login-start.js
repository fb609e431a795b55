// The node's own login start, beside the program's: the Raven server started
// by the system at login without the program, and started again when it
// ends. The program normally starts the server itself, so this stays folded
// away for a computer that should keep the node running on its own; turning
// it on says plainly that the program can no longer stop that server.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';

const text = (v) => (typeof v === 'string' ? v : '');

export function nodeLoginStart({ call, confirm = askConfirm, onChange = () => {} }) {
  const body = h('div', { class: 'node-login-body' });
  const note = h('p', { class: 'node-login-note', attrs: { 'aria-live': 'polite' } });
  let busy = false;

  const say = (line, error = false) => {
    note.classList.toggle('error', error);
    replace(note, line);
  };

  async function run(job) {
    if (busy) return;
    busy = true;
    for (const b of body.querySelectorAll('button')) b.disabled = true;
    try {
      await job();
    } finally {
      busy = false;
      await load();
      onChange();
    }
  }

  async function enable(paths) {
    const yes = await confirm({
      title: '레이븐 서버를 따로 자동 시작에 올릴까요?',
      text: '로그인하면 프로그램 없이 서버가 켜지고, 꺼지면 시스템이 다시 켭니다. 이 프로그램을 끝내도 서버는 남아요.',
      confirm: '올리기',
    });
    if (!yes) return;
    await run(async () => {
      const done = await settle(call('autostart_enable', { ravendPath: paths.ravend, dataDir: paths.data_dir }));
      say(done.ok ? '올렸어요. 다음 로그인부터 서버가 혼자 켜져요.' : shownError(done.error), !done.ok);
    });
  }

  async function disable() {
    await run(async () => {
      const done = await settle(call('autostart_disable'));
      say(done.ok ? '뺐어요. 이제 서버는 이 프로그램이 켤 때만 켜져요.' : shownError(done.error), !done.ok);
    });
  }

  async function load() {
    const [status, paths] = await Promise.all([settle(call('autostart_status')), settle(call('default_paths'))]);
    if (!status.ok) return replace(body, h('p', { class: 'notice warn', text: shownError(status.error) }));
    if (status.value?.installed === true) {
      return replace(
        body,
        h('p', { class: 'node-login-state', text: '레이븐 서버가 따로 자동 시작에 올라가 있어요.' }),
        h('dl', { class: 'facts' }, h('div', { class: 'fact' }, h('dt', { text: '설정 파일' }), raw('dd', text(status.value.path), 'mono'))),
        h('div', { class: 'setting-actions' }, h('button', { type: 'button', class: 'ghost-btn small', id: 'node-login-off', text: '따로 켜기 빼기', on: { click: disable } })),
      );
    }
    const p = paths.ok && paths.value && typeof paths.value === 'object' ? paths.value : {};
    const ravend = text(p.ravend);
    const dataDir = text(p.data_dir);
    replace(
      body,
      h('p', { class: 'node-login-state', text: '따로 올라가 있지 않아요. 서버는 이 프로그램이 켤 때 같이 켜져요.' }),
      h(
        'dl',
        { class: 'facts' },
        h('div', { class: 'fact' }, h('dt', { text: '서버 프로그램' }), ravend ? raw('dd', ravend, 'mono') : h('dd', { text: '찾지 못함' })),
        h('div', { class: 'fact' }, h('dt', { text: '장부 폴더' }), dataDir ? raw('dd', dataDir, 'mono') : h('dd', { text: '모름' })),
      ),
      ravend && dataDir
        ? h('div', { class: 'setting-actions' }, h('button', { type: 'button', class: 'ghost-btn small', id: 'node-login-on', text: '서버만 자동 시작에 올리기', on: { click: () => enable({ ravend, data_dir: dataDir }) } }))
        : h('p', { class: 'muted small', text: '이 컴퓨터에서 레이븐 서버 프로그램을 찾지 못해 올릴 수 없어요. 프로그램이 서버를 설치하면 다시 보여요.' }),
    );
  }

  const box = h(
    'details',
    { class: 'node-login' },
    h('summary', { text: '고급: 레이븐 서버만 따로 자동으로 켜기' }),
    h('p', { class: 'muted small', text: '보통은 필요 없어요 — 이 프로그램이 켜지면서 서버를 같이 켭니다. 프로그램 없이 노드만 늘 켜 둘 컴퓨터에서만 쓰세요.' }),
    body,
    note,
  );
  return { box, load };
}
