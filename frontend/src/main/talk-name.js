// The owner's talk name: one name for the whole program, shown beside every
// post it writes in the talk rooms. The talk page and the profile page both
// edit it here and read it back from the relays; the relays' answer is
// somebody else's text and is shown as text only.
import { h, setCopy } from '../shared/dom.js';
import { errorText } from '../shared/errors.js';

const TEXTS = {
  label: '이야기에서 쓰는 이름',
  about: '한 줄 소개',
  picture: '사진 주소',
  save: '이름 저장',
  saved: '이름을 저장했어요.',
  unconfirmed: '이름이 저장됐는지 확인하지 못했어요. 잠시 뒤 다시 눌러 주세요.',
  unread: '지금 소개를 읽지 못해 이름을 바꾸지 않았어요. 소개가 지워지지 않게 잠시 뒤 다시 눌러 주세요.',
};

// True when the answer of `talk_profile_set` shows the name that was sent.
export function nameConfirmed(answer, sent) {
  if (typeof answer?.id !== 'string') return false;
  try {
    return JSON.parse(answer.content)?.name === sent;
  } catch {
    return false;
  }
}

// The card; `full` adds the introduction and the picture link. `onSaved(name)`
// hears a confirmed new name.
export function talkNameCard({ call, full = false, onSaved = () => {} }) {
  const name = h('input', { class: 'text-input', type: 'text', translate: 'no', dataset: { field: 'talk-name' }, attrs: { autocomplete: 'off' } });
  const about = h('input', { class: 'text-input', type: 'text', translate: 'no', dataset: { field: 'talk-about' } });
  const picture = h('input', { class: 'text-input', type: 'url', translate: 'no', dataset: { field: 'talk-picture' }, attrs: { placeholder: 'https://' } });
  const line = h('p', { class: 'talk-line small', attrs: { role: 'status' } });
  const save = h('button', { type: 'button', class: 'primary-btn small', dataset: { act: 'talk-name-save' }, text: full ? '저장' : TEXTS.save, on: { click: () => store() } });
  const row = (label, input) => h('label', { class: 'talk-field' }, h('span', { class: 'send-label', text: label }), input);
  const el = h(
    'div',
    { class: 'talk-name' },
    row(TEXTS.label, name),
    full ? row(TEXTS.about, about) : null,
    full ? row(TEXTS.picture, picture) : null,
    h('div', { class: 'talk-actions' }, save),
    line,
  );
  // What the relays last gave: the introduction and picture that a name-only
  // card sends back unchanged.
  const known = { about: '', picture: '' };
  // Whether the last read reached the relays' answer (an absent profile
  // included): a name-only save must not blank an introduction it could not read.
  let readOk = false;
  // Fields the owner changed since they were last filled in or saved.
  const edited = new Set();
  for (const input of [name, about, picture]) input.addEventListener('input', () => edited.add(input));
  const fill = (input, value) => {
    if (!edited.has(input)) input.value = value;
  };

  function shout(text) {
    line.classList.add('error');
    line.removeAttribute('data-desktop-copy');
    line.setAttribute('translate', 'no');
    line.textContent = text;
  }

  function tell(text, error = false) {
    line.classList.toggle('error', error);
    line.removeAttribute('translate');
    setCopy(line, text);
  }

  async function load() {
    const me = await call('talk_me').catch(() => null);
    const key = typeof me?.pubkey === 'string' ? me.pubkey : null;
    if (!key) {
      readOk = false;
      return null;
    }
    const answer = await call('talk_profiles', { pubkeys: [key] }).catch(() => null);
    readOk = Boolean(answer && typeof answer === 'object');
    const entry = readOk ? answer[key] : null;
    if (!entry) return null;
    known.about = typeof entry.about === 'string' ? entry.about : '';
    known.picture = typeof entry.picture === 'string' ? entry.picture : '';
    // What the owner typed meanwhile stays.
    if (typeof entry.name === 'string') fill(name, entry.name);
    fill(about, known.about);
    fill(picture, known.picture);
    return entry;
  }

  async function store() {
    if (save.disabled) return;
    const sent = name.value.trim();
    const args = { name: sent, about: full ? about.value.trim() : known.about, picture: full ? picture.value.trim() : known.picture };
    save.disabled = true;
    try {
      if (!full && !readOk) {
        await load();
        if (!readOk) {
          tell(TEXTS.unread, true);
          return;
        }
        args.about = known.about;
        args.picture = known.picture;
      }
      const answer = await call('talk_profile_set', args);
      if (!nameConfirmed(answer, sent)) {
        tell(TEXTS.unconfirmed, true);
        return;
      }
      name.value = sent;
      edited.clear();
      known.about = args.about;
      known.picture = args.picture;
      tell(TEXTS.saved);
      onSaved(sent);
    } catch (err) {
      shout(errorText(err));
    } finally {
      save.disabled = false;
    }
  }

  return { el, load, save: store };
}

// The profile page ("내 소개"): the same name, with the introduction and the
// picture link.
export function mountProfile({ root, call }) {
  const card = talkNameCard({ call, full: true });
  const slot = root.querySelector('#page-profile [data-slot="profile"]');
  slot?.replaceChildren(h('article', { class: 'card talk-name-card' }, h('h2', { class: 'card-title', text: '이야기에서 보일 내 이름' }), card.el));
  return { load: () => card.load(), refresh: () => card.load() };
}
