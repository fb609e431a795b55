import { afterEach, describe, expect, it, vi } from 'vitest';
import { THEMES, balanceCovers, buildAssetPage, bulkNames, listingKind, openWizard, probeName } from '../src/main/asset-wizard.js';

const TXID = 'ab'.repeat(32);
const CID = 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG';
const FOLDER = 'QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3Nn';

afterEach(() => {
  document.body.innerHTML = '';
});

const preset = (kind, prefix, qty) => ({ kind, name_prefix: prefix, qty, units: 0, reissuable: false, cover_required: true });
const KINDS = [
  { id: 'song', name: '노래', burn: 100, form: 'ZULTO/SONG/제목', one_line: '한 곡', examples: [], not_for: '아직 안 만든 곡', needs_owner: 'ZULTO/SONG!', preset: preset('sub', 'ZULTO/SONG/', 100) },
  { id: 'game_item', name: '게임 아이템', burn: 5, form: 'ZULTO/GAME#이름', one_line: '한 점', examples: [], not_for: '여럿', needs_owner: 'ZULTO/GAME!', preset: preset('unique', 'ZULTO/GAME#', 1) },
  ...['root', 'sub', 'unique', 'reissue', 'bulk', 'qualifier', 'restricted'].map((id) => ({ id, name: id, burn: 1, form: id, one_line: id, examples: [], not_for: '' })),
];

// What the program answers; `over` replaces single commands (a function of
// the arguments, or an Error for a refusal).
function program(over = {}) {
  const names = new Set(over.existing ?? ['MINJI', 'MINJI/BREAD']);
  const answers = {
    asset_kinds: () => KINDS,
    owner_tokens: () => ['ZULTO/SONG!', 'ZULTO/GAME!'],
    validate_name: ({ name }) => ({
      valid: true,
      problems: [],
      kind: name.startsWith('#') ? 'qualifier' : name.startsWith('$') ? 'restricted' : name.includes('#') ? 'unique' : name.includes('/') ? 'sub' : 'root',
      burn: 0,
    }),
    name_taken: ({ name }) => names.has(name),
    wallet_balance: () => ({ confirmed: 2000, unconfirmed: 0 }),
    sweep_hold: () => null,
    wallet_lock_state: () => ({ encrypted: true, unlocked: false, unlocked_until: 0 }),
    issue_unknown_check: () => ({ state: 'none', since: null }),
    issue_unknown_mark: () => null,
    issue_unknown_clear: () => null,
    owner_pin_ready: () => null,
    ipfs_add_file: () => ({ cid: CID }),
    ipfs_add_dropped: () => ({ cid: CID }),
    ipfs_add_bundle: () => ({ cid: FOLDER }),
    issue_asset: () => ({ owner_token: null, owner_pinned: null, txid: TXID }),
    issue_many_unique: () => ({ owner_token: 'MINJI!', owner_pinned: true, owner_address: 'R1', owner_why: null, txid: TXID }),
    issue_qualifier: () => ({ owner_token: null, owner_pinned: null, txid: TXID }),
    issue_restricted: () => ({ owner_token: 'SHARE!', owner_pinned: true, owner_address: 'R1', owner_why: null, txid: TXID }),
    reissue: () => ({ owner_token: 'MINJI!', owner_pinned: true, owner_address: 'R1', owner_why: null, txid: TXID }),
    listing_key_state: () => ({ stored: false }),
    new_address: () => 'RStoreAddress111111111111111111111',
    artist_profile_get: () => ({ name: '민지', about: '', picture: '', website: '' }),
    listing_post: () => ({ ok: true }),
    ...over.answers,
  };
  return vi.fn(async (cmd, args = {}) => {
    const answer = answers[cmd];
    if (!answer) throw `unexpected ${cmd}`;
    const value = typeof answer === 'function' ? await answer(args) : answer;
    if (value instanceof Error) throw value.message;
    return value;
  });
}

const flush = async () => {
  for (let i = 0; i < 12; i++) await new Promise((r) => setTimeout(r, 0));
};
const $ = (sel) => document.querySelector(sel);
const next = () => $('#wizard-next');
const notice = () => $('.wizard-notice').textContent;
const type = (sel, value) => {
  const el = $(sel);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
const names = (call) => call.mock.calls.map(([cmd]) => cmd);
const argsOf = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);

// Opens the sheet and walks it to the given step with the choices made.
async function walk({ call, kind, name, to = 5, file, page, amounts, dialogs, now, memory = new Map() }) {
  const wizard = openWizard({ call, dialogs: { promptPassword: async () => 'pass phrase', holdConfirm: async () => true, ...dialogs }, now, memory });
  await wizard.ready;
  $(`.kind-card[data-kind="${kind}"]`).click();
  next().click();
  if (to === 2 && name === undefined) return wizard;
  type('#wizard-name', name);
  await flush();
  if (to === 2) return wizard;
  next().click();
  if (file) {
    const input = $('#wizard-file');
    Object.defineProperty(input, 'files', { value: [new File([file.bytes], file.name)] });
    input.dispatchEvent(new Event('change'));
  }
  for (const [id, value] of Object.entries(page ?? {})) type(`#wizard-page-${id}`, value);
  if (to === 3) return wizard;
  next().click();
  for (const [id, value] of Object.entries(amounts ?? {})) {
    const el = $(`#wizard-${id}`);
    if (el.type === 'checkbox') {
      el.checked = value;
      el.dispatchEvent(new Event('change'));
    } else type(`#wizard-${id}`, value);
  }
  if (to === 4) return wizard;
  next().click();
  await flush();
  return wizard;
}

