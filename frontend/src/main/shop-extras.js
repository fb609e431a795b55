// The settings pane "가게", its smaller parts: the shop's two colours with a
// preview, the developer fee and the counter's waiting advice, business-type
// examples for the menu, and a sample shop to try the screens with.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatRvn } from '../shared/format.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import { particle } from '../shared/particle.js';

// The sentence naming the trade's word for one thing sold, with the particle
// its last sound takes; the template is looked up whole for the translations.
const itemWordText = (word) =>
  particle(word, '(이)라고') === '라고' ? '파는 것 하나를 「{0}」라고 불러요. 예시 {1}줄' : '파는 것 하나를 「{0}」이라고 불러요. 예시 {1}줄';

const HEX = /^#?[0-9a-fA-F]{6}$/;
// A colour picker wants "#rrggbb"; stored colours may carry blanks or two "#".
const pickable = (c) => {
  const t = String(c ?? '').trim().replace(/^#+/, '');
  return HEX.test(t) ? `#${t.toLowerCase()}` : '#000000';
};

export function themeGroup({ call, onSaved = () => {} }) {
  const accent = h('input', { type: 'color', id: 'theme-accent', attrs: { 'aria-label': '강조색' } });
  const tint = h('input', { type: 'color', id: 'theme-tint', attrs: { 'aria-label': '옅은 바탕' } });
  const sample = h('button', { type: 'button', class: 'theme-sample-btn', tabindex: '-1', text: '주문하기' });
  const preview = h('div', { class: 'theme-preview' }, h('p', { class: 'theme-preview-text', text: '가게 색 미리보기 — 저장을 누르면 적용됩니다.' }), sample);
  const save = h('button', { type: 'button', class: 'primary-btn', id: 'theme-save', text: '저장' });
  const note = h('p', { class: 'setting-note theme-note', attrs: { 'aria-live': 'polite' } });
  const body = h('div', { class: 'theme-body' });

  // The preview shows the colours the pickers hold, before anything is stored.
  const paint = () => {
    preview.style.background = tint.value;
    sample.style.background = accent.value;
    sample.style.color = '#ffffff';
  };
  for (const input of [accent, tint]) input.addEventListener('input', () => (replace(note), paint()));

  function show(theme) {
    accent.value = pickable(theme?.accent);
    tint.value = pickable(theme?.tint);
    paint();
  }

  save.addEventListener('click', async () => {
    save.disabled = true;
    note.classList.remove('error');
    const answer = await settle(call('theme_save', { accent: accent.value, tint: tint.value }));
    save.disabled = false;
    if (!answer.ok) {
      note.classList.add('error');
      return replace(note, h('span', { copy: ['색을 못 바꿨습니다. {0}', shownError(answer.error)] }));
    }
    show(answer.value);
    onSaved(answer.value);
    replace(note, '가게 색을 저장했습니다.');
  });

  async function load() {
    replace(body, loadingState());
    const theme = await settle(call('theme_read'));
    if (!theme.ok) return replace(body, errorState(theme.error, load));
    replace(
      body,
      h('div', { class: 'theme-pickers' }, h('label', { class: 'shop-field' }, h('span', { class: 'send-label', text: '강조색 — 흰 글자가 얹히는 진한 색' }), accent), h('label', { class: 'shop-field' }, h('span', { class: 'send-label', text: '옅은 바탕 — 글자 밑에 까는 밝은 색' }), tint)),
      preview,
      h('div', { class: 'setting-actions' }, save),
    );
    show(theme.value);
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'theme' } },
    h('h3', { class: 'setting-title', text: '가게 색' }),
    h('p', { class: 'muted', text: '손님 폰 화면의 단추와 바탕 색이에요. 매장 조명 아래서도 읽히는 색만 저장돼요.' }),
    body,
    note,
  );
  return { group, load };
}

// The developer fee as the settings page shows its address.
export function feeAddressText(fee) {
  const address = typeof fee?.address === 'string' ? fee.address : '';
  if (!address.trim()) return ['아직 정해지지 않았습니다'];
  if (fee?.on === false) return ['{0} (지금은 꺼져 있습니다)', address];
  return ['{0}', address];
}

const COUNTER_EXAMPLES = [10000, 100000, 1000000, 5000000];

