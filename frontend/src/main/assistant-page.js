// The assistant page 「지보」: the owner talks with Zibo in four ways: the
// guide chat that proposes what to do next, two companies' opinions side by
// side, four promotion drafts at once, and one picture. Zibo only proposes:
// every action an answer carries is shown as a card the owner presses, and
// nothing here saves, sends or publishes by itself. A picture costs money on
// the owner's key, so it is made only after the owner says yes.
import { h, raw, replace, setCopy } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';
import { PROVIDERS, providerName, readRejected } from './ai-words.js';
import { copyText } from './node-cards.js';
import { holdsAddress, keepSend, mountAgent } from './assistant-agent.js';
import { pageReadAloud } from './read-aloud.js';

// How many turns of the conversation go back to the company with each
// message: enough for a follow-up question, not the whole day.
export const HISTORY_TURNS = 12;
export const IMAGE_PROMPT_MAX = 300;

export const ASKED_IMAGE = '그림 만들기를 사장님께 물어봤습니다';
export const IMAGE_TITLE = '그림 한 장을 만들까요?';
export const IMAGE_DETAIL = '「{0}」 — 내 AI 키(구글 또는 OpenAI)로 만들고, 한 장마다 요금이 나갑니다.';
export const IMAGE_MAKING = '그림을 만드는 중…';
export const IMAGE_MISSING = '그림을 받지 못했습니다.';
export const IMAGE_SAVED = '그림을 저장했습니다 — {0}';
export const TWO_KEYS_NEEDED = '두 곳 이상의 API 키가 있어야 합니다. 설정에서 하나 더 넣어 주세요.';

// The actions an answer may carry, by the name the owner reads.
const ACTION_NAMES = {
  shop_set: '가게 정보 초안',
  promo_create: '홍보 초안',
  shop_flag: '배달·포장 초안',
  closed: '휴무 초안',
  menu_add: '메뉴 추가 초안',
  menu_set: '메뉴 수정 초안',
  menu_remove: '메뉴 삭제 초안',
  menu_clear: '메뉴 전체 삭제 확인',
  go: '화면 이동',
  theme: '가게 색 미리보기',
  tile_add: '내 단추 추가',
  tile_remove: '내 단추 삭제',
  send_prepare: '송금 준비',
  refund_prepare: '환불 준비',
  image_prepare: '유료 이미지 확인',
  map_register_prepare: '지도 등록 준비',
  report: '문제 보고 준비',
  point: '단추 위치 안내',
};

// Where each screen of the "go" action opens: a page, and a tab of it.
export const SCREENS = {
  assets: { page: 'assets' },
  wallet: { page: 'wallet' },
  create: { page: 'create' },
  shop: { page: 'shop', tab: 'info' },
  orders: { page: 'shop', tab: 'orders' },
  sales: { page: 'shop', tab: 'sales' },
  settings: { page: 'settings' },
  talk: { page: 'talk' },
};

const DRAFT_NOTE = '아직 저장하지 않은 초안이에요. 가게 화면에서 직접 값을 바꾸면 앱이 자동 저장해요.';
// A send is never saved or sent by itself: the form only gets filled.
const SEND_NOTE = '보내기 화면에 채우기만 해요. 검토하고 보내는 건 사장님이 직접 해요.';

// The screen an action leads to, when it leads to one.
export function actionTarget(action) {
  const type = action?.type;
  if (type === 'go') return SCREENS[action.screen] ?? null;
  if (['shop_set', 'shop_flag', 'closed', 'menu_add', 'menu_set', 'menu_remove', 'menu_clear', 'theme', 'map_register_prepare'].includes(type)) return SCREENS.shop;
  if (type === 'send_prepare') return SCREENS.wallet;
  if (type === 'refund_prepare') return SCREENS.orders;
  return null;
}

