// The "바깥 연결" pane: the quick tunnel that gives the phone server a
// temporary public address, so customers outside the shop's Wi-Fi can order.
// One button switches it on or off (getting the tunnel program first when it
// is missing); the answer of each step is shown in place.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { errorState, loadingState } from '../shared/states.js';
import { copyText, fact } from './node-cards.js';
import { phonePort } from './phone-parts.js';

const STARTING = '켜는 중입니다…';
const STARTED = '켰습니다. 이제 밖에서도 손님이 들어옵니다.';
const STOPPED = '껐습니다. 이제 같은 와이파이에서만 들어옵니다.';
const INSTALLING = '준비물을 받는 중입니다. 1~2분 걸립니다.';
// This program never downloads the tunnel program itself, so an owner
// without it is told what it is and how to get it; the places it is looked
// for are those the usual installs use.
export const HOW_TO_INSTALL =
  '준비물은 Cloudflare 가 만든 cloudflared 라는 작은 프로그램이에요. 안전을 위해 이 앱은 프로그램을 스스로 내려받지 않으니 직접 설치해 주세요. 맥은 터미널에서 brew install cloudflared, 리눅스는 Cloudflare 공식 안내(developers.cloudflare.com 에서 「cloudflared 내려받기」)대로 패키지를 설치하면 돼요. 설치한 뒤 이 화면을 다시 열면 버튼이 「지금 켜기」로 바뀌어요.';

// What the one button does for a status answer.
export function tunnelAction(status) {
  if (status?.running === true) return { kind: 'stop', label: '바깥 연결 끄기' };
  if (status?.installed === true) return { kind: 'start', label: '지금 켜기' };
  return { kind: 'install', label: '준비물 받고 켜기' };
}

const knownUrl = (status) => (typeof status?.url === 'string' && status.url ? status.url : null);

export function outsideGroup({ call, port = phonePort, clipboard, onLoginStart = () => {} }) {
  const facts = h('div', { class: 'outside-body' });
  const button = h('button', { type: 'button', class: 'primary-btn outside-action', disabled: true, text: '지금 켜기' });
  const copy = h('button', { type: 'button', class: 'ghost-btn outside-copy', hidden: true, text: '주소 복사' });
  const note = h('p', { class: 'setting-note outside-note', attrs: { 'aria-live': 'polite' } });
  const warning = h('p', { class: 'notice warn outside-warning', hidden: true });
  const howTo = h('p', { class: 'notice outside-how', hidden: true, text: HOW_TO_INSTALL });
  const box = h('input', { type: 'checkbox', id: 'outside-login-start', disabled: true });
  const boxNote = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  let status = null;
  let busy = false;

  function say(text, { error = false } = {}) {
    note.classList.toggle('error', error);
    replace(note, text ?? '');
  }

  function draw() {
    const url = knownUrl(status);
    const on = status?.running === true;
    replace(
      facts,
      h(
        'dl',
        { class: 'facts outside-facts' },
        fact('지금', h('dd', { text: on ? '바깥에서 들어올 수 있습니다' : '가게 안에서만 됩니다' })),
        fact('바깥 주소', url ? raw('dd', url, 'mono outside-url') : h('dd', { text: '없음' })),
        fact('준비물', h('dd', { text: status?.installed === true ? '갖춰져 있습니다' : '아직 안 받았습니다' })),
      ),
    );
    const action = tunnelAction(status);
    replace(button, action.label);
    button.className = action.kind === 'stop' ? 'ghost-btn outside-action' : 'primary-btn outside-action';
    button.dataset.kind = action.kind;
    button.disabled = busy;
    copy.hidden = !url;
    howTo.hidden = action.kind !== 'install';
    // The warning belongs to the address it came with.
    if (!on) warning.hidden = true;
  }

  // Reads the status again; when that fails after an action, what the action
  // answered stays on screen.
  async function refresh({ quiet = false } = {}) {
    try {
      status = (await call('tunnel_status')) ?? {};
      draw();
    } catch (err) {
      if (!quiet) {
        status = null;
        button.disabled = true;
        copy.hidden = true;
        replace(facts, errorState(err, () => refresh()));
      }
    }
  }

  async function switchOn() {
    say(STARTING);
    const answer = (await call('tunnel_start', { port: port() })) ?? {};
    status = { ...status, installed: true, running: true, url: knownUrl(answer) ?? knownUrl(status) };
    say(STARTED);
    if (typeof answer.warning === 'string' && answer.warning) {
      replace(warning, answer.warning);
      warning.hidden = false;
    }
  }

  async function act() {
    if (busy || !status) return;
    busy = true;
    button.disabled = true;
    const action = tunnelAction(status);
    try {
      if (action.kind === 'stop') {
        await call('tunnel_stop');
        status = { ...status, running: false, url: null };
        say(STOPPED);
      } else {
        if (action.kind === 'install') {
          say(INSTALLING);
          await call('tunnel_install');
        }
        await switchOn();
      }
    } catch (err) {
      say(shownError(err), { error: true });
    } finally {
      busy = false;
      draw();
    }
    await refresh({ quiet: true });
  }
  button.addEventListener('click', act);

  copy.addEventListener('click', async () => {
    const url = knownUrl(status);
    if (!url) return;
    const ok = await copyText(url, clipboard);
    say(ok ? '주소를 복사했습니다.' : '복사하지 못했어요. 주소를 직접 골라 복사해 주세요.', { error: !ok });
  });

  box.addEventListener('change', async () => {
    const wanted = box.checked;
    box.disabled = true;
    boxNote.classList.remove('error');
    replace(boxNote);
    try {
      const now = (await call('autostart_set', { on: wanted })) === true;
      box.checked = now;
      if (now !== wanted) {
        boxNote.classList.add('error');
        replace(boxNote, '바꾸지 못했어요. 잠시 뒤 다시 해 주세요.');
      }
      onLoginStart(now);
    } catch (err) {
      box.checked = !wanted;
      boxNote.classList.add('error');
      replace(boxNote, shownError(err));
    } finally {
      box.disabled = false;
    }
  });

  async function loadLoginStart() {
    box.disabled = true;
    try {
      box.checked = (await call('autostart_get')) === true;
      box.disabled = false;
      replace(boxNote);
    } catch (err) {
      boxNote.classList.add('error');
      replace(boxNote, shownError(err));
    }
  }

  function load() {
    if (!status) replace(facts, loadingState());
    return Promise.all([refresh(), loadLoginStart()]);
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'outside' } },
    h('h3', { class: 'setting-title', text: '바깥에서 주문 받기' }),
    h('p', { class: 'muted', text: '켜 두면 가게 와이파이 밖의 손님도 임시 주소로 주문 화면을 열 수 있어요.' }),
    facts,
    warning,
    howTo,
    h('div', { class: 'setting-actions' }, button, copy),
    note,
    h('label', { class: 'check-row outside-login', attrs: { for: 'outside-login-start' } }, box, h('span', { text: '컴퓨터를 켜면 저절로 시작' })),
    boxNote,
  );
  return { group, load };
}