async function confirmAndSend(name) {
  type('#wizard-typed', name);
  next().click();
  await flush();
}

describe('the assets page button', () => {
  it('loads the sheet on the first press and opens it', async () => {
    const { newAssetCard } = await import('../src/main/assets-page.js');
    const load = vi.fn(() => import('../src/main/asset-wizard.js'));
    const { card, button } = newAssetCard({ call: program(), load });
    document.body.append(card);
    expect(load).not.toHaveBeenCalled();
    button.click();
    await flush();
    expect(load).toHaveBeenCalledTimes(1);
    expect($('#wizard .modal-title').textContent).toBe('새 자산 만들기');
    expect(document.querySelectorAll('.kind-card')).toHaveLength(KINDS.length);
  });
});

describe('choosing the kind', () => {
  it('blocks a template kind whose owner token the wallet lacks, and blocks none when the tokens cannot be read', async () => {
    const call = program({ answers: { owner_tokens: () => ['ZULTO/GAME!'] } });
    await openWizard({ call }).ready;
    const song = $('.kind-card[data-kind="song"]');
    expect(song.classList.contains('blocked')).toBe(true);
    expect(song.textContent).toContain('이 틀은 Zulto 레이블 전용이에요 — ZULTO/SONG 이름의 주인 표가 있는 지갑만 낼 수 있어요.');
    expect(song.textContent).toContain('내 이름으로 증명서·티켓·작품을 내려면 「만들기」를 쓰세요.');
    song.click();
    expect(next().disabled).toBe(true);
    const goCreate = song.querySelector('button[data-goto="create"]');
    expect(goCreate.textContent).toBe('「만들기」로 가기');
    expect($('.kind-card[data-kind="game_item"]').classList.contains('blocked')).toBe(false);

    document.body.innerHTML = '';
    await openWizard({ call: program({ answers: { owner_tokens: () => new Error('노드에 닿지 못했습니다') } }) }).ready;
    expect(document.querySelectorAll('.kind-card.blocked')).toHaveLength(0);
  });

  it('fills the preset name prefix, quantity and switch of a template kind', async () => {
    const wizard = await walk({ call: program(), kind: 'song', to: 2 });
    expect($('#wizard-name').value).toBe('ZULTO/SONG/');
    expect(wizard.state).toMatchObject({ issuance: 'sub', qty: '100', units: '0', reissuable: false });
  });
});

describe('trying it on the practice chain first', () => {
  it('offers the practice fold on the first step and tries the name the sheet holds, with its amounts', async () => {
    const call = program({
      answers: {
        rehearse_status: () => ({ running: true, blocks: 502, balance: 4499.9, assets: 1 }),
        rehearse_issue: (a) => ({ txid: TXID, name: a.name, spent: 500, balance: 4499.9 }),
      },
    });
    const wizard = await walk({ call, kind: 'root', name: 'MINJI/CAKE', to: 2 });
    expect(wizard.state.name).toBe('MINJI/CAKE');
    $('#wizard-back').click();
    await flush();
    const fold = $('.wizard-practice');
    expect(fold.querySelector('summary').textContent).toBe('먼저 연습해 보기 — 돈이 들지 않습니다');
    fold.open = true;
    fold.dispatchEvent(new Event('toggle'));
    await flush();
    expect(fold.querySelector('#rh-out').textContent).toContain('연습 중');
    $('#rh-try').click();
    await flush();
    expect(argsOf(call, 'rehearse_issue')).toEqual([{ name: 'MINJI/CAKE', qty: 1, units: 0, reissuable: wizard.state.reissuable }]);
    expect($('#rh-note').textContent).toBe('연습으로 만들었습니다. 진짜로 하시면 이대로 됩니다. (연습용 잔액 4,499.9 RVN)');
  });

  it('asks for a name first and calls nothing without one', async () => {
    const call = program();
    await openWizard({ call }).ready;
    $('#rh-try').click();
    await flush();
    expect($('#rh-note').textContent).toBe('먼저 이름을 정해 주세요.');
    expect(names(call).filter((c) => c.startsWith('rehearse_'))).toEqual([]);
  });
});

describe('opening on a name another page chose', () => {
  it.each([
    ['a plain kind opens on the name step with the name checked', { kind: 'root', name: 'SW.S.MYCAFE' }, '이름', 'SW.S.MYCAFE'],
    ['a kind the sheet does not list opens on the first step', { kind: 'nosuch', name: 'SW.S.MYCAFE' }, '무엇을 만들까요', null],
    ['a template kind is never taken for a plain one', { kind: 'song', name: 'ZULTO/SONG/X' }, '무엇을 만들까요', null],
  ])('%s', async (_, begin, title, name) => {
    const call = program();
    await openWizard({ call, begin }).ready;
    await flush();
    expect($('.wizard-step-title').textContent).toBe(title);
    if (name === null) return expect($('#wizard-name')).toBeNull();
    expect($('#wizard-name').value).toBe(name);
    expect($('.name-verdict').textContent).toBe('쓸 수 있는 이름입니다');
    expect(next().disabled).toBe(false);
  });
});