export function feeGroup({ call }) {
  const address = h('div', { class: 'fee-address' });
  const split = h('div', { class: 'fee-split', attrs: { 'aria-live': 'polite' } });
  const total = h('input', { type: 'text', class: 'text-input', id: 'fee-total', inputmode: 'decimal', autocomplete: 'off', attrs: { placeholder: '예: 100' } });
  const counter = h('div', { class: 'counter-rows' });
  let fee = null;

  async function showSplit() {
    const t = Number(String(total.value).replace(/[\s,]/g, ''));
    if (!fee || !String(total.value).trim() || !Number.isFinite(t)) return replace(split);
    const answer = await settle(call('split_payment', { total: t, feeRate: fee.rate, feeAddress: fee.address ?? '' }));
    if (!answer.ok) return replace(split, h('p', { class: 'notice warn', text: shownError(answer.error) }));
    const s = answer.value ?? {};
    replace(
      split,
      h('p', { copy: ['가게가 받는 돈 {0} RVN', formatRvn(s.shop_gets)] }),
      h('p', { copy: ['개발비 {0} RVN', formatRvn(s.fee)] }),
      s.skip_reason ? h('p', { class: 'muted small', text: s.skip_reason }) : null,
    );
  }
  total.addEventListener('input', showSplit);

  async function load() {
    replace(address, loadingState());
    const read = await settle(call('fee_read'));
    if (!read.ok) {
      fee = null;
      replace(address, h('p', { class: 'notice warn', text: '주소를 읽지 못했습니다' }));
    } else {
      fee = read.value ?? {};
      const [pattern, value] = feeAddressText(fee);
      replace(
        address,
        typeof fee.address === 'string' && fee.address.trim()
          ? h('p', { copy: ['손님이 내는 돈의 {0}%가 만든 사람에게 갑니다.', typeof fee.percent === 'number' ? fee.percent : 1] })
          : h('p', { text: '이 프로그램에는 개발비를 받을 주소가 들어 있지 않아 개발비를 걷지 않습니다.' }),
        value === undefined ? h('p', { class: 'muted', text: pattern }) : h('p', { class: 'mono fee-address-text', translate: 'no', copy: [pattern, value] }),
      );
    }
    showSplit();
    const rows = await Promise.all(
      [...COUNTER_EXAMPLES.map((krw) => [krw, true]), [COUNTER_EXAMPLES[0], false]].map(async ([krw, online]) => [krw, online, await settle(call('counter_confirmations', { krw, online }))]),
    );
    replace(
      counter,
      rows.map(([krw, online, a]) =>
        h(
          'div',
          { class: 'counter-row' },
          h('span', { class: 'counter-case', copy: online ? ['{0}원', krw.toLocaleString('ko-KR')] : ['인터넷이 끊겼을 때'] }),
          a.ok
            ? h('span', { class: 'counter-why' }, a.value?.confirmations >= 0 ? h('b', { copy: ['확인 {0}번', a.value.confirmations] }) : null, ' ', h('span', { text: a.value?.why ?? '' }))
            : h('span', { class: 'notice warn', text: shownError(a.error) }),
        ),
      ),
    );
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'fee' } },
    h('h3', { class: 'setting-title', text: '개발비와 계산대 확인' }),
    address,
    h('label', { class: 'shop-field' }, h('span', { class: 'send-label', text: '손님이 낸 돈 (RVN)으로 나눠 보기' }), total),
    split,
    h('h4', { class: 'small-title', text: '계산대에서 물건을 건네기 전에 기다릴 확인 수' }),
    counter,
  );
  return { group, load };
}

