// The settings pane "내 이름과 열쇠": whether this computer talks under the
// same name as the owner's phone and web wallet, the buttons that merge the
// two or go back to the old name, and the table of which key comes from
// which place of the 12 words.
import { emphasised, h, raw, replace } from '../shared/dom.js';
import { seedCase, shownError } from '../shared/errors.js';
import { errorState, loadingState, settle } from '../shared/states.js';
import { holdConfirm } from './dialog.js';

const ADOPT_HOLD = {
  title: '이 컴퓨터의 이름을 폰·웹 지갑과 같은 이름으로 바꿉니다',
  text: '① 지금 이름으로 쓴 글은 그 이름에 그대로 남습니다 — 새 이름으로 옮겨 오지 않습니다. ② 두 이름을 잇는 글(「같은 사람입니다」)을 양쪽 열쇠로 서명해 세계 릴레이에 올립니다. 한번 퍼진 글은 되거둘 수 없습니다. ③ 옛 열쇠 파일은 지우지 않고 talkkey-old-<시각>.json 으로 옆에 남깁니다. ④ 가게 간판 열쇠는 바뀌지 않습니다 — 그 공개키는 공개 장부에 박혀 있습니다.',
};
const RESTORE_HOLD = {
  title: '옛 방식으로 뽑은 예전 이름으로 되돌립니다',
  text: '① 지금 이름으로 쓴 글은 지금 이름에 남습니다 — 옛 이름으로 옮겨 오지 않습니다. ② 되돌리고 나면 폰·웹 지갑에서는 이 컴퓨터가 **다른 사람**으로 보입니다. ③ 직전 열쇠 파일은 지우지 않고 talkkey-old-<시각>.json 으로 옆에 남깁니다. ④ 다시 합치시려면 「이름 합치기」를 누르시면 됩니다.',
};

const key = (side) => (typeof side?.pubkey === 'string' && side.pubkey ? side.pubkey : null);

// A public key as the owner compares it by eye: its first 8 and last 4
// characters.
export function shortKey(pubkey) {
  const k = String(pubkey ?? '');
  return k.length > 12 ? `${k.slice(0, 8)}…${k.slice(-4)}` : k;
}

export function sameLine(same) {
  if (same === true) return '이 컴퓨터와 폰·웹 지갑이 같은 사람입니다.';
  if (same === false) return '이 컴퓨터와 폰·웹 지갑이 다른 사람으로 보입니다.';
  return '같은 사람인지 확인할 수 없습니다.';
}

export function originLine(from) {
  if (from === 'seed') return '12단어에서 나왔습니다';
  if (from === 'none') return '아직 이름이 없습니다';
  return '무작위로 만들어졌습니다 — 12단어로는 되살릴 수 없습니다';
}

// What the status lets the owner do.
export function identityButtons(status) {
  const now = key(status?.now);
  const canonical = key(status?.canonical);
  const legacy = key(status?.legacy);
  return {
    adopt: Boolean(canonical) && status?.same_as_wallet !== true,
    restore: Boolean(legacy && now && legacy !== now),
  };
}

// The old name is worth a block of its own only when it is not the name in use.
export function showsLegacy(status) {
  const legacy = key(status?.legacy);
  return Boolean(legacy) && legacy !== key(status?.now);
}

function keyRow(name, pubkey, lines) {
  return h(
    'div',
    { class: 'key-row' },
    h('div', { class: 'key-name' }, h('b', { text: name }), lines.filter(Boolean).map((l) => (typeof l === 'string' ? h('span', { class: 'muted small', text: l }) : l))),
    h(
      'div',
      { class: 'key-value' },
      pubkey ? [raw('span', shortKey(pubkey), 'key-short mono'), raw('span', pubkey, 'key-full mono')] : raw('span', '—', 'key-short mono'),
    ),
  );
}

function resultRows(rows) {
  return h('dl', { class: 'facts key-facts' }, rows.map(([name, pubkey]) => h('div', { class: 'fact wide' }, h('dt', { text: name }), raw('dd', pubkey, 'mono key-full'))));
}