describe('checking the name', () => {
  const cases = [
    { kind: 'sub', name: 'ZULTO', text: '하위 자산을 고르셨는데 이 이름은 루트 자산 형태입니다.', ok: false },
    { kind: 'unique', name: 'ZULTO/MUSIC', text: '고유 자산을 고르셨는데 이 이름은 하위 자산 형태입니다.', ok: false },
    { kind: 'root', name: 'MINJI', text: '이미 존재하는 이름입니다. 자산 이름은 영구적이라 다시 쓸 수 없습니다.', ok: false },
    { kind: 'root', name: 'FRESH', text: '쓸 수 있는 이름입니다', ok: true },
    { kind: 'reissue', name: 'NOSUCH', text: '공개 장부에 없는 이름입니다. 더 찍으려면 이미 가진 자산의 이름을 넣으세요.', ok: false },
    { kind: 'reissue', name: 'MINJI', text: '찾았습니다 — 이 자산에 얹습니다', ok: true },
    { kind: 'bulk', name: 'NOSUCH', text: '공개 장부에 없는 이름입니다. 고유 자산을 붙이려면 이미 가진 자산의 이름을 넣으세요.', ok: false },
    { kind: 'qualifier', name: 'KYC', text: '#', ok: false },
    { kind: 'restricted', name: 'SHARE', text: '$', ok: false },
    { kind: 'qualifier', name: '#KYC', text: '쓸 수 있는 이름입니다', ok: true },
  ];
  it.each(cases)('$kind $name', async ({ kind, name, text, ok }) => {
    await walk({ call: program(), kind, name, to: 2 });
    expect($('.name-verdict').textContent).toContain(text);
    expect(next().disabled).toBe(!ok);
  });

  it('never accepts a name the node cannot look up', async () => {
    for (const taken of [() => new Error('노드에 닿지 못했습니다'), () => null]) {
      document.body.innerHTML = '';
      await walk({ call: program({ answers: { name_taken: taken } }), kind: 'root', name: 'FRESH', to: 2 });
      expect($('.name-verdict').textContent).toBe('확인 불가: 이 이름이 공개 장부에 이미 있는지 노드에 묻지 못했습니다. 노드가 다 따라잡은 뒤 다시 확인해 주세요.');
      expect(next().disabled).toBe(true);
    }
  });

  it('shows the rule problems of an invalid name and asks the chain nothing', async () => {
    const call = program({ answers: { validate_name: () => ({ valid: false, problems: ['루트 이름은 3글자 이상이어야 합니다'], kind: 'root', burn: 500 }) } });
    await walk({ call, kind: 'root', name: 'AB', to: 2 });
    expect($('.name-verdict').textContent).toBe('루트 이름은 3글자 이상이어야 합니다');
    expect(names(call)).not.toContain('name_taken');
    expect(next().disabled).toBe(true);
  });

  it('keeps only the answer for the name as it stands after fast typing', async () => {
    let release;
    const call = program({ answers: { name_taken: ({ name }) => (name === 'MINJI' ? new Promise((r) => (release = r)) : false) } });
    await walk({ call, kind: 'root', name: 'MINJI', to: 2 });
    type('#wizard-name', 'FRESH');
    await flush();
    release(true);
    await flush();
    expect($('.name-verdict').textContent).toBe('쓸 수 있는 이름입니다');
    expect(next().disabled).toBe(false);
  });
});

describe('the pure rules', () => {
  it('reads a bulk list as distinct trimmed lines', () => {
    expect(bulkNames(' A1 \nB2\n\nA1\r\n  \nC3')).toEqual(['A1', 'B2', 'C3']);
  });

  it('needs exactly 0.1 RVN above the burn', () => {
    expect(balanceCovers(500.1, 500)).toBe(true);
    expect(balanceCovers(500.09, 500)).toBe(false);
    expect(balanceCovers(10.1, 10)).toBe(true);
  });

  it('makes the probe name of each kind', () => {
    expect(probeName('bulk', 'MINJI', ['A1', 'B2'])).toBe('MINJI#A1');
    expect(probeName('qualifier', 'KYC')).toBe('#KYC');
    expect(probeName('qualifier', '#KYC')).toBe('#KYC');
    expect(probeName('restricted', 'SHARE')).toBe('$SHARE');
    expect(probeName('sub', 'MINJI/BREAD')).toBe('MINJI/BREAD');
  });

  it.each([
    ['ZULTO/GAME#LAMP1', 'unique', 'game'],
    ['ZULTO/SONG/MOON', 'sub', 'song'],
    ['ZULTO/BOOK/PILATES1', 'sub', 'book'],
    ['ZULTO/TICKET/20261024', 'sub', 'ticket'],
    ['MINJI#SONG', 'unique', 'game'],
    ['MINJI/BREAD', 'sub', 'other'],
  ])('lists %s (%s) as %s', (asset, kind, expected) => {
    expect(listingKind(asset, kind)).toBe(expected);
  });
});