// Business-type examples: the chosen type's sample lines go into the menu.
export function tradeGroup({ call, addLines }) {
  const pick = h('select', { class: 'select', id: 'trade-pick', attrs: { 'aria-label': '업종' } });
  const why = h('div', { class: 'trade-why', attrs: { 'aria-live': 'polite' } });
  const use = h('button', { type: 'button', class: 'ghost-btn', id: 'trade-use', text: '이 업종 예시로 메뉴 채우기' });
  const body = h('div', { class: 'trade-body' });
  let chosen = null;

  async function choose(id) {
    const got = await settle(call('trade_get', { id }));
    if (!got.ok) return replace(why, h('p', { class: 'notice warn', text: shownError(got.error) }));
    chosen = got.value ?? null;
    const lines = Array.isArray(chosen?.sample) ? chosen.sample : [];
    replace(
      why,
      h('p', { text: chosen?.why ?? '' }),
      h('p', { class: 'muted small', copy: [itemWordText(chosen?.item_word ?? ''), chosen?.item_word ?? '', lines.length] }),
    );
  }

  use.addEventListener('click', () => {
    const lines = Array.isArray(chosen?.sample) ? chosen.sample : [];
    const added = addLines(lines);
    replace(why, h('p', { class: 'notice', copy: ['메뉴에 {0}줄을 더했어요. 값은 가게에 맞게 고쳐 주세요.', added] }));
  });
  pick.addEventListener('change', () => choose(pick.value));

  async function load() {
    replace(body, loadingState());
    const list = await settle(call('trade_list'));
    if (!list.ok) return replace(body, errorState(list.error, load));
    const trades = Array.isArray(list.value) ? list.value : [];
    replace(pick, trades.map((t) => h('option', { value: String(t?.id ?? ''), text: String(t?.name ?? '') })));
    replace(body, h('div', { class: 'setting-actions' }, pick, use), why);
    if (trades.length) await choose(pick.value);
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'trade' } },
    h('h3', { class: 'setting-title', text: '업종 예시' }),
    h('p', { class: 'muted', text: '업종을 고르면 그런 가게에 맞는 예시 메뉴를 넣어 드려요.' }),
    body,
  );
  return { group, load };
}

// The sample shop: fills the data files with a marked example, and clears it again.
export function sampleGroup({ call, onChanged = () => {} }) {
  const note = h('div', { class: 'sample-note', attrs: { 'aria-live': 'polite' } });
  const fill = h('button', { type: 'button', class: 'ghost-btn', id: 'sample-fill', text: '시험용 가게 만들기' });
  const clear = h('button', { type: 'button', class: 'ghost-btn', id: 'sample-clear', text: '시험용 지우기' });

  async function run(job) {
    fill.disabled = clear.disabled = true;
    try {
      await job();
    } finally {
      fill.disabled = clear.disabled = false;
    }
  }

  const doFill = (force) =>
    run(async () => {
      const answer = await settle(call('sample_fill', { nowUnix: Math.floor(Date.now() / 1000), force }));
      if (!answer.ok) {
        // A shop that already holds entries is refused unless the owner says so.
        const over = h('button', { type: 'button', class: 'danger-btn', id: 'sample-force', text: '그래도 덮어쓰기', on: { click: () => doFill(true) } });
        return replace(note, h('div', { class: 'notice warn' }, h('p', { text: shownError(answer.error) }), force ? null : over));
      }
      const a = answer.value ?? {};
      replace(
        note,
        h(
          'div',
          { class: 'notice' },
          h('p', { copy: ['시험용 가게를 만들었어요. 메뉴 {0}개, 회원 {1}명, 수업 {2}개', a.menu, a.members, a.sessions] }),
          a.note ? h('p', { class: 'small', text: a.note }) : null,
          h('ol', { class: 'sample-walk' }, (Array.isArray(a.walk) ? a.walk : []).map((w) => h('li', { text: String(w) }))),
        ),
      );
      onChanged();
    });

  clear.addEventListener('click', () =>
    run(async () => {
      const answer = await settle(call('sample_clear'));
      if (!answer.ok) return replace(note, h('p', { class: 'notice warn', text: shownError(answer.error) }));
      const removed = Array.isArray(answer.value?.removed) ? answer.value.removed : [];
      replace(
        note,
        removed.length
          ? h('div', { class: 'notice' }, h('p', { text: '시험용 자료를 지웠어요.' }), h('ul', {}, removed.map((r) => h('li', {}, raw('span', String(r?.what ?? '')), ' ', h('span', { copy: ['{0}개', r?.count ?? 0] })))))
          : h('p', { class: 'notice', text: '지울 시험용 자료가 없어요.' }),
      );
      onChanged();
    }),
  );
  fill.addEventListener('click', () => doFill(false));

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'sample' } },
    h('h3', { class: 'setting-title', text: '시험용 가게' }),
    h('p', { class: 'muted', text: '빈 화면으로는 잘 되는지 알 수 없어요. 표시가 붙은 예시 가게를 넣어 화면을 둘러보고, 다 보면 지워 주세요. 공개 장부와 지갑은 건드리지 않아요.' }),
    h('div', { class: 'setting-actions' }, fill, clear),
    note,
  );
  return { group };
}