// The actions of one answer that the page knows; anything else is dropped.
export function proposals(answer) {
  const actions = Array.isArray(answer?.actions) ? answer.actions : [];
  return actions.filter((a) => a && typeof a === 'object' && !Array.isArray(a) && Object.hasOwn(ACTION_NAMES, a.type));
}

// What the company's words alone cannot bring onto the page: a send whose
// address or amount the owner did not type in this message (the wallet's
// own receive address aside), and a tile whose "say", later sent as the
// owner's own words, holds an address.
export function trusted(action, message, ownAddress = '') {
  if (action.type === 'send_prepare') return keepSend({ to: action.to, amount: action.amount, message, ownAddress, typed: action.typed });
  if (action.type === 'tile_add') return typeof action.say === 'string' && !holdsAddress(action.say);
  return true;
}

export const SEND_DROPPED = '사장님이 직접 적은 주소와 금액이 아니라서 송금 준비를 버렸어요. 보내기 화면에서 직접 적어 주세요.';
export const TILE_DROPPED = '주소가 든 단추는 만들지 않아요.';

// The picture prompt of an "image_prepare" action, cut to what the
// confirmation shows; empty when there is nothing to draw.
export function imagePrompt(action) {
  return typeof action?.prompt === 'string' ? action.prompt.trim().slice(0, IMAGE_PROMPT_MAX) : '';
}

const IMAGE_KINDS = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };

// The picture of an `ai_image` answer as the page may show it, or null.
export function pictureOf(answer) {
  const b64 = answer?.b64;
  if (typeof b64 !== 'string' || !b64 || !/^[A-Za-z0-9+/=]+$/.test(b64)) return null;
  const mime = Object.hasOwn(IMAGE_KINDS, answer.mime) ? answer.mime : 'image/png';
  return { b64, mime, ext: IMAGE_KINDS[mime], provider: typeof answer.provider === 'string' ? answer.provider : '' };
}

// The promotion command refuses in short English; the owner reads Korean.
const PROMO_REFUSALS = {
  'Unsupported promotion language': '고를 수 있는 언어는 한국어·영어·일본어·중국어예요.',
  'Promotion request too long': '부탁이 너무 길어요. 10000자 안으로 줄여 주세요.',
  'Unsupported promotion target': '무엇을 알릴지 가게·앱·직접 쓴 주제 가운데 골라 주세요.',
  'Register your menu first': '가게 홍보 글은 메뉴가 있어야 써요. 내 가게에서 메뉴를 먼저 넣어 주세요.',
  'No owner AI key': '홍보 글을 쓸 AI 키가 없어요. 이 컴퓨터 → 지보와 AI에서 넣어 주세요.',
  'Invalid promotion draft': 'AI가 초안을 알아볼 수 없는 모양으로 보냈어요. 다시 눌러 주세요.',
};
const BUDGET_MARKER = /^\[AI_(LIMIT|STORAGE)\] /;

export function promoError(err) {
  const text = shownError(err);
  return PROMO_REFUSALS[text] ?? text.replace(BUDGET_MARKER, '');
}

export const CHANNELS = [
  ['x', 'X'],
  ['instagram', 'Instagram'],
  ['kakao', '카카오톡'],
  ['local', '동네 알림'],
];

const LANGUAGES = [
  ['ko', '한국어'],
  ['en', 'English'],
  ['ja', '日本語'],
  ['zh', '中文'],
];

// The company the picker starts on: the first usable one of the owner's
// order whose key the company has not turned away.
export function startingProvider(usable, ownerOrder, rejected) {
  const order = [...(Array.isArray(ownerOrder) ? ownerOrder : []), ...PROVIDERS];
  return order.find((id) => usable.includes(id) && !(id in rejected)) ?? usable[0] ?? '';
}