describe('the asset page of a template kind', () => {
  it('escapes every owner text and takes the cover from the gateway path', () => {
    const html = buildAssetPage({
      kind: 'song',
      asset: 'ZULTO/SONG/MOON',
      title: '<b>달빛</b> & "항구"',
      maker: "민지<script>alert('x')</script>",
      body: '첫 줄\n<img src=x onerror=alert(1)>',
      listen: 'https://music.example/moon',
      cover: 'https://ipfs.io/ipfs/' + CID,
      theme: 'warm',
    });
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.querySelector('h1').textContent).toBe('<b>달빛</b> & "항구"');
    expect(doc.querySelector('.maker').textContent).toBe("만든 사람 · 민지<script>alert('x')</script>");
    expect(doc.querySelectorAll('script, b, main img:not(.cover)')).toHaveLength(0);
    expect(doc.querySelector('pre').textContent).toBe('첫 줄\n<img src=x onerror=alert(1)>');
    expect(doc.querySelector('section h2').textContent).toBe('가사');
    expect(doc.querySelector('img.cover').getAttribute('src')).toBe(`https://ipfs.io/ipfs/${CID}`);
    const link = doc.querySelector('a.listen');
    expect(link.textContent).toBe('노래 듣기 · 악보 보기');
    expect(link.getAttribute('href')).toBe('https://music.example/moon');
    expect(doc.querySelector('.remark').textContent).toBeTruthy();
    expect(doc.querySelector('style').textContent).toContain('background:#241a17');
    expect(doc.querySelector('style').textContent).toContain('aspect-ratio:1 / 1');
  });

  it('falls back to the asset name, then the kind title, and leaves out a link that is not a web address', () => {
    const named = new DOMParser().parseFromString(buildAssetPage({ kind: 'book', asset: 'ZULTO/BOOK/P1', listen: 'javascript:alert(1)' }), 'text/html');
    expect(named.querySelector('h1').textContent).toBe('ZULTO/BOOK/P1');
    expect(named.querySelector('a')).toBeNull();
    expect(named.querySelector('img')).toBeNull();
    const bare = new DOMParser().parseFromString(buildAssetPage({ kind: 'ticket', note: '7시 입장' }), 'text/html');
    expect(bare.querySelector('h1').textContent).toBe('티켓 이름');
    expect(bare.querySelector('.note').textContent).toBe('7시 입장');
    expect(bare.querySelector('style').textContent).toContain('aspect-ratio:16 / 9');
  });

  it('has the four themes with their colours', () => {
    expect(THEMES).toEqual({
      night: { background: '#12141c', text: '#e9e5da', soft: '#9fb3ad', accent: '#7fd6c0' },
      paper: { background: '#f4f1ea', text: '#1c1b18', soft: '#6b675e', accent: '#8a5a2b' },
      warm: { background: '#241a17', text: '#f2e6dc', soft: '#b79a86', accent: '#e2915c' },
      mint: { background: '#0f1f1c', text: '#e4f2ec', soft: '#8fb3a8', accent: '#5fd0a8' },
    });
    for (const [theme, c] of Object.entries(THEMES)) {
      const style = new DOMParser().parseFromString(buildAssetPage({ kind: 'song', theme }), 'text/html').querySelector('style').textContent;
      for (const colour of Object.values(c)) expect(style).toContain(colour);
    }
  });

  it('previews typed HTML in a frame without scripts, never in the page itself', async () => {
    window.__wizardRan = undefined;
    await walk({ call: program(), kind: 'song', name: 'ZULTO/SONG/MOON', to: 3 });
    const typed = '<h1>손으로</h1><script>window.parent.__wizardRan = true; window.__wizardRan = true;</script><img src=x onerror="window.parent.__wizardRan=true">';
    type('#wizard-page-html', typed);
    await flush();
    const frame = $('iframe.wizard-preview');
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.srcdoc).toBe(typed);
    expect(document.querySelectorAll('script')).toHaveLength(0);
    expect(document.querySelectorAll('img[onerror]')).toHaveLength(0);
    expect(window.__wizardRan).toBeUndefined();
  });

  it('rebuilds the preview from the page fields', async () => {
    await walk({ call: program(), kind: 'song', name: 'ZULTO/SONG/MOON', to: 3, page: { title: '달빛항구', maker: '민지' } });
    const doc = new DOMParser().parseFromString($('iframe.wizard-preview').srcdoc, 'text/html');
    expect(doc.querySelector('h1').textContent).toBe('달빛항구');
    expect(doc.querySelector('.asset').textContent).toBe('ZULTO/SONG/MOON');
  });
});