export function drawAdopted(a) {
  return h(
    'div',
    { class: 'notice key-result', attrs: { role: 'status' } },
    h('p', {}, h('b', { text: '이름을 합쳤습니다.' })),
    resultRows([['새 이름', String(a?.pubkey ?? '')], ...(a?.old_pubkey ? [['옛 이름', String(a.old_pubkey)]] : [])]),
    // Without an old name there was nothing to link.
    a?.old_pubkey ? h('p', { copy: ['잇는 글 {0}개를 릴레이에 남겼습니다.', Number(a.linked) || 0] }) : null,
    a?.kept ? h('p', { class: 'muted small', text: a.kept }) : null,
    a?.note ? h('p', { text: a.note }) : null,
  );
}

export function drawRestored(a) {
  return h(
    'div',
    { class: 'notice key-result', attrs: { role: 'status' } },
    h('p', {}, h('b', { text: '옛 이름으로 돌아왔습니다.' })),
    resultRows([['지금 이름', String(a?.pubkey ?? '')]]),
    a?.kept ? h('p', { class: 'muted small', text: a.kept }) : null,
    a?.note ? h('p', { text: a.note }) : null,
  );
}

export function identityGroup({ call, onSeedLocked = () => {}, hold = holdConfirm }) {
  const body = h('div', { class: 'identity-body' });
  const result = h('div', { class: 'identity-result', attrs: { 'aria-live': 'polite' } });
  const adoptBtn = h('button', { type: 'button', class: 'primary-btn', text: '이름 합치기', hidden: true });
  const restoreBtn = h('button', { type: 'button', class: 'ghost-btn', text: '옛 이름으로 되돌리기', hidden: true });
  const again = h('button', { type: 'button', class: 'ghost-btn', text: '다시 확인' });
  let loads = 0;
  let working = false;

  function show(s) {
    const now = key(s.now);
    const canonical = key(s.canonical);
    const shop = s.shop && typeof s.shop === 'object' ? s.shop : {};
    replace(
      body,
      h('p', { class: ['identity-same', s.same_as_wallet === true ? 'ok' : s.same_as_wallet === false ? 'warn' : ''] }, h('span', { class: 'dot', dataset: { level: s.same_as_wallet === true ? 'ok' : s.same_as_wallet === false ? 'warn' : 'unknown' } }), h('span', { text: sameLine(s.same_as_wallet) })),
      h(
        'div',
        { class: 'key-rows' },
        keyRow('이 컴퓨터', now, [originLine(s.now?.from)]),
        keyRow('폰 · 웹 지갑', canonical, ['12단어에서 나오는 이름']),
      ),
      s.advice ? h('p', { class: 'identity-advice', text: shownError(s.advice) }) : null,
      showsLegacy(s)
        ? [
            h('h4', { class: 'small-title', text: '옛 이름' }),
            h(
              'div',
              { class: 'key-rows' },
              keyRow('옛 방식', key(s.legacy), [
                '예전 판이 12단어로 만들던 이름이에요. 그 이름으로 쓴 글이 남아 있어 지우지 않아요.',
                typeof s.legacy?.path === 'string' ? techNote('어떻게 만든 이름인지 (기술 정보)', h('code', { class: 'mono small muted', text: s.legacy.path })) : null,
              ]),
            ),
            s.legacy?.history_why ? h('p', { class: 'muted small', text: s.legacy.history_why }) : null,
          ]
        : null,
      h('h4', { class: 'small-title', text: '가게 간판 열쇠' }),
      h('p', { text: shop.exists === true && shop.why ? shop.why : '아직 가게 간판 열쇠가 없습니다.' }),
      s.shop_note ? h('p', { class: 'muted small', text: s.shop_note }) : null,
    );
    const can = identityButtons(s);
    adoptBtn.hidden = !can.adopt;
    restoreBtn.hidden = !can.restore;
    if (s.seed_error && seedCase(s.seed_error) === 'LOCKED') onSeedLocked('identity_status', shownError(s.seed_error));
  }

  async function load() {
    const ticket = ++loads;
    replace(body, loadingState('읽는 중…'));
    adoptBtn.hidden = restoreBtn.hidden = true;
    const status = await settle(call('identity_status'));
    if (ticket !== loads) return;
    if (!status.ok) return replace(body, h('p', { class: 'notice warn', text: shownError(status.error) }));
    show(status.value && typeof status.value === 'object' ? status.value : {});
  }

  async function act(cmd, confirmWith, busyText, draw) {
    if (working) return;
    working = true;
    adoptBtn.disabled = restoreBtn.disabled = true;
    try {
      if (!(await hold(confirmWith))) return;
      replace(result, loadingState(busyText));
      const answer = await settle(call(cmd));
      replace(result, answer.ok ? draw(answer.value) : emphasised('p', shownError(answer.error), 'notice warn'));
      if (answer.ok) await load();
    } finally {
      working = false;
      adoptBtn.disabled = restoreBtn.disabled = false;
    }
  }

  adoptBtn.addEventListener('click', () => act('identity_adopt_person_key', ADOPT_HOLD, '바꾸는 중…', drawAdopted));
  restoreBtn.addEventListener('click', () => act('identity_restore_legacy_key', RESTORE_HOLD, '되돌리는 중…', drawRestored));
  again.addEventListener('click', () => load());

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'identity' } },
    h('h3', { class: 'setting-title', text: '이야기 이름' }),
    h('p', { class: 'muted', text: '이야기와 쪽지에 쓰는 이름이에요. 폰·웹 지갑과 같은 이름이면 어디서 써도 같은 사람으로 보여요.' }),
    body,
    h('div', { class: 'setting-actions' }, adoptBtn, restoreBtn, again),
    result,
  );
  return { group, load };
}