export function mountAssistant({ root, call, navigate = () => {}, ask = async () => false, storage = globalThis.localStorage, now = () => Date.now(), openSend = null, fillSetting = async () => false, channel = null }) {
  const slot = root.querySelector('[data-slot="zibo-assistant"]');
  if (!slot) return null;

  let usable = [];
  let customLabel = '';
  const picker = h('select', { class: 'select zibo-provider', attrs: { 'aria-label': 'AI 회사' } });
  const noKey = h(
    'p',
    { class: 'notice warn zibo-no-key', hidden: true },
    h('span', { text: 'AI 키가 없어요. 이 컴퓨터 → 지보와 AI에서 넣으면 지보가 답해요.' }),
    ' ',
    h('button', { type: 'button', class: 'link-btn', text: '키 넣으러 가기', on: { click: () => navigate({ page: 'settings', pane: 'ai' }) } }),
  );
  const chosen = () => (usable.includes(picker.value) ? picker.value : '');

  async function loadProviders() {
    const [status, orders] = await Promise.all([settle(call('api_key_status')), settle(call('ai_order_read'))]);
    const s = status.ok ? status.value : null;
    customLabel = typeof s?.custom_label === 'string' ? s.custom_label : '';
    usable = PROVIDERS.filter((id) => s?.available?.[id] === true);
    const keep = chosen();
    replace(picker, usable.map((id) => h('option', { value: id, translate: 'no', text: providerName(id, customLabel) })));
    picker.value = keep || startingProvider(usable, orders.ok ? orders.value?.owner?.order : [], readRejected(storage));
    picker.disabled = usable.length === 0;
    noKey.hidden = usable.length > 0;
  }

  // ---- the guide chat ---------------------------------------------------
  const log = h('div', { class: 'zibo-log', attrs: { 'aria-live': 'polite' } });
  const history = [];
  const drafts = [];
  const input = h('textarea', { class: 'text-input zibo-input', rows: 2, attrs: { placeholder: '무엇을 도와드릴까요? 예: 오늘 재료가 떨어져서 문을 닫아요', 'aria-label': '지보에게 말하기' } });
  const sendBtn = h('button', { type: 'submit', class: 'primary-btn zibo-send', text: '보내기' });

  function bubble(who, content) {
    const el = h('div', { class: ['zibo-bubble', who] }, content);
    log.append(el);
    el.scrollIntoView?.({ block: 'nearest' });
    return el;
  }
  const ownerSays = (text) => bubble('owner', raw('p', text, 'zibo-text'));
  const ziboSays = (text) => bubble('zibo', raw('p', text, 'zibo-text'));
  const pageNote = (text, ...args) => bubble('note', h('p', { class: 'muted small', copy: [text, ...args] }));
  const failure = (err) => bubble('error', raw('p', shownError(err), 'zibo-text error'));

  async function chatState() {
    const shop = await settle(call('shop_load'));
    const menu = shop.ok && Array.isArray(shop.value?.menu) ? shop.value.menu.filter((e) => e && typeof e === 'object').map((e) => ({ name: e.name ?? '', price: e.price ?? null })) : [];
    return { screen: 'zibo', drafts: drafts.slice(-10), menu, owner: {} };
  }

  function actionCard(action) {
    const name = ACTION_NAMES[action.type];
    const fields = Object.entries(action).filter(([k, v]) => k !== 'type' && (typeof v !== 'object' || v === null));
    const target = actionTarget(action);
    const buttons = [];
    if (action.type === 'image_prepare') {
      buttons.push(h('button', { type: 'button', class: 'primary-btn small', text: '그림 만들기', on: { click: () => prepareImage(action) } }));
    } else if (action.type === 'promo_create') {
      buttons.push(h('button', { type: 'button', class: 'primary-btn small', text: '홍보 글 쓰기', on: { click: () => showMode('promo') } }));
    } else if (action.type === 'send_prepare' && openSend) {
      buttons.push(h('button', { type: 'button', class: 'ghost-btn small', text: '보내기 화면에 채우기', on: { click: () => openSend({ address: action.to, amount: action.amount }) } }));
    } else if (action.type === 'tile_add') {
      buttons.push(h('button', { type: 'button', class: 'ghost-btn small zibo-tile-ask', text: '단추 내용 확인', on: { click: () => confirmTile(action) } }));
    } else if (target) {
      buttons.push(h('button', { type: 'button', class: 'ghost-btn small', text: '화면 열기', on: { click: () => navigate(target) } }));
    }
    return h(
      'div',
      { class: 'zibo-proposal', dataset: { action: action.type } },
      h('b', { class: 'zibo-proposal-name', text: name }),
      fields.length ? h('dl', { class: 'zibo-proposal-fields' }, fields.map(([k, v]) => h('div', {}, raw('dt', k, 'mono'), raw('dd', String(v))))) : null,
      action.type === 'go' || action.type === 'point' || action.type === 'image_prepare' || action.type === 'promo_create'
        ? null
        : h('p', { class: 'muted small', text: action.type === 'send_prepare' ? SEND_NOTE : DRAFT_NOTE }),
      buttons.length ? h('div', { class: 'zibo-proposal-actions' }, buttons) : null,
    );
  }

  // A tile speaks for the owner when pressed: the owner reads its words first.
  function confirmTile(action) {
    return ask({ title: '이 단추를 만들까요?', lines: [h('span', { copy: ['단추를 누르면 지보에게 이렇게 말해요: 「{0}」', action.say] })], confirm: '확인' });
  }

  async function ownAddress(actions, message) {
    const send = actions.find((a) => a.type === 'send_prepare' && typeof a.to === 'string' && !message.includes(a.to));
    if (!send) return '';
    const answer = await settle(call('receive_address', { fresh: false }));
    return answer.ok && answer.value?.mine === true && typeof answer.value.address === 'string' ? answer.value.address.trim() : '';
  }

  async function sendChat() {
    const message = input.value.trim();
    if (!message || sendBtn.disabled) return;
    const provider = chosen();
    if (!provider) {
      noKey.hidden = false;
      return;
    }
    input.value = '';
    ownerSays(message);
    sendBtn.disabled = true;
    const waiting = bubble('zibo waiting', h('p', { class: 'muted', text: '생각하는 중…' }));
    try {
      const answer = await call('ai_chat', { provider, message, state: await chatState(), history: history.slice(-HISTORY_TURNS) });
      waiting.remove();
      history.push({ role: 'owner', text: message });
      const reply = typeof answer?.reply === 'string' ? answer.reply : '';
      const offered = proposals(answer);
      const own = await ownAddress(offered, message);
      const actions = offered.filter((a) => trusted(a, message, own));
      const dropped = offered.filter((a) => !actions.includes(a));
      if (reply) {
        ziboSays(reply);
        history.push({ role: 'zibo', text: reply });
      }
      for (const action of actions) {
        drafts.push(action);
        bubble('zibo proposal', actionCard(action));
      }
      for (const action of dropped) pageNote(action.type === 'send_prepare' ? SEND_DROPPED : TILE_DROPPED);
      if (!reply && !offered.length) pageNote('지보가 답을 비워 보냈어요. 다르게 물어봐 주세요.');
      // A picture is only ever asked about; the owner decides.
      const picture = actions.find((a) => a.type === 'image_prepare');
      if (picture) await prepareImage(picture);
    } catch (err) {
      waiting.remove();
      failure(err);
    } finally {
      sendBtn.disabled = false;
    }
  }

  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      sendChat();
    }
  });

  const chatPane = h(
    'section',
    { class: 'zibo-mode', dataset: { mode: 'chat' } },
    h('p', { class: 'muted small', text: '지보는 초안과 준비만 도와드려요. 저장·송금·발행은 해당 화면에서 사장님이 직접 눌러 주세요.' }),
    log,
    h('form', { class: 'zibo-form', on: { submit: (e) => (e.preventDefault(), sendChat()) } }, input, sendBtn),
  );

  // ---- pictures ---------------------------------------------------------
  function pictureCard(picture) {
    const saveNote = h('p', { class: 'setting-note zibo-picture-note', attrs: { 'aria-live': 'polite' } });
    const save = h('button', { type: 'button', class: 'ghost-btn small zibo-picture-save', text: '저장' });
    save.addEventListener('click', async () => {
      save.disabled = true;
      try {
        const path = await call('shell:save_dialog', { title: '그림 저장', defaultName: `zibo-${now()}.${picture.ext}`, filters: [{ name: 'Image', extensions: ['png', 'jpg', 'webp'] }] });
        if (typeof path !== 'string' || !path) return;
        const saved = await call('image_save', { path, b64: picture.b64 });
        const written = typeof saved?.path === 'string' && saved.path ? saved.path : path;
        saveNote.classList.remove('error');
        setCopy(saveNote, IMAGE_SAVED, written);
      } catch (err) {
        saveNote.classList.add('error');
        replace(saveNote, shownError(err));
      } finally {
        save.disabled = false;
      }
    });
    return h(
      'figure',
      { class: 'zibo-picture' },
      h('img', { class: 'zibo-picture-img', src: `data:${picture.mime};base64,${picture.b64}`, alt: '지보가 만든 그림' }),
      h('figcaption', {}, save, saveNote),
    );
  }

  // The handler of "image_prepare", also behind the picture mode's button.
  async function prepareImage(action, into = null) {
    const prompt = imagePrompt(action);
    if (!prompt) return;
    const show = into ?? ((node) => bubble('zibo', node));
    show(h('p', { class: 'muted small', text: ASKED_IMAGE }));
    const detail = h('span', { copy: [IMAGE_DETAIL, prompt] });
    const yes = await ask({ title: IMAGE_TITLE, lines: [detail], confirm: '만들기' });
    if (!yes) return;
    const making = h('p', { class: 'muted', text: IMAGE_MAKING });
    show(making);
    try {
      const args = { prompt };
      const prefer = chosen();
      if (prefer) args.prefer = prefer;
      const picture = pictureOf(await call('ai_image', args));
      making.remove();
      show(picture ? pictureCard(picture) : h('p', { class: 'error', text: IMAGE_MISSING }));
    } catch (err) {
      making.remove();
      show(raw('p', shownError(err), 'error'));
    }
  }

  const imageInput = h('textarea', { class: 'text-input zibo-image-input', rows: 2, attrs: { placeholder: '예: 가게 앞 따뜻한 조명의 원두 사진, 포스터용', 'aria-label': '그림 설명' } });
  const imageBox = h('div', { class: 'zibo-image-box' });
  const imagePane = h(
    'section',
    { class: 'zibo-mode', dataset: { mode: 'image' }, hidden: true },
    h('p', { class: 'muted small', text: '구글이나 OpenAI 키로 그림 한 장을 만들어요. 한 장마다 회사 요금이 나가요.' }),
    h(
      'form',
      { class: 'zibo-form', on: { submit: (e) => (e.preventDefault(), prepareImage({ prompt: imageInput.value }, (node) => imageBox.prepend(node))) } },
      imageInput,
      h('button', { type: 'submit', class: 'primary-btn', text: '그림 만들기' }),
    ),
    imageBox,
  );

  // ---- two opinions -----------------------------------------------------
  const question = h('textarea', { class: 'text-input zibo-debate-input', rows: 3, attrs: { placeholder: '예: 평일 오후에 할인을 하는 게 좋을까요?', 'aria-label': '물어볼 것' } });
  const debateBtn = h('button', { type: 'submit', class: 'primary-btn zibo-debate-ask', text: '두 곳에 물어보기' });
  const debateBox = h('div', { class: 'zibo-debate-box', attrs: { 'aria-live': 'polite' } });

  function side(part) {
    const ok = typeof part?.text === 'string';
    const who = ok && part.provider ? providerName(part.provider, customLabel) : '?';
    return h(
      'div',
      { class: ['zibo-side', ok ? '' : 'failed'] },
      h('h4', { class: 'zibo-side-name', translate: 'no', text: who }),
      raw('p', ok ? part.text : String(part?.error ?? ''), ok ? 'zibo-side-text' : 'zibo-side-text error'),
    );
  }

  async function askTwo() {
    const q = question.value;
    if (!q.trim() || debateBtn.disabled) return;
    debateBtn.disabled = true;
    replace(debateBox, h('p', { class: 'muted', text: '두 회사가 답하는 중…' }));
    try {
      const answer = await call('ai_debate', { question: q });
      replace(debateBox, h('div', { class: 'zibo-sides' }, side(answer?.a), side(answer?.b)));
    } catch (err) {
      if (shownError(err) !== TWO_KEYS_NEEDED) {
        replace(debateBox, raw('p', shownError(err), 'error'));
      } else {
        // With one company there is no second opinion: it answers alone.
        await askOne(q);
      }
    } finally {
      debateBtn.disabled = false;
    }
  }

  async function askOne(q) {
    replace(debateBox, h('p', { class: 'muted small', text: '키가 한 곳뿐이라 한 회사의 답만 보여 드려요.' }));
    const args = { provider: chosen(), question: q };
    const answer = await settle(call('ai_ask_owner', args));
    if (!answer.ok) return debateBox.append(raw('p', shownError(answer.error), 'error'));
    debateBox.append(h('div', { class: 'zibo-sides one' }, side(answer.value)));
  }

  const debatePane = h(
    'section',
    { class: 'zibo-mode', dataset: { mode: 'debate' }, hidden: true },
    h('p', { class: 'muted small', text: '같은 질문을 두 회사에 따로 물어 답을 나란히 보여 드려요. 서로의 답은 보지 않아요.' }),
    h('form', { class: 'zibo-form', on: { submit: (e) => (e.preventDefault(), askTwo()) } }, question, debateBtn),
    debateBox,
  );

  // ---- promotion drafts -------------------------------------------------
  const promoRequest = h('textarea', { class: 'text-input zibo-promo-input', rows: 3, attrs: { placeholder: '예: 이번 주 새로 나온 원두를 알리고 싶어요', 'aria-label': '알리고 싶은 것' } });
  const promoLanguage = h('select', { class: 'select zibo-promo-language', attrs: { 'aria-label': '글의 언어' } }, LANGUAGES.map(([code, name]) => h('option', { value: code, translate: 'no', text: name })));
  const promoTarget = h(
    'select',
    { class: 'select zibo-promo-target', attrs: { 'aria-label': '무엇을 알릴지' } },
    h('option', { value: '', text: '부탁을 보고 고르기' }),
    h('option', { value: 'shop', text: '내 가게' }),
    h('option', { value: 'app', text: '세이블윅 앱' }),
    h('option', { value: 'custom', text: '직접 쓴 주제' }),
  );
  const promoBtn = h('button', { type: 'submit', class: 'primary-btn zibo-promo-make', text: '초안 만들기' });
  const promoBox = h('div', { class: 'zibo-promo-box', attrs: { 'aria-live': 'polite' } });

  function draftCard(key, label, text) {
    const copied = h('span', { class: 'muted small zibo-draft-copied' });
    return h(
      'article',
      { class: 'zibo-draft card', dataset: { channel: key } },
      h('header', { class: 'zibo-draft-head' }, h('h4', { class: 'zibo-draft-name', text: label }), h('span', { class: 'muted small', copy: ['{0}자', [...text].length] })),
      raw('p', text, 'zibo-draft-text'),
      h(
        'div',
        { class: 'zibo-draft-actions' },
        h('button', {
          type: 'button',
          class: 'ghost-btn small',
          text: '복사',
          on: { click: async () => replace(copied, (await copyText(text)) ? '복사했어요.' : '복사하지 못했어요. 글을 직접 골라 복사해 주세요.') },
        }),
        copied,
      ),
    );
  }

  async function makePromo() {
    if (promoBtn.disabled) return;
    promoBtn.disabled = true;
    replace(promoBox, h('p', { class: 'muted', text: '네 가지 초안을 쓰는 중…' }));
    const args = { provider: chosen(), language: promoLanguage.value, request: promoRequest.value };
    if (promoTarget.value) args.target = promoTarget.value;
    try {
      const drafts4 = await call('ai_promo', args);
      replace(
        promoBox,
        h('p', { class: 'muted small', text: '초안만 보여 드려요. 올리는 건 사장님이 직접 해 주세요.' }),
        h('div', { class: 'zibo-drafts' }, CHANNELS.map(([key, label]) => draftCard(key, label, typeof drafts4?.[key] === 'string' ? drafts4[key] : ''))),
      );
    } catch (err) {
      replace(promoBox, h('p', { class: 'error', text: promoError(err) }));
    } finally {
      promoBtn.disabled = false;
    }
  }

  const promoPane = h(
    'section',
    { class: 'zibo-mode', dataset: { mode: 'promo' }, hidden: true },
    h('p', { class: 'muted small', text: 'X·인스타그램·카카오톡·동네 알림에 쓸 글을 한 번에 네 가지로 써 드려요. 가게에 저장된 정보만 써요.' }),
    h(
      'form',
      { class: 'zibo-form zibo-promo-form', on: { submit: (e) => (e.preventDefault(), makePromo()) } },
      promoRequest,
      h('div', { class: 'zibo-promo-options' }, promoTarget, promoLanguage, promoBtn),
    ),
    promoBox,
  );

  // ---- modes ------------------------------------------------------------
  const MODES = [
    ['chat', '안내 대화', chatPane],
    ['debate', '두 의견', debatePane],
    ['promo', '홍보 글', promoPane],
    ['image', '그림', imagePane],
  ];
  const tabs = h(
    'div',
    { class: 'zibo-tabs', attrs: { role: 'tablist', 'aria-label': '지보와 하는 일' } },
    MODES.map(([id, label]) => h('button', { type: 'button', class: ['zibo-tab', id === 'chat' ? 'on' : ''], attrs: { role: 'tab', 'aria-selected': String(id === 'chat') }, dataset: { mode: id }, text: label, on: { click: () => showMode(id) } })),
  );

  function showMode(id) {
    for (const tab of tabs.querySelectorAll('.zibo-tab')) {
      tab.classList.toggle('on', tab.dataset.mode === id);
      tab.setAttribute('aria-selected', String(tab.dataset.mode === id));
    }
    for (const [mode, , pane] of MODES) pane.hidden = mode !== id;
  }

  replace(
    slot,
    h(
      'article',
      { class: 'card zibo-assistant' },
      h('div', { class: 'zibo-head' }, tabs, h('label', { class: 'zibo-picker' }, h('span', { class: 'muted small', text: 'AI 회사' }), picker)),
      noKey,
      MODES.map(([, , pane]) => pane),
    ),
  );

  // The conversation over the shop's own data, in its own slot below.
  const agent = mountAgent({
    slot: root.querySelector('[data-slot="zibo-agent"]'),
    call,
    channel,
    providers: async () => {
      if (!usable.length) await loadProviders();
      return { usable, chosen: chosen() };
    },
    navigate,
    screens: SCREENS,
    ask,
    openSend: openSend ?? (() => navigate(SCREENS.wallet)),
    openPromo: (question) => {
      showMode('promo');
      promoRequest.value = question;
      promoRequest.scrollIntoView?.({ block: 'nearest' });
    },
    fillSetting,
    readAloud: pageReadAloud(call),
  });

  return {
    load: loadProviders,
    showMode,
    prepareImage,
    agent,
  };
}