describe('the confirmation step', () => {
  it.each([
    [500.1, false],
    [500.09, true],
  ])('with %s RVN confirmed for a 500 RVN burn, sending is off: %s', async (confirmed, off) => {
    const call = program({ answers: { wallet_balance: () => ({ confirmed, unconfirmed: 0 }) } });
    await walk({ call, kind: 'root', name: 'FRESH', amounts: { reissuable: true } });
    type('#wizard-typed', 'FRESH');
    expect(next().disabled).toBe(off);
    if (off) expect($('.wizard-balance').textContent).toBe('지갑에 500.09 RVN뿐입니다 — 0.01 RVN 더 넣으셔야 합니다.');
    expect(argsOf(call, 'sweep_hold')).toHaveLength(1);
  });

  it('holds the takings sweep for half an hour from the confirmation step', async () => {
    const call = program();
    await walk({ call, kind: 'root', name: 'FRESH', now: () => 1_800_000_000_000 });
    expect(argsOf(call, 'sweep_hold')).toEqual([{ untilUnix: 1_800_001_800 }]);
  });

  it('refuses a song without a cover until a file is attached', async () => {
    await walk({ call: program(), kind: 'song', name: 'ZULTO/SONG/MOON' });
    type('#wizard-typed', 'ZULTO/SONG/MOON');
    expect($('.wizard-cover').textContent).toBe('표지를 붙이셔야 합니다.3단계로 돌아가 표지 그림을 고르세요.');
    expect(next().disabled).toBe(true);

    document.body.innerHTML = '';
    await walk({ call: program(), kind: 'song', name: 'ZULTO/SONG/MOON', file: { name: 'cover.png', bytes: 'png' } });
    type('#wizard-typed', 'ZULTO/SONG/MOON');
    expect($('.wizard-cover')).toBeNull();
    expect(next().disabled).toBe(false);
  });

  it('asks for the box before a root without a file that cannot be reissued, and not when it can be', async () => {
    await walk({ call: program(), kind: 'root', name: 'FRESH', amounts: { reissuable: false } });
    type('#wizard-typed', 'FRESH');
    expect($('.wizard-ack').textContent.startsWith('표지 없이 냅니다.')).toBe(true);
    expect(next().disabled).toBe(true);
    $('#wizard-ack').checked = true;
    $('#wizard-ack').dispatchEvent(new Event('change'));
    expect(next().disabled).toBe(false);

    document.body.innerHTML = '';
    await walk({ call: program(), kind: 'root', name: 'FRESH', amounts: { reissuable: true } });
    expect($('#wizard-ack')).toBeNull();
  });

  it('sends only when the name is typed exactly', async () => {
    await walk({ call: program(), kind: 'root', name: 'FRESH', amounts: { reissuable: true } });
    for (const typed of ['fresh', 'FRESH ', 'FRES']) {
      type('#wizard-typed', typed);
      expect(next().disabled).toBe(true);
    }
    type('#wizard-typed', 'FRESH');
    expect(next().disabled).toBe(false);
    expect(next().textContent).toBe('발행하기 · 500 RVN 소각');
  });

  it('counts a repeated bulk line once and burns 5 RVN per name', async () => {
    const call = program();
    await walk({ call, kind: 'bulk', name: 'MINJI', amounts: { bulk: 'A1\nB2\nA1\n  B2 \n' } });
    expect(next().textContent).toBe('발행하기 · 10 RVN 소각');
    await confirmAndSend('MINJI');
    expect(argsOf(call, 'issue_many_unique')).toEqual([{ root: 'MINJI', tags: ['A1', 'B2'], toAddress: null, passphrase: 'pass phrase' }]);
    expect(argsOf(call, 'issue_unknown_check')).toEqual([{ name: 'MINJI', kind: 'bulk', probe: 'MINJI#A1' }]);
  });
});