// Figures only a wallet program or a developer reads, folded away under a
// plain heading so that the owner's page says what matters first.
function techNote(title, ...children) {
  return h('details', { class: 'tech-note' }, h('summary', { class: 'muted small', text: title }), ...children);
}

export function pathsGroup({ call }) {
  const body = h('div', { class: 'paths-body' });

  async function load() {
    replace(body, loadingState());
    const answer = await settle(call('identity_paths'));
    if (!answer.ok) return replace(body, errorState(answer.error, load));
    const p = answer.value ?? {};
    const rows = Array.isArray(p.rows) ? p.rows.filter((r) => r && typeof r === 'object') : [];
    const table = [
      p.seed ? h('dl', { class: 'facts' }, h('div', { class: 'fact wide' }, h('dt', { text: '12단어에서 씨앗 만들기' }), h('dd', { text: p.seed }))) : null,
      rows.length
        ? h(
            'div',
            { class: 'path-cards' },
            rows.map((r) =>
              h(
                'div',
                { class: 'path-card' },
                h('b', { class: 'path-what', text: r.what ?? '' }),
                h('code', { class: 'path mono', text: r.path ?? '' }),
                r.who ? h('p', { class: 'path-who small', text: r.who }) : null,
                r.note ? h('p', { class: 'path-note muted small', text: r.note }) : null,
              ),
            ),
          )
        : null,
      p.hardening ? h('p', { class: 'notice path-hardening', text: p.hardening }) : null,
    ];
    replace(
      body,
      h('p', { class: 'paths-plain', text: '돈을 받는 주소, 이야기에 쓰는 이름, 아티스트 이름, 가게 간판이 모두 이 12단어에서 나와요. 그래서 12단어만 안전하게 적어 두면 컴퓨터를 잃어도 전부 되살릴 수 있어요. 여기서 따로 할 일은 없어요.' }),
      techNote('열쇠가 나오는 자리 (기술 정보 — 다른 지갑 프로그램으로 되살릴 때 그 프로그램이 물으면 보여 주세요)', ...table),
    );
  }

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'key-paths' } },
    h('h3', { class: 'setting-title', text: '12단어에서 나오는 열쇠' }),
    h('p', { class: 'muted', text: '이 프로그램이 쓰는 열쇠는 모두 지갑의 12단어에서 나와요. 어느 열쇠가 어느 자리에서 나오는지 적어 두었어요.' }),
    body,
  );
  return { group, load };
}