describe('sending', () => {
  it('sends a root with a file in the set order, with a one-operation pass phrase and no wallet unlock', async () => {
    const call = program();
    const asked = [];
    await walk({
      call,
      kind: 'root',
      name: 'FRESH',
      file: { name: 'logo.png', bytes: 'PNG!' },
      amounts: { qty: '1000', units: '2' },
      dialogs: {
        promptPassword: async (o) => (asked.push(['pass', o.title, o.note]), 'pass phrase'),
        holdConfirm: async (o) => (asked.push(['hold', o.title, o.text]), true),
      },
    });
    const before = call.mock.calls.length;
    await confirmAndSend('FRESH');
    expect(names(call).slice(0, 4)).toEqual(['asset_kinds', 'owner_tokens', 'validate_name', 'name_taken']);
    expect(names(call).slice(before)).toEqual(['issue_unknown_check', 'wallet_lock_state', 'ipfs_add_file', 'owner_pin_ready', 'issue_unknown_mark', 'issue_asset', 'issue_unknown_clear']);
    expect(names(call)).not.toContain('unlock_for');
    expect(asked).toEqual([
      ['pass', '지갑 암호', '자산을 발행하려면 지갑을 열어야 합니다.'],
      ['hold', '「FRESH」 을 만듭니다', '500 RVN 이 타고, 이 이름은 영원히 바뀌지 않습니다'],
    ]);
    expect(argsOf(call, 'ipfs_add_file')).toEqual([{ file: { name: 'logo.png', bytes: [80, 78, 71, 33] } }]);
    expect(argsOf(call, 'owner_pin_ready')).toEqual([{ kind: 'root', name: 'FRESH' }]);
    expect(argsOf(call, 'issue_unknown_mark')).toEqual([{ name: 'FRESH', kind: 'root', probe: 'FRESH', state: 'sending' }]);
    expect(argsOf(call, 'issue_asset')).toEqual([{ name: 'FRESH', qty: 1000, units: 2, reissuable: true, ipfsHash: CID, toAddress: null, passphrase: 'pass phrase' }]);
    expect($('.wizard-result').textContent).toContain('발행했습니다');
    expect($('.wizard-result').textContent).toContain(TXID);
    expect($('.wizard-result').textContent).toContain('확인되기까지 몇 분 걸립니다.');
    expect(next().textContent).toBe('닫기');
  });

  it('asks no pass phrase for an open wallet and sends passphrase null', async () => {
    const call = program({ answers: { wallet_lock_state: () => ({ encrypted: true, unlocked: true, unlocked_until: 99 }) } });
    const promptPassword = vi.fn();
    await walk({ call, kind: 'root', name: 'FRESH', amounts: { reissuable: true }, dialogs: { promptPassword } });
    await confirmAndSend('FRESH');
    expect(promptPassword).not.toHaveBeenCalled();
    expect(argsOf(call, 'issue_asset')[0].passphrase).toBeNull();
  });

  it.each([
    ['reissue', 'MINJI', { qty: '50', reissuable: false }, 'reissue', { asset: 'MINJI', qty: 50, toAddress: null, keepReissuable: false, newIpfs: null, passphrase: 'pass phrase' }],
    ['qualifier', '#KYC', { qty: '3' }, 'issue_qualifier', { name: '#KYC', qty: 3, passphrase: 'pass phrase' }],
    [
      'restricted',
      '$SHARE',
      { qty: '10', units: '1', reissuable: true, verifier: '#KYC & !#BAD', to: 'RReceiver' },
      'issue_restricted',
      { name: '$SHARE', qty: 10, verifier: '#KYC & !#BAD', toAddress: 'RReceiver', units: 1, reissuable: true, ipfsHash: null, passphrase: 'pass phrase' },
    ],
    ['unique', 'MINJI#LAMP1', {}, 'issue_asset', { name: 'MINJI#LAMP1', qty: 1, units: 0, reissuable: false, ipfsHash: null, toAddress: null, passphrase: 'pass phrase' }],
  ])('%s goes through its own command', async (kind, name, amounts, cmd, args) => {
    const call = program({ answers: { name_taken: ({ name: n }) => n === 'MINJI' } });
    await walk({ call, kind, name, amounts });
    if ($('#wizard-ack')) {
      $('#wizard-ack').checked = true;
      $('#wizard-ack').dispatchEvent(new Event('change'));
    }
    await confirmAndSend(name);
    expect(argsOf(call, cmd)).toEqual([args]);
  });

  it('puts a template kind page in a folder and issues the folder hash', async () => {
    const call = program();
    await walk({ call, kind: 'song', name: 'ZULTO/SONG/MOON', file: { name: 'cover.png', bytes: 'c' }, page: { title: '달빛', maker: '민지', listen: 'https://m.example/1' } });
    await confirmAndSend('ZULTO/SONG/MOON');
    const [bundle] = argsOf(call, 'ipfs_add_bundle');
    expect(bundle.files).toEqual([]);
    expect(bundle.metadata).toMatchObject({
      name: 'ZULTO/SONG/MOON',
      image: CID,
      zulto_asset: { kind: 'song', title: '달빛', maker: '민지', cover: `https://ipfs.io/ipfs/${CID}`, body: '', listen: 'https://m.example/1', asset: 'ZULTO/SONG/MOON', theme: 'night', note: '' },
    });
    expect(bundle.metadata.zulto_asset.html).toContain('<h1>달빛</h1>');
    expect(argsOf(call, 'issue_asset')[0]).toMatchObject({ name: 'ZULTO/SONG/MOON', qty: 100, units: 0, reissuable: false, ipfsHash: FOLDER });
    const order = names(call);
    expect(order.indexOf('ipfs_add_file')).toBeLessThan(order.indexOf('ipfs_add_bundle'));
  });

  it.each([
    [{ state: 'unknown' }, '이 발행은 보냈는지 아직 몰라요. 같은 것을 다시 보내지 마세요 — 몇 분 뒤 자산 화면에서 기록됐는지 확인해 주세요.'],
    [{ state: 'sending' }, '이 발행은 보냈는지 아직 몰라요. 같은 것을 다시 보내지 마세요 — 몇 분 뒤 자산 화면에서 기록됐는지 확인해 주세요.'],
    [{ state: 'pending' }, '지갑에 아직 기록 중인 같은 발행이 있어요(확인 0). 기록된 뒤에 다시 해 주세요.'],
    [{ state: 'landed' }, '지난번 발행이 지갑에 기록돼 있어요. 자산 화면에서 먼저 확인해 주세요 — 정말 한 번 더 하려면 다시 누르세요.'],
    [new Error('기록 파일을 읽지 못했습니다'), '지난 발행이 기록됐는지 확인하지 못해 보내지 않았어요.기록 파일을 읽지 못했습니다'],
  ])('stops on the record %o', async (check, text) => {
    const call = program({ answers: { issue_unknown_check: () => check } });
    await walk({ call, kind: 'root', name: 'FRESH', amounts: { reissuable: true } });
    await confirmAndSend('FRESH');
    expect(notice()).toBe(text);
    expect(names(call)).not.toContain('issue_asset');
    expect(names(call)).not.toContain('issue_unknown_mark');
    expect(next().textContent).toBe('발행하기 · 500 RVN 소각');
  });

  it('does not send when the sending mark fails', async () => {
    const call = program({ answers: { issue_unknown_mark: () => new Error('기록을 저장하지 못했습니다.') } });
    await walk({ call, kind: 'root', name: 'FRESH', amounts: { reissuable: true } });
    await confirmAndSend('FRESH');
    expect(names(call)).not.toContain('issue_asset');
    expect(notice()).toBe('보내기 전 기록을 남기지 못해 보내지 않았어요.기록을 저장하지 못했습니다.');
  });

  it('refuses a second send within 30 minutes of an unknown outcome even when the record was lost', async () => {
    let clock = 1_800_000_000_000;
    let sends = 0;
    const memory = new Map();
    const call = program({ answers: { issue_asset: () => (++sends === 1 ? new Error('SENT_UNKNOWN: 노드가 답하지 않았습니다') : { owner_token: null, owner_pinned: null, txid: TXID }) } });
    await walk({ call, kind: 'root', name: 'FRESH', amounts: { reissuable: true }, now: () => clock, memory });
    await confirmAndSend('FRESH');
    expect(notice()).toContain('보냈는지 아직 몰라요 — 기록될 때까지 기다려 주세요');
    expect(argsOf(call, 'issue_unknown_mark').map((a) => a.state)).toEqual(['sending', 'unknown']);
    expect(names(call)).not.toContain('issue_unknown_clear');

    clock += 29 * 60 * 1000;
    next().click();
    await flush();
    expect(notice()).toBe('이 발행은 보냈는지 아직 몰라요. 같은 것을 다시 보내지 마세요 — 몇 분 뒤 자산 화면에서 기록됐는지 확인해 주세요.');
    expect(sends).toBe(1);

    clock += 2 * 60 * 1000;
    next().click();
    await flush();
    expect(sends).toBe(2);
    expect($('.wizard-result')).not.toBeNull();
  });

  it('clears the mark after any other error and offers the send again', async () => {
    const call = program({ answers: { issue_asset: () => new Error('노드가 거절했습니다: Insufficient funds') } });
    await walk({ call, kind: 'root', name: 'FRESH', amounts: { reissuable: true } });
    await confirmAndSend('FRESH');
    expect(notice()).toBe('노드가 거절했습니다: Insufficient funds');
    expect(argsOf(call, 'issue_unknown_clear')).toEqual([{ name: 'FRESH' }]);
    expect(next().textContent).toBe('발행하기 · 500 RVN 소각');
    expect(next().disabled).toBe(false);
  });

  it('sends nothing when the pass phrase or the countdown is given up', async () => {
    for (const dialogs of [{ promptPassword: async () => null }, { holdConfirm: async () => false }]) {
      document.body.innerHTML = '';
      const call = program();
      await walk({ call, kind: 'root', name: 'FRESH', file: { name: 'a.png', bytes: 'a' }, dialogs });
      await confirmAndSend('FRESH');
      expect(names(call)).not.toContain('ipfs_add_file');
      expect(names(call)).not.toContain('issue_unknown_mark');
      expect(names(call)).not.toContain('issue_asset');
    }
  });

  it('refuses an upload that answers no hash', async () => {
    const call = program({ answers: { ipfs_add_file: () => ({ cid: '' }) } });
    await walk({ call, kind: 'root', name: 'FRESH', file: { name: 'a.png', bytes: 'a' } });
    await confirmAndSend('FRESH');
    expect(notice()).toBe('올리지 못했습니다');
    expect(names(call)).not.toContain('issue_asset');
  });

  it('runs one send at a time', async () => {
    let finish;
    const call = program({ answers: { issue_asset: () => new Promise((r) => (finish = r)) } });
    await walk({ call, kind: 'root', name: 'FRESH', amounts: { reissuable: true } });
    await confirmAndSend('FRESH');
    expect(notice()).toBe('보내는 중 — 창을 닫지 마세요 (최대 3분)');
    expect(next().disabled).toBe(true);
    next().disabled = false;
    next().click();
    await flush();
    finish({ owner_token: null, owner_pinned: null, txid: TXID });
    await flush();
    expect(argsOf(call, 'issue_asset')).toHaveLength(1);
    expect(argsOf(call, 'issue_unknown_check')).toHaveLength(1);
  });

  it('still records the outcome when the sheet was closed during the send', async () => {
    let finish;
    const call = program({ answers: { issue_asset: () => new Promise((r) => (finish = r)) } });
    const memory = new Map();
    const wizard = await walk({ call, kind: 'root', name: 'FRESH', amounts: { reissuable: true }, memory });
    await confirmAndSend('FRESH');
    wizard.close();
    finish(Promise.reject('SENT_UNKNOWN: 답이 없습니다'));
    await flush();
    expect(argsOf(call, 'issue_unknown_mark').map((a) => a.state)).toEqual(['sending', 'unknown']);
    expect(memory.has('FRESH')).toBe(true);
  });

  it('takes a file dropped on the window at the file step and uploads it by its path', async () => {
    const call = program();
    let take = null;
    const wizard = openWizard({ call, dialogs: { promptPassword: async () => 'p', holdConfirm: async () => true }, memory: new Map(), takeDrops: (fn) => (take = fn) });
    await wizard.ready;
    $('.kind-card[data-kind="root"]').click();
    next().click();
    expect(take).toBeNull();
    type('#wizard-name', 'FRESH');
    await flush();
    next().click();
    expect(take(['/home/minji/cover.png'])).toBe(true);
    expect($('.wizard-chosen').textContent).toContain('cover.png');
    next().click();
    expect(take).toBeNull();
    next().click();
    await flush();
    await confirmAndSend('FRESH');
    expect(argsOf(call, 'ipfs_add_dropped')).toEqual([{ path: '/home/minji/cover.png' }]);
    expect(names(call)).not.toContain('ipfs_add_file');
    expect(argsOf(call, 'issue_asset')[0].ipfsHash).toBe(CID);
  });

  it('warns when the owner token could not be pinned', async () => {
    const call = program({ answers: { issue_asset: () => ({ owner_token: 'MINJI!', owner_pinned: false, owner_address: null, owner_why: 'many', txid: TXID }) } });
    await walk({ call, kind: 'sub', name: 'MINJI/CAKE', amounts: { reissuable: true } });
    await confirmAndSend('MINJI/CAKE');
    expect($('.wizard-result .notice.warn')).not.toBeNull();
  });
});

describe('listing after the issue', () => {
  async function issued(over) {
    const call = program(over);
    await walk({ call, kind: 'sub', name: 'ZULTO/SONG/MOON', amounts: { reissuable: true } });
    await confirmAndSend('ZULTO/SONG/MOON');
    return call;
  }
  const status = () => $('.listing-status').textContent;

  it('checks the price and the title first', async () => {
    const call = await issued();
    expect($('#listing-title').value).toBe('ZULTO/SONG/MOON');
    for (const price of ['', '0', '-1', 'abc']) {
      type('#listing-price', price);
      $('#listing-post').click();
      await flush();
      expect(status()).toBe('값을 넣어 주세요. 값 없는 물건은 상점에 못 세웁니다.');
    }
    type('#listing-price', '12.5');
    type('#listing-title', '   ');
    $('#listing-post').click();
    await flush();
    expect(status()).toBe('보여줄 이름을 넣어 주세요.');
    expect(names(call)).not.toContain('listing_post');
  });

  it('asks the key once when none is kept and posts the listing', async () => {
    const asked = [];
    const call = program({ answers: { listing_key_state: () => ({ stored: false }) } });
    const promptPassword = async (o) => (asked.push(o.title), o.title === '상점 진열 열쇠' ? ' key-1 ' : 'pass phrase');
    await walk({ call, kind: 'sub', name: 'ZULTO/SONG/MOON', amounts: { reissuable: true }, dialogs: { promptPassword } });
    await confirmAndSend('ZULTO/SONG/MOON');
    type('#listing-price', '12.5');
    type('#listing-title', '달빛항구');
    $('#listing-post').click();
    await flush();
    expect(asked).toEqual(['지갑 암호', '상점 진열 열쇠']);
    expect(argsOf(call, 'new_address')).toEqual([{ label: 'store' }]);
    expect(argsOf(call, 'listing_post')).toEqual([{ asset: 'ZULTO/SONG/MOON', kind: 'song', title: '달빛항구', rvn: 12.5, payTo: 'RStoreAddress111111111111111111111', by: '민지', key: 'key-1' }]);
    expect(status()).toBe('올렸습니다. 상점과 모스데일 장터에 함께 보입니다.');
  });

  it('uses the kept key without asking and shows the service refusal', async () => {
    const promptPassword = vi.fn(async () => 'pass phrase');
    const call = program({ answers: { listing_key_state: () => ({ stored: true }), listing_post: () => new Error('올리지 못했습니다 — 노드 503') } });
    await walk({ call, kind: 'sub', name: 'ZULTO/SONG/MOON', amounts: { reissuable: true }, dialogs: { promptPassword } });
    await confirmAndSend('ZULTO/SONG/MOON');
    type('#listing-price', '3');
    $('#listing-post').click();
    await flush();
    expect(promptPassword).toHaveBeenCalledTimes(1);
    expect(argsOf(call, 'listing_post')[0]).not.toHaveProperty('key');
    expect(status()).toBe('올리지 못했습니다 — 노드 503');
  });
});
