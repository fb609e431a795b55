// Test-only stand-in for the program's command bridge, for looking at the
// built pages in a browser. Never part of the build.
(function () {
  const q = new URLSearchParams(location.search);
  const scenario = q.get('scenario') || 'synced';
  if (q.get('lang')) localStorage.setItem('zulto-raven-lang', q.get('lang'));
  else localStorage.removeItem('zulto-raven-lang');
  const label = location.pathname.replace(/^\//, '').replace(/\.html$/, '') || 'index';
  window.__SABLEWICK_WINDOW__ = { index: 'main', mini: 'mini', standby: 'standby', companion: 'zibo-companion' }[label] || 'main';
  const now = Math.floor(Date.now() / 1000);
  const syncing = scenario === 'syncing';
  const offline = scenario === 'offline';
  // A shop that has only just started: nothing set up, no outside address.
  const newshop = scenario === 'newshop';
  const mode = q.get('mode') || 'shop';
  const freeGb = q.has('free') ? Number(q.get('free')) : 212;
  const laptop = q.get('laptop') === '1';
  const state = { autostart: q.get('autostart') !== '0', nodeAgent: !newshop && !offline };

  // The program's sizing advice, worked out the same way, so that both answers
  // of the settings question can be looked at.
  function advise(shopOnly) {
    const few = false;
    const light = !shopOnly || laptop || few;
    const pruned = !shopOnly || freeGb < 90;
    const memory = 16;
    const reasons = [];
    if (pruned && shopOnly) reasons.push(`빈 공간이 ${freeGb} GB 뿐입니다. 장부 전체는 45 GB 이고 계속 늘어나서, 최근 것만 남깁니다.`);
    if (pruned && !shopOnly) reasons.push('다른 일도 하는 컴퓨터라, 장부를 최근 것만 남깁니다. 약 5 GB 를 씁니다.');
    if (pruned) reasons.push('주문 받기·자동 발송·회원권·메시지는 그대로 됩니다. 지갑이 자기 거래를 따로 갖고 있어서입니다.', '못 하게 되는 것은 하나입니다 — 12단어로 지갑을 되살릴 때 옛 거래를 찾지 못합니다.');
    else reasons.push(`가게 전용이고 빈 공간이 ${freeGb} GB 여유가 있어 장부를 전부 보관합니다.`);
    if (laptop) reasons.push('노트북이라 연결과 메모리를 낮췄습니다. 팬이 덜 돕니다.');
    const use = pruned ? 6 : 47;
    return {
      machine: answers.inspect_machine()[1],
      shop_only: shopOnly,
      conf: { server: 1, dbcache: memory >= 16 ? (shopOnly && !laptop ? 600 : 450) : 300, maxconnections: light ? 16 : 40, maxmempool: !shopOnly || laptop ? 100 : 300, prune: pruned ? 5000 : null },
      ipfs_profile: light ? 'lowpower' : 'default-networking',
      reasons,
      disk_use_gb: use,
      disk_free_after: Math.max(0, freeGb - use),
      offer_mining: false,
      mining_note: laptop ? '노트북이라 채굴은 권하지 않습니다. 기계가 느려지고 팬이 계속 돕니다.' : '',
      irreversible: pruned,
    };
  }

  const HEALTH = {
    down: ['노드가 꺼져 있습니다. 주문도 결제 확인도 안 됩니다.', '레이븐 노드를 다시 켜세요. 그동안 들어온 돈은 사라지지 않고, 켜면 전부 보입니다.'],
    catching_up: ['노드가 따라잡는 중입니다. 방금 들어온 결제가 아직 안 보일 수 있습니다.', '얼마나 걸리는지는 「이 컴퓨터 → RVN 노드」에서 남은 시간을 보실 수 있습니다. 처음이면 며칠 걸릴 수 있습니다 — 그동안에도 메뉴·QR·가게 정보는 쓰실 수 있습니다.'],
    no_orders: ['폰 연결이 꺼져 있어 손님이 주문할 곳이 없습니다.', '이 컴퓨터 → 폰 연결 켜기.'],
    no_photos: ['IPFS 파일창고가 꺼져 있습니다. 메뉴 사진이 손님에게 안 보입니다.', 'IPFS 파일창고를 켜세요. 주문 자체는 됩니다.'],
    ok: ['주문 받을 수 있습니다.', ''],
    local_only: ['매장 안에서만 주문할 수 있습니다.', '밖에서도 받으려면 바깥 주소를 켜세요.'],
  };
  const step = (key, title, why, go, st, note) => ({ key, title, why, go, state: st, note });
  const STEP_TEXT = {
    asset: ['가게 이름 만들기', '가게 이름을 공개 장부에 냅니다. 이게 있어야 손님이 찾아옵니다. 한 번만 하면 됩니다.', 'shop'],
    shop: ['가게 열기', '손님이 폰으로 보고 살 수 있는 화면이 열립니다.', 'shop'],
    door: ['입구에 문 달기 (선택)', '회원권을 가진 분이 스스로 들어오게 합니다. 헬스장·스터디카페에 씁니다.', 'door'],
  };
  const row = (key, st, note) => step(key, ...STEP_TEXT[key], st, note);

  // The node's explained options and presets, as the program answers them.
  const OPTIONS = [
    { key: 'prune', label: '블록 정리', unit: 'MB', type: 'number', recommended: 5000, off: 0, what: '오래된 블록 파일을 지워 디스크를 줄입니다. 잔액과 자산은 그대로입니다.', cost: '45 GB → 약 5 GB', warn: '한 번 켜면 되돌릴 수 없습니다. 끄려면 공개 장부를 처음부터 다시 받아야 합니다(몇 시간). 그리고 이 상태에서는 12단어로 지갑을 되살려도 옛 거래를 찾지 못합니다 — 지금 지갑은 그대로 쓰지만, 나중에 백업으로 복구할 때는 전부 보관 상태로 맞춰야 합니다. 또 이 컴퓨터로는 ElectrumX 같은 공개 인프라를 영영 돌릴 수 없게 됩니다(전부 보관 + txindex가 필요한데, 둘은 같이 못 씁니다).', danger: true },
    { key: 'dbcache', label: '메모리 사용', unit: 'MB', type: 'number', recommended: 2048, off: 0, what: '노드가 쓰는 메모리. 🔴 장부를 처음부터 훑는 동안에는 이 값이 속도를 가장 크게 가릅니다 — 적으면 디스크를 계속 두드리고, 넉넉하면 메모리에 담아 두고 한 번에 씁니다.', cost: '따라잡는 동안 2000~8000 · 다 따라잡으면 450 으로 되돌리세요(계산대 메모리를 노드가 물고 있으면 주문 화면이 느려집니다)', warn: '', danger: false },
    { key: 'maxconnections', label: '연결 수', unit: '개', type: 'number', recommended: 16, off: 0, what: '다른 노드와 몇 개까지 연결할지. 줄이면 인터넷과 CPU를 덜 씁니다.', cost: '기본 125 · 저사양 16', warn: '너무 낮추면(8 미만) 새 블록을 늦게 받습니다.', danger: false },
    { key: 'maxmempool', label: '대기 거래 보관', unit: 'MB', type: 'number', recommended: 100, off: 0, what: '아직 블록에 안 들어간 거래를 얼마나 들고 있을지.', cost: '기본 300 · 저사양 100', warn: '', danger: false },
    { key: 'assetindex', label: '자산 전체 색인', unit: '', type: 'switch', recommended: 1, off: 0, what: '주소별로 어떤 자산을 갖고 있는지 조회할 수 있게 됩니다. 출입 확인이 공개 장부에서 직접 됩니다.', cost: '디스크가 조금 늘고, 켤 때 재색인에 몇 시간 걸립니다', needs_reindex: true, warn: '켜고 다시 시작하면 노드가 처음부터 다시 훑습니다 — 34GB 라 몇 시간 걸리고, 그동안 손님 주문 확인이 멈춥니다. 밤에 켜세요.', danger: true },
    { key: 'addressindex', label: '이 노드로 지갑도 열기', unit: '', type: 'switch', recommended: 1, off: 0, what: '손님이 이 가게에서 우리 서버 없이 잔액을 봅니다. 켜면 이 서버 자체가 지갑 서버가 됩니다.', cost: '색인 디스크가 늘고, **이미 다 받아 놓은 노드**에서 켜면 재색인에 몇 시간 걸립니다', warn: '처음 설치하는 컴퓨터라면 대가가 없습니다 — 동기화하면서 같이 쌓입니다. 이미 다 받아 놓았다면 영업이 끝난 뒤에 켜세요.', danger: true },
    { key: 'upnp', label: '바깥 접속 자동으로 열기', unit: '', type: 'switch', recommended: 1, off: 0, what: '공유기가 이 기능(UPnP)을 지원하면 노드가 TCP 8767 포트를 스스로 열어, 다른 노드가 이 컴퓨터에 접속할 수 있게 합니다. 노드 현황 사이트에 이 노드가 잡히려면 필요합니다.', cost: '인터넷 사용량이 조금 늘 수 있습니다', warn: '잔액·송금에는 필요 없습니다. 지갑 열쇠와 송금 권한은 열리지 않습니다. 공유기가 UPnP 를 막았거나 통신사 공유 IP 이면 열리지 않습니다. 켠 뒤 노드를 다시 시작해야 적용되고, 현황 사이트에는 하루쯤 뒤에 잡힙니다.', danger: false },
    { key: 'server', label: '이 앱과 연결', unit: '', type: 'switch', recommended: 1, off: 0, what: '이 프로그램이 노드와 말할 수 있게 합니다.', cost: '', warn: '끄면 이 앱이 아무것도 못 합니다. 켜 두세요.', danger: true },
  ];
  const TEMPLATES = [
    { id: 'lowspec', name: '오래된 컴퓨터', why: '사무실에 굴러다니던 PC, 노트북. 디스크와 메모리를 아낍니다.', values: { prune: 5000, dbcache: 300, maxconnections: 16, maxmempool: 100, server: 1 }, note: '디스크 45 GB → 5 GB. 되돌리려면 공개 장부를 다시 받아야 합니다.' },
    { id: 'normal', name: '보통', why: '요즘 컴퓨터. 디스크가 넉넉하면 이쪽이 빠릅니다.', values: { dbcache: 450, maxconnections: 40, server: 1 }, note: '블록을 전부 보관합니다(약 45 GB).' },
    { id: 'shop', name: '가게용', why: '출입 확인을 공개 장부에서 직접 하고 싶을 때. 재색인이 필요합니다.', values: { dbcache: 600, maxconnections: 40, assetindex: 1, addressindex: 1, server: 1 }, note: '처음 설치하는 컴퓨터면 그냥 켜집니다 — 동기화하면서 색인이 같이 쌓입니다(소스로 확인: 새 DB 는 설정값을 그대로 씁니다). 이미 다 받아 놓은 컴퓨터라면 한 번 몇 시간 다시 훑으니 밤에 켜세요.' },
  ];
  // reindex=armed|running|done; window=no_hours|bad_hours|always_open|now|later|tight;
  // version=old|none|unread; cache=high; broken=1; stalled=1; rehearse=1; log=hidden
  const reindexQ = q.get('reindex') || '';
  const conf = { dbcache: syncing ? 450 : q.get('cache') === 'high' ? 1200 : 450, maxconnections: 16, server: 1, upnp: 1 };
  const WINDOWS = {
    no_hours: { kind: 'no_hours' },
    bad_hours: { kind: 'bad_hours' },
    always_open: { kind: 'always_open' },
    now: { kind: 'window', starts_in_min: 0, window_min: 660, tight: false, need_min: 360 },
    later: { kind: 'window', starts_in_min: 1650, window_min: 600, tight: false, need_min: 360 },
    tight: { kind: 'window', starts_in_min: 120, window_min: 420, tight: true, need_min: 360 },
  };
  const rehearse = { running: q.get('rehearse') === '1', balance: q.get('rehearse') === '1' ? 2500 : 0, assets: 0 };
  const LOG = [
    '2026-12-17T03:12:40Z UpdateTip: new best=00000000000003a9f6d1 height=3712043 version=0x30000000 log2_work=68.12 tx=41882071 date=\'2026-12-17T03:11:58Z\' progress=1.000000 cache=12.4MiB(88321txo)',
    '2026-12-17T03:13:31Z UpdateTip: new best=000000000000012c7e02 height=3712044 version=0x30000000 log2_work=68.12 tx=41882079 date=\'2026-12-17T03:13:29Z\' progress=1.000000 cache=12.4MiB(88340txo)',
    '2026-12-17T03:13:32Z (복구 단어가 들어 있을 수 있는 줄이라 가렸습니다)',
    '2026-12-17T03:14:02Z connect() to 203.0.113.7:8767 failed after select(): Connection refused (61)',
  ];
  const practiceNow = () => (rehearse.running ? { running: true, blocks: 502, balance: rehearse.balance, assets: rehearse.assets } : { running: false });

  // The wallet's pass phrase and the talk name. wallet=locked|open|plain;
  // identity=same|legacy|random|none|locked; backup=fail; tokens=none|partial.
  // The harness wallet's pass phrase is "correct horse battery".
  const walletQ = q.get('wallet') || 'locked';
  const wallet = { encrypted: walletQ !== 'plain', until: walletQ === 'open' ? now + 600 : 0, stopped: false, pass: 'correct horse battery' };
  const chars = (text) => [...String(text ?? '')].length;
  const lockState = () => (wallet.stopped
    ? [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused']
    : [true, { encrypted: wallet.encrypted, unlocked: !wallet.encrypted || wallet.until > 0, unlocked_until: wallet.encrypted ? wallet.until : null }]);
  const PERSON = '3b1f6c0e9a4d27b58e1f0c6a92d4b7e3f5a8c1d0e2b4f6a8c9d7e5f3a1b2c4d6';
  const LEGACY = 'a7c2e94b1d3f5a6c8e0b2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a4c';
  const RANDOM = '5e90d2c4b6a8f0e2d4c6b8a0f2e4d6c8b0a2f4e6d8c0b2a4f6e8d0c2b4a6f8e0';
  const PERSON_PATH = "m/44'/175'/7'/0/0";
  const LEGACY_LABEL = 'SHA256("ZULTO-DIRAD-TALKKEY-v1" · 12단어)';
  const SHOP_LABEL = 'SHA256("ZULTO-DIRAD-SHOPKEY-v1" · 12단어)';
  const idQ = q.get('identity') || 'random';
  let talk = {
    same: { key: PERSON, from: 'seed', path: PERSON_PATH },
    legacy: { key: LEGACY, from: 'seed', path: 'legacy-talkkey-v1' },
    random: { key: RANDOM, from: 'random', path: '' },
    none: null,
    locked: { key: RANDOM, from: 'random', path: '' },
  }[idQ] ?? null;
  const SEED_LOCKED = '[SEED_LOCKED] 지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요.';
  const wordsLocked = () => idQ === 'locked' && !(wallet.until > 0);
  const ADVICE = {
    same: '이 컴퓨터의 이름과 폰·웹 지갑의 이름이 같습니다. 12단어만 있으면 어디서나 이 사람으로 돌아옵니다.',
    none: '아직 이야기 이름이 없습니다. 처음 글을 쓸 때 12단어에서 만들어지고, 그때부터 폰·웹 지갑과 같은 사람이 됩니다.',
    seed: '이 컴퓨터의 이름이 폰·웹 지갑과 다릅니다. 옛 방식으로 뽑은 이름이기 때문입니다. 옮기면 하나가 되고, 옛 이름과 새 이름을 잇는 글을 양쪽 열쇠로 서명해 남깁니다. 옛 열쇠 파일은 지우지 않습니다.',
    random: '이 이름은 무작위로 만들어져서 12단어로는 되살릴 수 없습니다. 옮기면 12단어로 되살아나지만, 옛 이름으로 쓴 글은 옛 이름에 남습니다 — 옮길 때 「이 글도 나다」를 양쪽 열쇠로 서명해 남깁니다.',
  };
  const HISTORY = {
    true: '옛 이름으로 쓴 글이 릴레이에 있습니다.',
    false: '옛 이름으로 쓴 글을 릴레이에서 못 찾았습니다.',
    null: '릴레이에 물어보지 못했습니다 — 있는지 없는지 모릅니다.',
  };
  function identityStatus() {
    const locked = wordsLocked();
    const mine = talk?.key ?? null;
    const canonical = locked ? null : PERSON;
    const legacy = locked ? null : LEGACY;
    const same = mine && canonical ? mine === canonical : null;
    const history = mine && legacy && mine !== legacy ? true : null;
    const advice = !canonical ? SEED_LOCKED : !mine ? ADVICE.none : same ? ADVICE.same : talk.from === 'seed' ? ADVICE.seed : ADVICE.random;
    return {
      now: { pubkey: mine, path: talk?.path ?? '', from: talk?.from ?? 'none' },
      canonical: { pubkey: canonical, path: PERSON_PATH },
      legacy: { pubkey: legacy, path: LEGACY_LABEL, has_history: history, history_why: HISTORY[String(history)] },
      same_as_wallet: same,
      advice,
      seed_error: locked ? SEED_LOCKED : null,
      shop: { exists: true, from: 'seed', recoverable: true, why: '12단어만 있으면 이 열쇠를 되살릴 수 있습니다.' },
      shop_note: '가게 간판 열쇠는 옮기지 않습니다. 그 공개키가 공개 장부에 박혀 있어서, 바꾸려면 자산 재발행(100 RVN)이 필요합니다. 지금 열쇠도 12단어에서 나오므로 복구는 됩니다.',
    };
  }
  const KEY_PATHS = {
    seed: 'BIP39 표준 (PBKDF2-HMAC-SHA512, 2048회)',
    rows: [
      { path: "m/44'/175'/0'/0/*", what: '돈 · 받는 주소', who: '레이븐코어 · 웹 지갑 (BIP44 표준)', note: '우리가 정하는 값이 아닙니다. 손대지 않습니다.' },
      { path: PERSON_PATH, what: '사람 — 대화 · 쪽지 · 이름표', who: '웹 지갑이 이미 쓰던 자리 · 이제 이 앱도 같은 자리', note: '12단어만 있으면 어느 기계에서도 같은 이름이 나옵니다.' },
      { path: "m/44'/175'/7'/2'/0'", what: '아티스트 이름 — 자산에 박히는 열쇠', who: '이 앱의 「내 소개」', note: '이 공개키가 공개 장부 자산에 박힙니다. 대화용 사람 열쇠와 일부러 나눴습니다 — 같이 쓰면 개인 대화와 아티스트 이름이 영원히 묶입니다.' },
      { path: "m/44'/175'/7'/1'/0'", what: '가게 간판 (v2)', who: '아직 아무도 안 씀', note: '지금 가게는 옛 방식 열쇠를 쓰고 그 공개키가 공개 장부에 박혀 있습니다. 옮기려면 재발행(100 RVN)이 필요합니다.' },
      { path: LEGACY_LABEL, what: '옛 대화 열쇠', who: '0.1.32 ~ 이 판 이전에 만든 이름', note: '지우지 않습니다. 이 이름으로 쓴 글이 세계 릴레이에 남아 있습니다.' },
      { path: SHOP_LABEL, what: '가게 간판 (v1 · 지금 쓰는 것)', who: '지금 모든 가게', note: '12단어에서 나오므로 복구는 됩니다. 표준 경로가 아닐 뿐입니다.' },
    ],
    hardening: "계정 자리(7')가 경화라 대화 열쇠가 새도 돈은 안전합니다. 마지막 두 자리는 웹 지갑에 맞추느라 경화가 아닙니다 — 그래서 확장공개키를 어디에도 내보내지 않습니다.",
  };
  // Addresses the harness wallet knows; anything else shaped like an address
  // belongs to someone else.
  const OWN = {
    RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq: { kind: 'receive', index: 3, rvn: [1.5, 0.25], assets: [
      { owner: true, name: 'MINJI_BAKERY!', amount: 1, unconfirmed: false },
      { owner: false, name: 'MINJI_BAKERY', amount: 1000, unconfirmed: false },
      { owner: false, name: 'MINJI_BAKERY/BREAD_COUPON', amount: 12.5, unconfirmed: true },
    ] },
    RChg4Tq8Wn2Lp6Xs9Vb3Mz7Jd5Kf1Hy0Ga: { kind: 'change', index: 1, rvn: [0.0125, 0], assets: [] },
    RImp9Qw2Er4Ty6Ui8Op1As3Df5Gh7Jk9Lz: { kind: 'imported', index: null, rvn: [40, 0], assets: [] },
    RHdx2Zc4Vb6Nm8Qw1Er3Ty5Ui7Op9As2Df: { kind: 'hd', index: null, rvn: [0, 0], assets: [] },
    RDe1iv5Ry7Tq2Wn9Xm4Kp6Ls3Hg8Fd1Zc5: { kind: 'receive', index: 7, rvn: [120.25, 0], assets: [] },
  };
  const WATCHED = new Set(['RWat5Ch7Ed9Ad1Dr3Es5Sx7Yz9Ab1Cd3Ef']);
  function cleanAddress(text) {
    const strip = (t) => t.replace(/^[\s"'()<>`「」]+|[\s"'()<>`「」]+$/gu, '');
    let t = strip(String(text ?? ''));
    if (/^(vezav|raven):/i.test(t)) t = t.replace(/^[a-z]+:\/*/i, '');
    return strip(t.split(/[?&#]/)[0]);
  }
  function whose(text) {
    const address = cleanAddress(text);
    const base = { address, state: 'invalid', kind: null, index: null, holdings: null };
    if (!/^[A-Za-z0-9]{1,100}$/.test(address)) return base;
    const own = OWN[address];
    if (own) {
      const partial = q.get('whose') === 'partial';
      return { ...base, state: 'mine', kind: own.kind, index: own.index, holdings: {
        rvn: { confirmed: own.rvn[0], unconfirmed: own.rvn[1] }, assets: own.assets,
        partial, checked: partial ? 200 : 7, total: partial ? 250 : 7,
        error: q.get('whose') === 'busy' ? 'listunspent: 지갑이 바쁩니다. 잠시 뒤 다시 시도해 주세요.' : null,
      } };
    }
    if (WATCHED.has(address)) return { ...base, state: 'watch' };
    if (/^R[1-9A-HJ-NP-Za-km-z]{33}$/.test(address)) return { ...base, state: 'not_mine' };
    return base;
  }
  const OWNER_TOKENS = [
    { name: 'MINJI_BAKERY!', amount: 1, addresses: ['RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq'], unconfirmed: false, unknown: 0 },
    { name: 'MINJI_BAKERY/BREAD_COUPON!', amount: 1, addresses: ['RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq', 'RChg4Tq8Wn2Lp6Xs9Vb3Mz7Jd5Kf1Hy0Ga'], unconfirmed: true, unknown: 1 },
    { name: 'MINJI_GYM!', amount: 1, addresses: ['RImp9Qw2Er4Ty6Ui8Op1As3Df5Gh7Jk9Lz'], unconfirmed: false, unknown: 0 },
  ];

  // Sending, receiving, the address book and the takings sweep.
  // send=ok|refused|unknown|ackfail; fee=ok|short|fail; recv=reused|fresh|foreign|bad;
  // dialog=cancel; qrsave=fail; book=full|empty|fail; sweep=off|sent|locked.
  const B58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';
  const isAddress = (a) => /^R[1-9A-HJ-NP-Za-km-z]{33}$/.test(a) || OWN[a] !== undefined || WATCHED.has(a);
  let made = 0;
  const newAddress = () => `RNw4Fr2Sh8Ad5Re3Ss7Qw9Er1Ty6Ui4K${B58[Math.floor(made / 58) % 58]}${B58[made++ % 58]}`;
  // owners=none|one|many: the ownership tokens the wallet holds (one by default).
  const ownersQ = q.get('owners') || 'one';
  const HOLDS = { MINJI_BAKERY: 1000, 'MINJI_BAKERY/BREAD_COUPON': 12.5, 'CAFE_STAMP#WINTER': 1, 'MINJI_BAKERY!': 1 };
  if (ownersQ === 'none') delete HOLDS['MINJI_BAKERY!'];
  if (ownersQ === 'many') Object.assign(HOLDS, { 'SW.S.MINJI': 1, 'SW.S.MINJI!': 1, 'MINJI_BAKERY/BREAD_COUPON!': 1 });
  // The wallet's records as the program lists them: ownership tokens only mark
  // the assets they own.
  function assetRecords() {
    const owned = new Set(Object.keys(HOLDS).filter((n) => n.endsWith('!')).map((n) => n.replace(/!+$/, '')));
    return Object.entries(HOLDS)
      .filter(([name]) => !name.endsWith('!'))
      .map(([name, amount]) => {
        const root = name.split(/[/#]/)[0].replace(/^\$+/, '');
        return { name, amount, ipfs_hash: null, mine: owned.has(root) || owned.has(name), root, units: name.includes('#') ? 0 : 2, reissuable: !name.includes('#') };
      })
      .sort((a, b) => (a.name.toLowerCase() < b.name.toLowerCase() ? -1 : a.name.toLowerCase() > b.name.toLowerCase() ? 1 : 0));
  }
  const RVN_HELD = 12840.5;
  const PAID = { RDxNx2W6H7L1m4wRz7qTbJ2pKv9sYc3eFa: { known: true, count: 4, last_time: now - 3600 * 5, last_amount: 120, label: '원두 가게' } };
  const UNCONFIRMED = '이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.';
  const journal = { waiting: null, open: false, done: {}, ackFailed: false };
  const hex = (seed) => Array.from({ length: 64 }, (_, i) => '0123456789abcdef'[(seed * 31 + i * 7 + (i * i) % 13) % 16]).join('');
  function unlockFor(pass) {
    if (!wallet.encrypted || wallet.until > 0) return null;
    if (pass === null || pass === undefined) return [false, '지갑이 잠겨 있습니다. 암호가 필요합니다.'];
    if (pass !== wallet.pass) return [false, '암호가 맞지 않습니다.'];
    return null;
  }
  function journaled(id, intent, pass) {
    if (id === null || id === undefined) return [false, '지급 식별자가 없습니다. 앱을 새로 열어 주세요.'];
    const refused = unlockFor(pass);
    if (refused) return refused;
    const seen = journal.done[id];
    if (seen) return seen.intent === intent ? [true, seen.txid] : [false, '기존 지급 내용과 다릅니다. 대표 확인이 필요합니다.'];
    if (journal.open || journal.waiting) return [false, UNCONFIRMED];
    const how = q.get('send') || 'ok';
    if (how === 'unknown') return ((journal.open = true), [false, 'SENT_UNKNOWN: 노드가 제때 답하지 않았습니다. 보내졌는지 알 수 없습니다.']);
    // The node answered an error: nothing went out, so the journal closes it.
    if (how === 'refused') return [false, 'sendtoaddress: Insufficient funds'];
    const txid = hex(Object.keys(journal.done).length + 3);
    journal.done[id] = { intent, txid };
    journal.waiting = id;
    return [true, txid];
  }
  const bookQ = q.get('book') || 'full';
  const book = bookQ === 'empty' ? [] : [
    { address: 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq', label: '매장 매출', received: 2450.5, balance: 1.75, used: true },
    { address: 'RDe1iv5Ry7Tq2Wn9Xm4Kp6Ls3Hg8Fd1Zc5', label: '배달 매출', received: 300, balance: 120.25, used: true },
    { address: 'RImp9Qw2Er4Ty6Ui8Op1As3Df5Gh7Jk9Lz', label: '', received: 40, balance: 40, used: true },
    { address: 'RChg4Tq8Wn2Lp6Xs9Vb3Mz7Jd5Kf1Hy0Ga', label: '', received: 0, balance: 0.0125, used: false, change: true },
  ];
  function bookAnswer() {
    const rows = [...book].sort((a, b) => Number(!a.label) - Number(!b.label) || b.balance - a.balance);
    return { rows, total: rows.reduce((t, r) => t + r.balance, 0), count: rows.length };
  }
  const VAULT = 'RVau7Lt2Kp9Xq4Wm6Zn3Bd8Hs5Gf1Jc2Ek';
  const sweepQ = q.get('sweep') || 'off';
  let sweepStored = sweepQ === 'off' ? {} : { to: VAULT, above: 500, keep: 20, enabled: true };
  const SWEEP_SAY = '지갑이 잠겨 있어 옮기지 못하고 있습니다.' + ' '.repeat(25) + '「이 컴퓨터」에서 자동 발송을 켜면 그때 넣은 암호로 같이 옮깁니다.';
  // A QR-like picture: the three corner marks and modules drawn from the text.
  const fakeToken = () => Array.from({ length: 64 }, () => '0123456789abcdef'[Math.floor(Math.random() * 16)]).join('');
  const phoneState = { running: q.get('phone') !== '0', shown: false, remote: false, owner: fakeToken(), staff: fakeToken(), scanner: fakeToken() };

  function qrSvg(text) {
    const n = 25;
    let seed = 7;
    for (const c of String(text)) seed = (seed * 131 + c.charCodeAt(0)) % 1000003;
    const rects = [];
    const finder = (x, y) => rects.push(`M${x} ${y}h7v7h-7z`, `M${x + 1} ${y + 1}v5h5v-5z`, `M${x + 2} ${y + 2}h3v3h-3z`);
    finder(0, 0); finder(n - 7, 0); finder(0, n - 7);
    const inFinder = (x, y) => (x < 8 && y < 8) || (x >= n - 8 && y < 8) || (x < 8 && y >= n - 8);
    for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) {
      seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
      if (!inFinder(x, y) && seed % 2) rects.push(`M${x} ${y}h1v1h-1z`);
    }
    return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-4 -4 ${n + 8} ${n + 8}" width="264" height="264" shape-rendering="crispEdges"><rect x="-4" y="-4" width="${n + 8}" height="${n + 8}" fill="#ffffff"/><path fill="#111111" fill-rule="evenodd" d="${rects.join('')}"/></svg>`;
  }

  // The companion window (companion.html): notice= (a notice kind shown at
  // start, "call" by default), bubble=0 (closed), below=1 (the bubble under
  // the character), cloc= (its locale), ask= (a question typed into the
  // bubble once it is up), mood= (a mood sent after the start).
  const companionLayout = () => {
    const below = q.get('below') === '1';
    const open = q.get('bubble') !== '0';
    const bird = 129.6;
    if (!open) return { x: 500, y: 300, width: bird, height: bird, bird, bird_left: 0, bird_top: 0, bubble_width: 360, bubble_height: 230.4, below: false };
    return { x: 100, y: 100, width: 376, height: 384, bird, bird_left: 40, bird_top: below ? 0 : 254.4, bubble_width: 360, bubble_height: 230.4, below };
  };
  const companionStart = () => ({
    platform: { transparent: true, decorated: false, top: true, movable: true, notice: '' },
    settings: { always_visible: false, quiet_start: 22, quiet_end: 8, daily_limit: 5, timezone: -540, locale: q.get('cloc') || 'ko', notice_seen: true, alert_day: -1, alert_count: 0, muted_day: -1, size: 160, greeting: true, sound: false, reduced: false, battery: false, resident_start: false, simple_window: false, shortcut: 'Alt+Space', x: null, y: null },
    shortcuts: ['Alt+Space', 'Alt+Shift+Space', 'Control+Shift+Space'],
    visible: true,
    saved: true,
    bubble: q.get('bubble') !== '0',
    layout: companionLayout(),
    message: q.get('notice') || 'call',
    shortcut_active: false,
    shortcut_notice: '',
  });
  const answers = {
    node_status: () =>
      offline
        ? [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused']
        : [true, syncing
            ? { peers: 6, blocks: 2841230, headers: 3712044, progress: 0.7412, behind: 870814, behind_honest: true, tip_time: now - 86400 * 210, synced: false }
            : { peers: 8, blocks: 3712044, headers: 3712044, progress: 0.99999812, behind: 0, behind_honest: true, tip_time: now - 47, synced: true }],
    wallet_balance: () => (offline ? [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'] : [true, { confirmed: 12840.5, unconfirmed: 25 }]),
    recent_transactions: () => [true, [
      { address: 'RDxNx2W6H7L1m4wRz7qTbJ2pKv9sYc3eFa', category: 'send', amount: -120, confirmations: 42, time: now - 3600 * 5, txid: 'a1' },
      { address: 'RHk3qLw9PzX8n2TfV6yJcM5bA7dGeU4sKr', category: 'receive', amount: 350.25, confirmations: 3, time: now - 1800, txid: 'b2' },
      { address: 'RQe8aZt5Nw3Lp6Vx2Hc9Ks4Dm7Fb1Jg0Yu', category: 'receive', amount: 25, confirmations: 0, time: now - 90, txid: 'c3' },
    ]],
    network_state: () => (offline
      ? [true, { peers: 0, online: false, zero_conf_ok: false, headline: '인터넷이 끊겼습니다', still_works: ['손님 폰 주문 — RVN으로 값을 매긴 가게는 가게 와이파이만 있으면 됩니다. 원화 같은 돈으로 값을 매긴 가게는 RVN 시세를 받아 와야 주문을 받을 수 있어 인터넷이 있어야 합니다', '회원권 확인·출입 QR', '수업 신청과 대기자', '메뉴·사진 보여주기'], stopped: ['받은 돈 확인 — 새 블록이 오지 않습니다', '보내기 — 받아 두었다가 인터넷이 돌아오면 나갑니다'], advice: '인터넷이 돌아올 때까지 큰 금액은 현금으로 받으세요. 소액도 확인이 안 된 상태입니다.', held_hours: 336 }]
      : [true, { peers: 8, online: true, zero_conf_ok: true, headline: '8곳과 연결됨', still_works: ['손님 폰 주문 — RVN으로 값을 매긴 가게는 가게 와이파이만 있으면 됩니다. 원화 같은 돈으로 값을 매긴 가게는 RVN 시세를 받아 와야 주문을 받을 수 있어 인터넷이 있어야 합니다', '회원권 확인·출입 QR', '수업 신청과 대기자', '메뉴·사진 보여주기'], stopped: [], advice: '', held_hours: 336 }]),
    chain_overview: () => (offline ? [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused']
      : [true, { blocks: 3712044, headers: 3712044, progress: 0.99999812, synced: !syncing, behind_honest: true, peers: 8, tip_time: now - 47, hashrate_hs: syncing ? null : 4.21e12, difficulty: syncing ? null : 58214.77, mempool_count: 14, mempool_bytes: 18342, as_of: now - 2 }]),
    chain_security: () => (scenario === 'nodata' ? [true, { status: 'no_data' }]
      : [true, { status: syncing ? 'stale' : 'ok', attack_cost_usd_hour: 2843.21, hashrate_hs: 4.3e12, market_cap_usd: 241000000, nicehash_ratio: 3.42, rank: 7, coin_count: 57, as_of: now - (syncing ? 90000 : 3600 * 3), fetched_at: now - 120, refresh_failed: syncing, source: 'crypto51' }]),
    node_reachability: () => [true, offline ? { state: 'unknown' } : { state: 'receiving', inbound: 3, total: 8 }],
    mode_get: () => [true, { mode, chosen: true, inferred: false }],
    ipfs_options: () => [true, [
      { key: 'Datastore.StorageMax', label: '저장 한도', type: 'size', what: 'IPFS 파일창고가 이 컴퓨터에서 쓸 수 있는 최대 용량입니다.', cost: '보존한 자산 파일이 여기 들어갑니다. 꽉 차면 새 파일을 못 받습니다.', warn: '보존(핀)한 것은 한도를 넘어도 지워지지 않습니다. 대신 새로 못 받습니다.' },
      { key: 'Datastore.GCPeriod', label: '정리 주기', type: 'duration', what: '보존하지 않은 파일을 얼마마다 지울지.', cost: '짧게 잡는다고 안전해지지 않습니다. 보존 안 한 것을 더 빨리 잃을 뿐입니다.', warn: '보존한 파일은 이 청소에 걸리지 않습니다.' },
      { key: 'Swarm.ConnMgr.HighWater', label: '최대 연결', type: 'number', what: '다른 IPFS 파일창고 노드와 몇 개까지 연결할지.', cost: '오래된 컴퓨터는 낮추세요 (40 정도). 기본은 96입니다.', warn: '' },
      { key: 'Swarm.ConnMgr.LowWater', label: '최소 연결', type: 'number', what: '이 아래로 떨어지면 다시 연결을 찾습니다.', cost: '최대의 절반쯤이 적당합니다.', warn: '' },
      { key: 'Pubsub.Enabled', label: '서버끼리 대화', type: 'switch', what: '다른 가게와 직접 메시지를 주고받는 기능입니다.', cost: '', warn: '실험 기능입니다. 켜려면 IPFS 파일창고를 다시 시작해야 합니다.' },
    ]],
    ipfs_config_read: () => (offline || q.get('ipfs') === '0'
      ? [false, 'IPFS 파일창고에 연결하지 못했습니다: Connection refused']
      : [true, { values: { 'Datastore.StorageMax': '10GB', 'Datastore.GCPeriod': '1h', 'Swarm.ConnMgr.HighWater': 96, 'Swarm.ConnMgr.LowWater': 32, 'Pubsub.Enabled': false }, repo_size: '734003200', storage_max: '10000000000', objects: '18342' }]),
    ipfs_config_write: () => [true, null],
    ipfs_apply_profile: (args) => [true, { applied: args.name, needs_restart: true }],
    tunnel_status: () => [true, { running: !offline && !newshop, installed: true, url: offline || newshop ? '' : 'https://quiet-river-4821.trycloudflare.com' }],
    service_health: (args) => {
      const node = !offline;
      const behind = syncing ? 870814 : 0;
      const ipfs = !offline && q.get('ipfs') !== '0';
      // The harness pretends the phone server exists unless asked otherwise.
      const phone = q.has('phone') ? q.get('phone') === '1' : true;
      const tunnel = args.tunnelOn === true;
      const picked = q.get('health') || (!node ? 'down' : behind >= 21 ? 'catching_up' : !phone ? 'no_orders' : !ipfs ? 'no_photos' : tunnel ? 'ok' : 'local_only');
      return [true, { state: picked, why: HEALTH[picked][0], fix: HEALTH[picked][1], node, behind, ipfs, phone, tunnel }];
    },
    shop_setup: () => {
      const steps = offline
        ? [row('asset', 'unknown', '지금은 확인할 수 없습니다 — 노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'), row('shop', 'unknown', '먼저 팔 것을 확인해야 합니다.'), row('door', 'todo', '회원이 스스로 들어오게 하시려면 문을 등록하세요.')]
        : newshop
          ? [row('asset', 'todo', '아직 없습니다. 아래 「가게 정보」에서 이름을 적고 등록하시면 됩니다.'), row('shop', 'todo', '팔 것을 먼저 만드셔야 합니다.'), row('door', 'todo', '회원이 스스로 들어오게 하시려면 문을 등록하세요.')]
          : syncing
            ? [row('asset', 'done', 'MINJI_BAKERY 을(를) 갖고 계십니다.'), row('shop', 'todo', '가게 이름·사진·파는 것을 아직 안 올리셨습니다.'), row('door', 'todo', '회원이 스스로 들어오게 하시려면 문을 등록하세요.')]
            : [row('asset', 'done', 'MINJI_BAKERY 을(를) 갖고 계십니다.'), row('shop', 'done', '손님이 폰으로 볼 수 있습니다.'), row('door', 'done', '문 2개가 등록돼 있습니다.')];
      const next = steps.find((r) => r.state === 'todo' && r.key !== 'door')?.key ?? '';
      return [true, { steps, next, asset: offline || newshop ? '' : 'MINJI_BAKERY', ready: next === '' }];
    },
    money_status: () => [true, {
      node: offline ? { ok: false, blocks: 0, behind: 0, why: '노드가 꺼져 있습니다. 결제 확인이 안 됩니다.' }
        : { ok: true, blocks: syncing ? 2841230 : 3712044, behind: syncing ? 870814 : 0, why: syncing ? '따라잡는 중입니다. 방금 들어온 결제가 아직 안 보일 수 있습니다.' : '정상입니다.' },
      // The program cannot ask a wallet whose node is off; the page must not
      // read this as an unprotected, empty wallet.
      wallet: offline ? { state: 'no_passphrase', rvn: 0, why: '암호가 걸려 있지 않습니다. 걸어 두시는 편이 안전합니다.' }
        : syncing ? { state: 'unlocked', rvn: 12840.5, why: '열려 있습니다. 볼일이 끝나면 잠그는 편이 안전합니다.' }
          : { state: 'locked', rvn: 12840.5, why: '잠겨 있습니다. 자산을 보내려면 잠깐 열어야 합니다.' },
      our_share: newshop ? { owed: 0, sent_total: 0, count: 0, last_at: null, why: '아직 한 번도 안 걷혔습니다. 판 것이 없으면 정상이고, 팔았는데도 0 이면 걷는 길이 끊어진 것입니다.' }
        : { owed: 1.2345, sent_total: 18.5, count: 42, last_at: now - 3600 * 5, why: '걷히고 있습니다.' },
      songs: offline || newshop ? [] : [{ name: 'ZULTO/SONG/NIGHT_WAVES', left: 120 }, { name: 'ZULTO/SONG/RIVER_LIGHTS_EXTENDED_MIX_2026', left: 7 }, { name: 'ZULTO/SONG/SLOW_MORNING', left: 0 }],
    }],
    inspect_machine: () => [true, { model: laptop ? 'MacBookAir10,1' : 'Macmini9,1', cores: 8, memory_gb: 16, free_disk_gb: freeGb, laptop, gpu: { chipset: 'Apple M1', can_mine: false, why: '애플 칩은 채굴 프로그램이 지원하지 않습니다.', apple_silicon: true } }],
    disk_now: () => [true, newshop ? { chain_gb: 0, ipfs_gb: 0, total_gb: 0, pruned: false, reclaimable_gb: 0 } : { chain_gb: 41, ipfs_gb: 3, total_gb: 44, pruned: false, reclaimable_gb: 35 }],
    pc_prepare: (args) => {
      const fail = q.get('prep') === 'fail';
      const steps = [];
      if (args.boost) steps.push(fail ? { what: '메모리 넉넉히 주기', ok: false, say: '설정 파일을 쓰지 못했습니다: Permission denied' } : { what: '메모리 넉넉히 주기', ok: true, say: '이 컴퓨터 빈 메모리가 약 6000MB 라서 1200 MB 로 맞췄습니다. 노드를 껐다 켜야 적용됩니다.' });
      steps.push(fail ? { what: '컴퓨터 켤 때 같이 켜기', ok: false, say: '이 컴퓨터에서는 못 켰습니다. 「이 컴퓨터 → 쉬운 설정」에서 다시 해 보십시오.' } : { what: '컴퓨터 켤 때 같이 켜기', ok: true, say: '이미 켜져 있습니다.' });
      return [true, { steps, failed: steps.filter((r) => r.ok !== true).length, manual: '맥에는 검사 제외 설정이 없습니다. 이 항목은 건너뜁니다.', folder: '/Users/minji/Library/Application Support/Dirad' }];
    },
    recommend_setup_for: (args) => [true, advise(args.shopOnly === true)],
    recommend_setup: () => [true, advise(false)],
    // slow=1: the measurement never comes back, as on a disk that hangs.
    suggest_setup: () => (q.get('slow') ? null : [true, {
      seen: { cores: 8, memory_gb: 16, free_gb: freeGb },
      suggest: { full_chain: freeGb > 68, mining: false, miner_threads: 4, ipfs_gb: Math.round(Math.min(50, Math.max(5, freeGb * 0.1))) },
      why: [
        freeGb > 68 ? `빈 공간이 ${freeGb}GB 있어서, 공개 장부 전부를 이 컴퓨터에 두기로 했습니다. 그래야 남에게 묻지 않고 스스로 결제를 확인합니다.` : `빈 공간이 ${freeGb}GB 뿐입니다. 전부 받으면 34GB 가 필요해서 도중에 꽉 찰 수 있습니다. 우선 가볍게 시작하고, 공간을 비우신 뒤에 바꾸셔도 됩니다.`,
        '이 컴퓨터는 일꾼이 8명입니다. 그중 4명만 쓰고 나머지는 계산대에 남겨 둡니다. 주문 화면이 느려지면 손님이 기다리게 되니까요.',
        '채굴은 꺼 두었습니다. 전기를 많이 쓰고 컴퓨터가 느려져서, 장사하는 컴퓨터에는 권하지 않습니다. 나중에 고급 설정에서 켜실 수 있습니다.',
      ],
      must_do: ['가게 이름', '메뉴 한 가지', '돈 받을 주소'],
    }]),
    apply_setup: () => [true, { conf_written: true, ipfs_applied: !offline, needs_node_restart: true, note: '노드를 다시 켜야 적용됩니다. 영업 중이면 마감 뒤에 하세요.' }],
    autostart_get: () => [true, state.autostart],
    autostart_set: (args) => {
      if (q.get('autostart') === 'fail') return [false, '자동 시작을 켜지 못했습니다: Permission denied'];
      state.autostart = args.on === true;
      return [true, state.autostart];
    },
    autostart_audit: () => {
      const why = state.autostart && state.nodeAgent
        ? '자동 시작에 두 개가 올라가 있습니다 — 프로그램과 서버. 프로그램만 있으면 됩니다(켜지면서 서버를 같이 켭니다). 서버가 따로 뜨면 프로그램을 끝내도 서버가 남습니다.'
        : !state.autostart && state.nodeAgent ? '서버만 자동 시작에 올라가 있습니다. 프로그램을 켜 두는 편이 낫습니다.' : '';
      return [true, { app: state.autostart, node: state.nodeAgent, extra: state.nodeAgent, why }];
    },
    autostart_tidy: () => {
      const removed = state.nodeAgent;
      state.nodeAgent = false;
      return [true, removed ? { removed: true, note: '프로그램 하나만 남았습니다. 프로그램이 켜지면 서버도 같이 켭니다.' } : { removed: false }];
    },
    awake_status: () => {
      const holding = mode === 'shop' && !offline;
      const note = holding ? '이 컴퓨터가 잠들지 않게 하고 있습니다 — 밤새 들어온 입금을 받으려면 필요합니다.' : mode === 'shop' ? '이 컴퓨터를 깨워 둘 수 없습니다. 잠들면 하던 일이 멈춥니다.' : '';
      return [true, { holding, mode, why: mode === 'shop' ? 'shop' : '', note }];
    },
    conf_options: () => [true, OPTIONS],
    conf_templates: () => [true, TEMPLATES],
    conf_read: () => [true, { path: '/Users/minji/Library/Application Support/Dirad/vezav.conf', exists: true, values: { ...conf }, others: ['rpcport=8766', 'rpcuser=vezav', 'rpcpassword=********'] }],
    conf_write: (args) => {
      if (q.get('write') === 'fail') return [false, '쓰지 못했습니다: Permission denied'];
      const order = ['prune', 'dbcache', 'maxconnections', 'maxmempool', 'assetindex', 'addressindex', 'server', 'upnp'];
      const v = args.values ?? {};
      const wrote = order.filter((k) => v[k] !== null && v[k] !== undefined).map((k) => ({ key: k, value: Number.isInteger(v[k]) ? v[k] : 0 }));
      for (const k of order) delete conf[k];
      for (const w of wrote) conf[w.key] = w.value;
      return [true, { wrote, backup: '/Users/minji/Library/Application Support/Dirad/vezav.conf.bak', needs_restart: true }];
    },
    dbcache_suggest: () => {
      const measured = q.get('memory') !== 'unread';
      const suggest = measured ? 1500 : 2048;
      const now = conf.dbcache ?? 450;
      const lower = now > suggest + 512;
      return [true, { memory_gb: measured ? 16 : 8, measured, free_mb: measured ? 6000 : null, now, suggest, lower, worth_it: suggest > now + 512 || lower,
        why: measured ? `이 컴퓨터 빈 메모리가 약 6000MB 라서 ${suggest}MB 로 맞췄습니다. 다 따라잡은 뒤에는 되돌리는 편이 좋습니다 — 계산대 메모리를 노드가 계속 물고 있으면 주문 화면이 느려집니다.` : '빈 메모리를 못 읽어서, 이 컴퓨터 전체 메모리(8GB)를 기준으로 2048MB 로 맞췄습니다.' }];
    },
    dbcache_boost: () => {
      conf.dbcache = 1500;
      return [true, { set: 1500, mb: 1500, free_mb: 6000, note: '설정했습니다. **노드를 껐다 켜야** 적용됩니다 — 재색인은 이어서 합니다(처음부터 다시 하지 않습니다).' }];
    },
    dbcache_restore: () => {
      const from = conf.dbcache ?? 450;
      if (from <= 450) return [true, { changed: false, now: from }];
      conf.dbcache = 450;
      return [true, { changed: true, from, now: 450, note: '되돌렸습니다. **노드를 껐다 켜야** 적용됩니다.' }];
    },
    // noinstall=1: neither program is found, so the status page shows the install advice.
    services_status: () => {
      const installed = q.get('noinstall') !== '1';
      const home = '/home/owner';
      return [true, {
        node: { running: !offline, installed, path: installed ? '/usr/bin/ravend' : null, ours: false, install: '레이븐 노드를 설치해 주세요. 애플 실리콘 맥은 공식 배포가 없어 아직 같이 넣지 못합니다.', looked: installed ? [] : ['/usr/local/bin/ravend', '/usr/bin/ravend', `${home}/.local/bin/ravend`, `${home}/Downloads/ravend`] },
        ipfs: { running: !offline && q.get('ipfs') !== '0', installed, path: installed ? '/usr/bin/ipfs' : null, ours: installed, install: 'IPFS 파일창고가 없습니다. Sablewick Desktop 을 다시 받아 설치하시면 같이 들어옵니다. (직접 깔려면 brew install ipfs)' },
      }];
    },
    // boot=pending: the start has not finished yet.
    boot_report: () => [true, q.get('boot') === 'pending' ? { pending: true } : {
      notes: newshop ? ['노드에 말을 걸 수 있게 열었습니다', '자산·주소 색인을 처음부터 켰습니다 — 지금은 공짜입니다. 나중에 켜면 몇 시간 걸립니다.'] : [],
      started: offline ? [] : [{ what: 'IPFS', note: '' }],
      skipped: offline ? [{ what: '켜기', why: '노드 프로그램을 찾지 못했습니다' }] : [{ what: '노드', why: '이미 켜져 있습니다' }],
      mining: { ready: false, why: '이 컴퓨터로는 못 캡니다 — 캐는 프로그램(kawpowminer)이 없습니다. 채굴은 그래픽카드가 있는 따로 있는 기계에서 하고, 이 지갑 주소로 받으시면 됩니다.' },
    }],
    open_shop: () => [true, {
      services: { started: offline ? [] : [{ what: 'IPFS', note: '' }], skipped: [{ what: '노드', why: '이미 켜져 있습니다' }] },
      health: { state: offline ? 'down' : 'local_only', why: HEALTH[offline ? 'down' : 'local_only'][0], fix: HEALTH[offline ? 'down' : 'local_only'][1], node: !offline, behind: 0, ipfs: !offline, phone: true, tunnel: false },
    }],
    services_stop: () => [true, { stopped: offline ? [] : ['ipfs'] }],
    services_start: () => [true, { started: [{ what: 'IPFS', note: '' }], skipped: [{ what: '노드', why: '이미 켜져 있습니다.' }] }],
    reindex_state: () => [true, { armed: reindexQ === 'armed', running: reindexQ === 'running', wanted: reindexQ !== '', done: reindexQ === 'done' }],
    reindex_progress: () => [true, reindexQ === 'running' ? { running: true, progress: 0.41268, blocks: 1532207, answers: false, assets: false } : { running: false, progress: offline ? 0 : 0.99999, blocks: offline ? null : 3712044, answers: reindexQ === 'done', assets: reindexQ === 'done' }],
    reindex_arm: (args) => [true, args.on === true],
    reindex_start: () => [false, '이미 다시 훑고 있습니다.'],
    reindex_window: () => [true, { ...(WINDOWS[q.get('window') || 'later'] ?? WINDOWS.later), addressindex_on: reindexQ !== '' }],
    node_version: () => {
      const v = q.get('version');
      if (v === 'none') return [true, { known: false, why: '노드 프로그램을 찾지 못했습니다.' }];
      if (v === 'old') return [true, { known: true, path: '/usr/local/bin/ravend', line: 'Raven Core Daemon version v4.6.1-7864c39c5', ok: false, say: '🔴 이 판은 블록 4,489,527 에서 멈춥니다. 4.8.0 이상이 필요합니다 — 이 프로그램에 4.8.0 이 같이 들어 있으니 그것으로 바꾸실 수 있습니다.' }];
      if (v === 'unread') return [true, { known: true, path: '/usr/local/bin/ravend', line: null, ok: null, say: '판을 읽지 못했습니다. 그대로 씁니다.' }];
      return [true, { known: true, path: '/usr/local/bin/ravend', line: 'Raven Core Daemon version v4.8.0-3c2a1f0', ok: true, say: '이 판으로 끝까지 따라잡을 수 있습니다.' }];
    },
    node_log_tail: () => (q.get('log') === 'hidden'
      ? [true, { ok: false, why: '지갑을 되살리는 동안과 끝난 직후에는 노드 기록을 보여 드리지 않습니다 — 복구 단어가 섞일 수 있어서입니다.' }]
      : [true, { ok: true, path: '/Users/minji/Library/Application Support/Dirad/debug.log', size_mb: 18.4, lines: offline ? [...LOG, '2026-12-17T03:15:00Z Corrupted block database detected', '2026-12-17T03:15:00Z Shutdown: done'] : LOG }]),
    chain_broken: () => [true, offline || q.get('broken') === '1'
      ? { known: true, broken: true, why: '장부가 깨졌습니다. 노드가 켜질 때마다 그 자리를 만나 스스로 꺼집니다.', how: '계산을 다시 하면 고쳐집니다. 블록 파일은 그대로 쓰므로 다시 받지 않습니다.' }
      : { known: true, broken: false, why: '장부가 깨졌습니다. 노드가 켜질 때마다 그 자리를 만나 스스로 꺼집니다.', how: '계산을 다시 하면 고쳐집니다. 블록 파일은 그대로 쓰므로 다시 받지 않습니다.' }],
    chain_heal: () => [true, { ok: true, note: '계산을 다시 하기 시작했습니다. 블록 파일은 다시 받지 않습니다 — 몇 시간 걸릴 수 있고, 그동안 컴퓨터를 켜 두시면 됩니다.' }],
    sync_stalled: () => (offline ? [true, { known: false }]
      : q.get('stalled') === '1'
        ? [true, { known: true, stalled: true, blocks: 2841230, quiet_min: 14, why: '블록 수가 늘지 않고 있습니다. 디스크가 꽉 찼거나, 노드가 멈췄을 수 있습니다.' }]
        : [true, { known: true, stalled: false, blocks: syncing ? 2841230 : 3712044, rate: syncing ? 42.5 : 0 }]),
    rehearse_start: () => ((rehearse.running = true), [true, { running: true, already: false }]),
    rehearse_fund: () => ((rehearse.balance += 2500), [true, { balance: rehearse.balance }]),
    rehearse_issue: (args) => {
      if (!/^[A-Z0-9._]{3,30}$/.test(args.name)) return [false, 'issue: Invalid asset name'];
      rehearse.balance -= 500;
      rehearse.assets += 2;
      return [true, { txid: 'f00d', name: args.name, spent: 500, balance: rehearse.balance }];
    },
    rehearse_status: () => [true, practiceNow()],
    rehearse_reset: () => ((rehearse.running = false), (rehearse.balance = 0), (rehearse.assets = 0), [true, { reset: true }]),
    mode_set: (args) => [true, { mode: args.mode, chosen: true, inferred: false }],
    datadir_status: () => [true, {
      path: '/Users/minji/Library/Application Support/Dirad', has_wallet: true, source: 'found',
      note: '기존 레이븐 코어 지갑을 찾았습니다. 이 폴더를 그대로 씁니다.', chain_gb: 41, has_chain: true,
      app_folder_notice: scenario === 'notice' ? { kind: 'using-old-folder', message: '자료 폴더 이름을 Sablewick로 바꾸려 했지만 노드나 IPFS 파일창고가 아직 돌고 있어서 이번에는 옛 폴더(/Users/minji/Library/Application Support/ZultoVezav)를 그대로 써요. 자료는 그대로 안전하고, 프로그램을 다시 켜면 한 번 더 시도해요.', using: '', old_folder: '' } : null,
      candidates: ['/Users/minji/Library/Application Support/Dirad', '/Users/minji/.vezav'],
    }],
    datadir_set: () => [false, '그런 폴더가 없습니다.'],
    mini_state: () => [false, '미니 창에서는 이 작업을 할 수 없어요. 큰 화면을 열어 주세요.'],
    zibo_take_close_request: () => [true, q.get('event') === 'zibo-close-requested'],
    companion_settings: () => [true, companionStart()],
    companion_sample: () => [true, { x: 100, y: 100, scale: 1, cursor: { x: 700, y: 200 }, bounds: { left: 0, top: 0, right: 904, bottom: 516 } }],
    companion_move: (a) => [true, { x: a.x, y: a.y }],
    companion_hold: () => [true, null],
    companion_bubble: () => [true, null],
    companion_click: () => [true, null],
    companion_dismiss: () => [true, null],
    companion_open_main: () => [true, null],
    voice_consent: () => [true, false],
    zibo_lifecycle_status: () => [true, { lock: 'open', active: 0, tray: true }],
    zibo_prepare_quit: () => [false, '진행 중인 전송이 끝난 뒤 종료해 주세요.'],
    zibo_cancel_quit: () => [true, null],
    encryption_state: () => lockState(),
    wallet_lock_state: () => lockState(),
    encrypt_wallet: (args) => {
      if (args.passphrase !== args.confirm) return [false, '두 번 입력한 암호가 서로 다릅니다.'];
      if (chars(args.passphrase) < 10) return [false, '암호는 10자 이상이어야 합니다. 잊지 않으면서 남이 못 맞출 것으로 정하세요.'];
      const st = lockState();
      if (!st[0]) return st;
      if (st[1].encrypted) return [false, "이미 암호가 걸려 있습니다. 바꾸려면 '암호 바꾸기'를 쓰세요."];
      Object.assign(wallet, { encrypted: true, until: 0, stopped: true, pass: args.passphrase });
      return [true, { encrypted: true, node_stopped: true, sure: q.get('sure') !== '0' }];
    },
    change_passphrase: (args) => {
      if (args.new !== args.confirm) return [false, '새 암호를 두 번 다르게 입력하셨습니다.'];
      if (chars(args.new) < 10) return [false, '암호는 10자 이상이어야 합니다.'];
      if (wallet.stopped) return lockState();
      if (args.old !== wallet.pass) return [false, '지금 쓰는 암호가 맞지 않습니다.'];
      wallet.pass = args.new;
      return [true, null];
    },
    unlock_for: (args) => {
      if (!(args.seconds >= 10 && args.seconds <= 3600)) return [false, '잠금 해제는 10초에서 1시간 사이만 됩니다.'];
      if (wallet.stopped || !wallet.encrypted) return [false, '지갑 잠금을 해제하지 못했습니다. 노드 연결과 지갑 상태를 확인한 뒤 다시 시도해 주세요.'];
      if (args.passphrase !== wallet.pass) return [false, '암호가 맞지 않습니다.'];
      wallet.until = now + args.seconds;
      return [true, null];
    },
    lock_wallet: () => {
      if (wallet.stopped) return lockState();
      if (!wallet.encrypted) return [false, 'walletlock: running with an unencrypted wallet, but walletlock was called.'];
      wallet.until = 0;
      return [true, null];
    },
    backup_pass_set: () => (q.get('backup') === 'fail' ? [false, '백업 암호를 정하지 못했습니다.'] : [true, { set: true }]),
    sign_message: (args) => {
      if (!String(args.address ?? '').trim() || !String(args.message ?? '').trim()) return [false, '주소와 문장이 모두 필요합니다.'];
      if (OWN[String(args.address).trim()] === undefined) return [false, '이 지갑의 주소가 아닙니다. 내 주소로만 서명할 수 있습니다.'];
      if (wallet.encrypted && !(wallet.until > 0)) {
        if (args.passphrase === undefined) return [false, '지갑이 잠겨 있습니다. 암호가 필요합니다.'];
        if (args.passphrase !== wallet.pass) return [false, 'walletpassphrase: Error: The wallet passphrase entered was incorrect.'];
      }
      return [true, { address: String(args.address).trim(), message: args.message, signature: 'H3k1c2lnbmF0dXJlLWZyb20tdGhlLWhhcm5lc3M=' }];
    },
    identity_status: () => [true, identityStatus()],
    identity_paths: () => [true, KEY_PATHS],
    identity_adopt_person_key: () => {
      if (wordsLocked()) return [false, SEED_LOCKED];
      if (talk?.key === PERSON) return [false, '이미 폰·웹 지갑과 같은 이름을 쓰고 있습니다. 바꿀 것이 없습니다.'];
      if (q.get('relays') === 'down' && talk) return [false, '옛 이름과 새 이름을 잇는 글을 릴레이에 올리지 못했습니다. 그래서 **아무것도 바꾸지 않았습니다.** 인터넷이 연결됐는지 보고 다시 눌러 주세요.'];
      const old = talk?.key ?? null;
      talk = { key: PERSON, from: 'seed', path: PERSON_PATH };
      return [true, { pubkey: PERSON, path: PERSON_PATH, old_pubkey: old, linked: old ? 3 : 0,
        kept: '옛 열쇠는 talkkey-old-<시각>.json 으로 옆에 남겼습니다. 지우지 않았습니다.',
        note: '이제 이 컴퓨터와 폰·웹 지갑이 같은 사람입니다. 옛 이름으로 쓴 글은 옛 이름에 그대로 남아 있고, 두 이름을 잇는 글을 양쪽 열쇠로 서명해 릴레이에 남겼습니다.' }];
    },
    identity_restore_legacy_key: () => {
      if (wordsLocked()) return [false, SEED_LOCKED];
      if (talk?.key === LEGACY) return [false, '이미 옛 이름을 쓰고 있습니다. 바꿀 것이 없습니다.'];
      talk = { key: LEGACY, from: 'seed', path: 'legacy-talkkey-v1' };
      return [true, { pubkey: LEGACY, path: LEGACY_LABEL,
        kept: '직전 열쇠는 talkkey-old-<시각>.json 으로 옆에 남겼습니다. 지우지 않았습니다.',
        note: '옛 이름으로 돌아왔습니다. 폰·웹 지갑에서는 다른 이름으로 보입니다 — 하나로 합치려면 「이름 합치기」를 눌러 주세요.' }];
    },
    list_assets: () => (offline ? [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'] : [true, assetRecords()]),
    owner_tokens: () => (offline ? [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'] : [true, Object.keys(HOLDS).filter((n) => n.endsWith('!'))]),
    // move=ok|fail: fail answers the node's refusal after every check passed.
    move_owner_token: (args) => {
      const name = String(args.asset ?? '').trim();
      if (!name.endsWith('!')) return [false, '주인 자격이 아닙니다. 보통 자산은 「보내기」로 보내세요.'];
      if (String(args.confirmName ?? '').trim() !== name) return [false, `확인이 맞지 않습니다. 옮기려면 「${name}」 을 글자 그대로 적어 주세요.`];
      if (HOLDS[name] === undefined) return [false, `이 컴퓨터 지갑에 「${name}」 이 없습니다.`];
      if (!isAddress(String(args.toAddress ?? ''))) return [false, '받는 주소가 올바르지 않습니다.'];
      const refused = unlockFor(args.passphrase);
      if (refused) return refused;
      if (q.get('move') === 'fail') return [false, 'transfer: Insufficient RVN funds to pay the transaction fee'];
      delete HOLDS[name];
      return [true, hex(21)];
    },
    preview_send: (args) => {
      if (offline) return [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'];
      const address = args.address;
      const asset = args.asset ?? null;
      const held = asset === null ? RVN_HELD : HOLDS[asset] ?? 0;
      return [true, { address, asset, amount: args.amount, valid: isAddress(address), is_mine: OWN[address] !== undefined,
        history: PAID[address] ?? { known: false, count: 0, last_time: null, last_amount: null, label: null },
        held, enough: held >= args.amount, needs_rvn_for_fee: asset !== null }];
    },
    send_fee: (args) => {
      const fq = q.get('fee');
      if (fq === 'fail') return [false, 'fundrawtransaction: 노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'];
      const fee = 0.01128;
      if (fq === 'short' || args.amount + fee > RVN_HELD) return [true, { fee: null, short: true, amount: args.amount }];
      return [true, { fee, amount: args.amount, total: Math.round((args.amount + fee) * 1e8) / 1e8, short: false }];
    },
    send_rvn: (args) => {
      if (!(args.amount > 0)) return [false, '금액은 0보다 커야 합니다.'];
      if (!isAddress(args.toAddress)) return [false, '받는 주소가 올바르지 않습니다.'];
      return journaled(args.requestId, JSON.stringify(['rvn', args.toAddress, args.amount, args.comment ?? null]), args.passphrase);
    },
    send_asset: (args) => {
      if (!(args.qty > 0)) return [false, '수량은 0보다 커야 합니다.'];
      if (String(args.asset).endsWith('!')) return [false, '소유권 토큰은 이 화면에서 보낼 수 없습니다. 넘기면 그 자산의 발행권이 영구히 넘어갑니다.'];
      if (!isAddress(args.toAddress)) return [false, '받는 주소가 올바르지 않습니다.'];
      return journaled(args.requestId, JSON.stringify(['asset', args.asset, args.qty, args.toAddress]), args.passphrase);
    },
    send_ack: (args) => {
      if (q.get('send') === 'ackfail' && !journal.ackFailed) return ((journal.ackFailed = true), [false, '지급 기록을 닫지 못했습니다. 잠시 뒤 다시 눌러 주세요.']);
      if (journal.waiting === args.requestId) journal.waiting = null;
      else if (!journal.done[args.requestId] && journal.open) return [false, UNCONFIRMED];
      return [true, null];
    },
    receive_address: (args) => {
      const rq = q.get('recv') || 'reused';
      if (offline) return [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'];
      if (rq === 'foreign') return [true, { address: 'RHk3qLw9PzX8n2TfV6yJcM5bA7dGeU4sKr', reused: true, mine: false }];
      if (rq === 'bad') return [true, { address: 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1U0', reused: true, mine: true }];
      if (args.fresh === true || rq === 'fresh') return [true, { address: newAddress(), reused: false, mine: true }];
      return [true, { address: 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq', reused: true, mine: true }];
    },
    qr_svg: (args) => [true, qrSvg(args.text)],
    // The phone server: phone=0 leaves it off until started; start=fail refuses.
    relay_status: () => [true, { running: phoneState.running, events: phoneState.running ? 128 : 0, url: offline || newshop || !phoneState.running ? null : 'wss://quiet-river-4821.trycloudflare.com/api/relay' }],
    start_phone_server: () => {
      if (q.get('start') === 'fail') return [false, '8790 포트를 다른 프로그램이 쓰고 있습니다. 그 프로그램을 끄고 다시 켜세요.'];
      phoneState.running = true;
      const ip = '192.168.0.20';
      const key = 'ab'.repeat(32);
      const renewed = q.get('renewed') === '1' && !phoneState.shown;
      phoneState.shown = true;
      return [true, {
        running: true,
        port: 8790,
        customer_url: `http://${ip}:8790/`,
        platform_url: `http://${ip}:8790/shops`,
        staff_url: `sablewick-shop://${ip}:8790/staff#t=${phoneState.staff}&k=${key}`,
        credentials_renewed: renewed,
        connection_note: renewed ? '연결 열쇠가 만료되어 새로 만들었습니다. Sablewick 폰 앱에서 새 QR을 다시 찍어 주세요.' : '',
        scan_url: `sablewick-shop://${ip}:8790/scan#t=${phoneState.scanner}&k=${key}`,
        admin_url: `sablewick-shop://${ip}:8790/admin#t=${phoneState.owner}&k=${key}`,
        ip,
      }];
    },
    remote_admin_get: () => [true, phoneState.remote],
    remote_admin_set: (args) => {
      phoneState.remote = args.on === true;
      return [true, { on: phoneState.remote, note: phoneState.remote ? '이제 바깥 주소로도 계산대·직원 화면이 열립니다. 폰을 잃어버리면 「모든 폰 로그아웃」을 누르세요.' : '바깥 주소로는 손님 화면만 열립니다. 계산대와 직원 화면은 가게 안에서만 열립니다.' }];
    },
    rotate_role_token: (args) => {
      if (args.role !== 'staff' && args.role !== 'scanner') return [false, '이 역할은 새로 만들 수 없습니다.'];
      phoneState[args.role] = fakeToken();
      return [true, null];
    },
    logout_all_phones: () => {
      for (const role of ['owner', 'staff', 'scanner']) phoneState[role] = fakeToken();
      return [true, { done: true, message: '모든 폰이 끊겼습니다. 잃어버린 폰의 주소는 이제 열리지 않습니다.', next: '직원 폰과 사장 폰에 새 QR을 다시 찍어 주세요.' }];
    },
    // The pane "백업과 복구" (pane=backup) and the dropped-file dialog
    // (event=drop-backup): `bk` (`fail`: backups are refused,
    // `unproven`: the answer lacks the wallet), `auto=warn`.
    backup_survey: () => [true, { items: [
      { name: 'wallet.dat', exists: true, size: 2_621_440, why: '돈이 들어 있는 지갑입니다' },
      { name: 'shop.json', exists: true, size: 4_210, why: '가게 이름과 메뉴' },
      { name: 'orders.json', exists: false, size: 0, why: '손님 주문 기록' },
    ], automatic: { error: null, warning: q.get('auto') === 'warn' ? '어제 자동 백업을 USB에 쓰지 못했습니다.' : null } }],
    backup_auto: () => [true, { error: null, warning: q.get('auto') === 'warn' ? 'USB에 쓰지 못했습니다. 다시 꽂아 주세요.' : null }],
    node_identity: () => [true, { id: '7c2f0e94b1d3a856', name: '강남지점 계산대' }],
    node_rename: (args) => [true, { id: '7c2f0e94b1d3a856', name: String(args.name ?? '').trim() }],
    backup_zip: (args) => (q.get('bk') === 'fail'
      ? [false, '다른 백업이 진행 중입니다. 끝난 뒤 다시 해 주세요.']
      : [true, { name: 'Sablewick-강남지점_계산대.zip.ztlock', size: 2_700_000, size_text: '2.6 MB', pretty: args.destFolder ? `${args.destFolder}/Sablewick-Backup/Sablewick-강남지점_계산대.zip.ztlock` : '내 서류함/Sablewick-Backup/Sablewick-강남지점_계산대.zip.ztlock', warning: '', wallet_included: true, locked: true, verified: true,
        inside: [{ name: 'wallet.dat', size: q.get('bk') === 'unproven' ? 0 : 2_621_440, what: '지갑' }, { name: 'shop.json', size: 4_210, what: '가게 설정' }, { name: 'READ-ME.txt', size: 900, what: '읽어 보기' }] }]),
    cloud_folders: () => [true, { folders: [{ name: 'Dropbox', path: '/Users/minji/Dropbox' }], default: { label: '내 서류함', via: null } }],
    external_drives: () => [true, { drives: [{ name: 'SHOP-USB', path: '/media/minji/SHOP-USB', writable: true }, { name: '', path: '/media/minji/CDROM', writable: false }] }],
    usb_lock_read: () => [true, { lock: true }],
    usb_lock_set: (args) => [true, { lock: args.lock !== false }],
    backup_pass_state: () => [true, { set: q.get('backup') !== 'fail' }],
    cloud_key_show: () => [true, { key: 'K7QM-3XWD-8RJT-P2NV-6HCY-9FBE-4GLA-MZ5S-T1QK-WR8D-XJ3N-P6' }],
    backup_folders: () => [true, { items: [
      { day: '2026-12-19', place: '이 컴퓨터', scheme: 'sablewick', previous: false, verification: 'complete', size: 0, kind: 'folder', path: '/Users/minji/.sablewick/backups/Sablewick-0000019b2f1c8a40' },
      { day: '2026-12-01', place: '바탕화면', scheme: 'zultoraven', previous: true, verification: 'legacy', size: 2_097_152, kind: 'file', path: '/Users/minji/Desktop/Sablewick-Backup/Sablewick.zip.ztlock' },
    ], rejected: [{ path: '/media/minji/SHOP-USB/Sablewick-Backup/Sablewick.zip.ztlock', place: 'SHOP-USB', why: '끝까지 저장되지 않았습니다' }] }],
    recovery_card: () => [true, { node: { name: '강남지점 계산대', id: '7c2f0e94b1d3a856' }, shop_name: '민지네 빵집', backup_folder: '/Users/minji/.sablewick/backups', steps: ['새 컴퓨터에 세이블윅을 설치합니다.', '백업 파일을 창에 끌어다 놓습니다.', '종이의 열쇠를 넣습니다.'], warnings: ['열쇠와 백업 파일을 같은 곳에 두지 마세요.'] }],
    recovery_card_print: () => [true, { path: '/Users/minji/Desktop/복구카드.html', say: '브라우저에서 열었습니다. Ctrl+P 를 누르면 인쇄됩니다.' }],
    phone_lost_plan: () => [true, { calm: '지갑은 안전합니다. 폰에는 열쇠가 들어 있지 않습니다.', risk: '잃어버린 폰으로 가게 화면을 열 수 있습니다 — 주문 보기, 상태 바꾸기, 문 열기까지.', steps: [{ do: '모든 폰을 끊습니다', why: '잃어버린 폰의 주소가 닫힙니다' }], not_needed: ['지갑을 옮길 필요는 없습니다.'] }],
    logout_all_phones: () => [true, { message: '모든 폰이 끊겼습니다. 잃어버린 폰의 주소는 이제 열리지 않습니다.', next: '직원 폰에서 새 QR을 다시 찍어 주세요.' }],
    restore_drop_inspect: (args) => [true, { kind: /\.swwallet$/i.test(args.path) ? 'wallet' : 'full', name: String(args.path).split('/').pop(), path: args.path, size: 2_700_000, modified: now - 86400, day: '2026-12-19', scope: 'wallet_and_shop' }],
    restore_drop_open: () => [true, { items: [{ key: 'wallet', what: '지갑', detail: '2.5 MB', why: '잔액과 자산의 열쇠입니다' }, { key: 'shop', what: '가게 설정', detail: 'shop.json', why: '이름과 메뉴' }], day: '2026-12-19', empty: false, note: null, ticket: '0f'.repeat(16), kind: 'full', verified_by: 'wallet', expires_in: 600 }],
    restore_drop_apply: () => [false, '노드가 켜져 있어요. 노드를 완전히 끈 뒤 다시 해 주세요.'],
    restore_drop_cancel: () => [true, { ok: true, had: true }],
    'shell:open_dialog': (args) => [true, q.get('dialog') === 'cancel' ? null : args.folder ? '/media/minji/SHOP-USB' : '/Users/minji/Desktop/Sablewick-Backup/Sablewick.zip.ztlock'],
    'shell:save_dialog': (args) => [true, q.get('dialog') === 'cancel' ? null : `/Users/minji/Desktop/${args.defaultName ?? 'qr.svg'}`],
    receive_qr_save: (args) => {
      if (q.get('qrsave') === 'fail') return [false, '저장하지 못했습니다: Permission denied'];
      const path = String(args.path).trim();
      return [true, { path: /\.svg$/i.test(path) ? path : `${path}.svg` }];
    },
    addr_book: () => (bookQ === 'fail' ? [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'] : [true, bookAnswer()]),
    addr_label: (args) => {
      const address = String(args.address).trim();
      const label = String(args.label).trim();
      if (!address) return [false, '주소가 비어 있습니다.'];
      const row = book.find((r) => r.address === address);
      if (!row && OWN[address] === undefined) return [false, '이 지갑의 주소가 아닙니다. 받을 주소록에는 내 주소만 넣습니다.'];
      if (row) row.label = label;
      else book.push({ address, label, received: 0, balance: 0, used: false });
      return [true, { address, label }];
    },
    addr_new: (args) => {
      const label = String(args.label).trim();
      const address = newAddress();
      if (label) book.push({ address, label, received: 0, balance: 0, used: false });
      return [true, { address, label }];
    },
    sweep_read: () => [true, sweepStored],
    sweep_configure: (args) => {
      if (args.enabled !== true) {
        sweepStored = { ...(sweepStored && typeof sweepStored === 'object' ? sweepStored : {}), enabled: false };
        return [true, sweepStored];
      }
      if (!isAddress(args.toAddress)) return [false, '보낼 주소가 올바르지 않습니다.'];
      if (OWN[args.toAddress] !== undefined) return [false, '이 지갑의 주소입니다. 옮기는 의미가 없습니다 — 다른 컴퓨터의 지갑 주소를 넣으세요.'];
      if (args.keep >= args.above) return [false, '보내는 기준이 남길 금액보다 커야 합니다.'];
      if (args.keep < 1) return [false, '최소 1 RVN은 남겨야 합니다. 수수료도 못 내면 환불도 못 합니다.'];
      sweepStored = { ...sweepStored, to: args.toAddress, above: args.above, keep: args.keep, enabled: true };
      return [true, sweepStored];
    },
    sweep_run: () => {
      if (sweepStored.enabled !== true) return [true, { swept: false, why: '꺼져 있습니다' }];
      if (sweepQ === 'locked') return [true, { swept: false, why: 'locked', say: SWEEP_SAY, would_move: 1234.5 }];
      if (sweepQ === 'sent') return [true, { swept: true, amount: 1234.56789012, to: sweepStored.to, txid: hex(11), kept: sweepStored.keep }];
      return [true, { swept: false, why: '아직 기준에 못 미칩니다', balance: 12.5, above: sweepStored.above }];
    },
    addr_whose: (args) => (offline ? [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'] : [true, whose(args.address)]),
    owner_tokens_where: () => {
      if (offline) return [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused'];
      const tq = q.get('tokens');
      return [true, { tokens: tq === 'none' ? [] : OWNER_TOKENS, partial: tq === 'partial' }];
    },
  };

  // The sales ledger: ledger=full|empty|mixed|fail, pending=N (open orders), export=fail.
  const ledgerQ = q.get('ledger') || 'full';
  const pendingN = q.has('pending') ? Number(q.get('pending')) : 3;
  const LEDGER_ROWS = [
    { kind: 'sale', at: now - 7200, address: 'RAa1', txid: hex(3), items: [{ name: '아메리카노', qty: 2, price: 4500 }, { name: '치즈케이크', qty: 1, price: 6500 }], amount: 15500, currency: 'KRW', rvn: 508.19672132, rate: 30.5, sources: ['upbit', 'bithumb'], rate_unstable: false, rate_direct: true, table: '3', shop: '본점', quoted_at: now - 7300, confirmations: 1 },
    { kind: 'sale', at: now - 3600, address: 'RAa2', txid: hex(4), items: [{ name: '카페라떼', qty: 1, price: 5000 }], amount: 5000, currency: ledgerQ === 'mixed' ? 'USD' : 'KRW', rvn: 163.93442623, rate: 30.5, sources: ['coingecko'], rate_unstable: true, rate_direct: false, table: null, shop: '본점', quoted_at: now - 3700, confirmations: 2 },
    { kind: 'refund', at: now - 1800, address: 'RAa2', txid: hex(5), amount: -5000, currency: 'KRW', rvn: -163.93442623, rate: 30.5, reason: '주문 실수', shop: '본점' },
  ];
  function ledgerReport(args) {
    const rows = ledgerQ === 'empty' ? [] : LEDGER_ROWS;
    const sum = (key) => rows.reduce((a, r) => a + (r[key] ?? 0), 0);
    const byItem = new Map();
    for (const r of rows) for (const i of r.items ?? []) byItem.set(i.name, { name: i.name, qty: (byItem.get(i.name)?.qty ?? 0) + i.qty, amount: (byItem.get(i.name)?.amount ?? 0) + i.qty * i.price });
    return {
      from: args.fromYmd, to: args.toYmd, shop: null, rows,
      sales: rows.filter((r) => r.kind === 'sale').length, refunds: rows.filter((r) => r.kind === 'refund').length,
      total: sum('amount'), total_rvn: sum('rvn'), currency: rows.length ? 'KRW' : '',
      by_item: [...byItem.values()].sort((a, b) => b.amount - a.amount), by_day: [],
      mixed_currency: ledgerQ === 'mixed', unstable_rows: rows.filter((r) => r.rate_unstable).length, unreadable_rows: 0,
      note: '가게가 받은 총액입니다. 부가세 구분·과세 여부는 가게 사업자 유형에 따라 다르므로 세무 담당자와 확인하세요.',
    };
  }
  const pendingOrders = Array.from({ length: pendingN }, (_, i) => ({
    address: `RPend${i}`, items: i === 1 ? [] : [{ name: '아메리카노', qty: i + 1, price: 4500 }], krw: 4500 * (i + 1), currency: 'KRW',
    rvn: 147.54098361 * (i + 1), rate: 30.5, sources: ['upbit'], unstable: false, direct: true, table: i === 0 ? '5' : null, shop: '본점',
    quoted_at: now - (i === 2 ? 90000 : 300 * (i + 1)),
  }));
  Object.assign(answers, {
    ledger_range: (args) => (ledgerQ === 'fail' ? [false, '장부 폴더를 만들지 못했습니다: Permission denied'] : [true, ledgerReport(args)]),
    ledger_pending: () => [true, { count: pendingOrders.length, orders: pendingOrders }],
    ledger_export: (args) =>
      q.get('export') === 'fail'
        ? [false, '파일을 쓰지 못했습니다: Permission denied']
        : [true, { path: `/Users/minji/Downloads/매출장부_${args.fromYmd}_${args.toYmd}.csv`, where: '/Users/minji/Downloads' }],
    ledger_open_folder: () => [true, null],
    stock_left: (args) => [true, Object.fromEntries((Array.isArray(args.menu) ? args.menu : []).filter((e) => typeof e?.name === 'string' && e.name).map((e) => [e.name, Number.isInteger(e.stock) ? Math.max(e.stock - 1, 0) : null]))],
  });

  // The create screen (page=create): create=new (no brand yet, the default) | owned (the wallet owns
  // MINJI) | open (a send whose outcome is open) | brandwait (a brand being recorded) | done (a finished
  // batch in the history); createlock=1 (the wallet is locked); createfail=unknown|refused (the next
  // create_issue loses its answer or is refused).
  const createQ = q.get('create') || 'new';
  const createId = 'c0ffee00c0ffee00c0ffee00c0ffee00';
  const createStore = {
    brands: createQ === 'new' ? [] : ['MINJI'],
    entries: createQ === 'done' ? [{ id: createId, status: 'done', at: now - 600, kind: 'certificate', title: '바리스타 기초 과정', brand: 'MINJI', count: 3, fingerprint: null,
      names: ['MINJI#BARISEUTA260924-1', 'MINJI#BARISEUTA260924-2', 'MINJI#BARISEUTA260924-3'], template: 'course', recipients: ['김하늘', '이바다', '박나래'], issued_on: '2026-09-24', done_at: now - 500, txid: hex(21) }] : [],
  };
  if (createQ === 'brandwait') localStorage.setItem('zulto-raven-create-draft', JSON.stringify({ version: 1, kind: 'ticket', title: '봄 공연', count: 100, brand: 'MINJI', stage: 'brand-sent', txid: hex(22), updatedAt: Date.now() }));
  if (createQ === 'open') createStore.entries.push({ id: createId, status: 'sent-unknown', at: now - 120, kind: 'work', title: '도자기', brand: 'MINJI', count: 2, fingerprint: null, names: [], unknown: { step: 'uniques', names: ['MINJI#DOJAGI260924-1', 'MINJI#DOJAGI260924-2'], at: now - 100 } });
  let createFail = q.get('createfail') || '';
  const createEntry = (id) => createStore.entries.find((e) => e.id === id);
  Object.assign(answers, {
    create_unresolved: () => [true, createStore.entries.find((e) => e.status === 'sent-unknown') ?? null],
    create_status: () => [true, { brands: createStore.brands, pending: [], spendable: createQ === 'poor' ? 12.5 : 2400.5, locked: q.get('createlock') === '1' }],
    create_names_taken: (args) => [true, args.names.map((n) => createStore.brands.includes(n) || createStore.entries.some((e) => e.names.includes(n)))],
    create_tx_state: () => [true, 0],
    create_history_begin: (args) => {
      const id = hex(createStore.entries.length + 30).slice(0, 32);
      const d = args.entry.details ?? {};
      createStore.entries.push({ id, status: 'started', at: now, kind: args.entry.kind, title: args.entry.title, brand: args.entry.brand, count: args.entry.count, fingerprint: args.entry.fingerprint, names: [], ...d });
      return [true, id];
    },
    create_photos_save: (args) => [true, args.photos.filter(Boolean).length],
    create_issue: (args) => {
      const entry = createEntry(args.historyId);
      if (createFail === 'unknown') return ((createFail = ''), entry && Object.assign(entry, { status: 'sent-unknown', unknown: { step: args.step, names: args.names, at: now } }), [false, 'SENT_UNKNOWN: 노드가 300초 안에 답하지 않았습니다.']);
      if (createFail === 'refused') return ((createFail = ''), [false, 'issueunique: Insufficient funds']);
      if (args.step === 'brand') {
        createStore.brands.push(args.brand);
        if (entry) Object.assign(entry, { status: 'brand-sent', brand_txid: hex(23) });
        return [true, { owner_token: null, owner_pinned: null, txid: hex(23) }];
      }
      if (entry) Object.assign(entry, { status: 'done', names: args.names, done_at: now, txid: hex(24) });
      return [true, { owner_token: `${args.brand}!`, owner_pinned: true, owner_address: 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq', owner_why: null, txid: hex(24) }];
    },
    create_history_get: (args) => (createEntry(args.id) ? [true, createEntry(args.id)] : [false, '그 기록을 찾지 못했어요.']),
    create_history_list: () => [true, [...createStore.entries].sort((a, b) => (b.done_at ?? 0) - (a.done_at ?? 0))],
    create_history_forget: (args) => ((createStore.entries = createStore.entries.filter((e) => e.id !== args.id)), [true, null]),
    create_history_details: (args) => [true, Object.assign(createEntry(args.id), args.details)],
    create_resolve: () => [true, { state: 'unknown', waited: 100 }],
    create_print: (args) => [true, { path: `/home/minji/.local/share/sablewick/printouts/certificate-${args.id}-${(args.index ?? 0) + 1}.html` }],
    create_print_many: (args) => [true, { path: `/home/minji/.local/share/sablewick/printouts/certificate-${args.ids[0]}-all.html` }],
    certificate_marks: () => [true, { logo: null, stamp: null }],
    certificate_font_css: () => [true, ''],
    create_certificate_preview: (args) => [true, `<!doctype html><html><head><style>body{font-family:serif;text-align:center;padding:80px}</style></head><body class="preview"><h1>수료증</h1><h2>${String(args.entry.details?.recipients?.[0] ?? '').replace(/[<&]/g, '')}</h2><p>${String(args.entry.names[0]).replace(/[<&]/g, '')}</p></body></html>`],
    create_dropped_fingerprint: (args) => [true, { fingerprint: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG', name: String(args.path).split('/').pop(), size: 1024 }],
    certificate_file_save: (args) => [true, { path: `/home/minji/.local/share/sablewick/printouts/certificate-${args.name}`, where: '/home/minji/.local/share/sablewick/printouts' }],
  });
  // The new-asset sheet. wtaken=none: every name is free (by default the
  // harness wallet's assets exist); wtaken=fail: the node cannot tell.
  // wbal: the confirmed balance; wrecord: what the record check answers;
  // wsend: ok, unknown (SENT_UNKNOWN) or refused.
  const wiz = { taken: q.get('wtaken') || '', bal: q.has('wbal') ? Number(q.get('wbal')) : 2000, record: q.get('wrecord') || 'none', send: q.get('wsend') || 'ok' };
  const WIZ_TXID = '7d2f'.repeat(16);
  // zulto=1: the wallet holds the label's owner tokens, so the templates open.
  if (q.get('zulto')) Object.assign(HOLDS, { 'ZULTO/SONG!': 1, 'ZULTO/GAME!': 1, 'ZULTO/BOOK!': 1, 'ZULTO/TICKET!': 1 });
  const example = (c, n, w) => ({ case: c, name: n, why: w });
  const template = (id, name, burn, form, line, label, kind, qty, notFor) => ({
    id, name, burn, form, one_line: line, when: [], examples: [example('예', `${label}${kind === 'unique' ? '#' : '/'}EXAMPLE`, '틀에 맞춘 페이지가 붙습니다')], not_for: notFor,
    needs_owner: `${label}!`, preset: { kind, name_prefix: `${label}${kind === 'unique' ? '#' : '/'}`, qty, units: 0, reissuable: false, cover_required: true },
  });
  const plain = (id, name, burn, form, line, ex, notFor) => ({ id, name, burn, form, one_line: line, when: [], examples: ex, not_for: notFor });
  const WIZ_KINDS = [
    template('song', '노래', 100, 'ZULTO/SONG/제목', '한 곡을 한정판으로 냅니다. 산 사람이 팬이 됩니다.', 'ZULTO/SONG', 'sub', 100, '아직 안 만든 곡. 표지를 안 붙이면 영원히 못 붙입니다.'),
    template('game_item', '게임 아이템', 5, 'ZULTO/GAME#이름', '모스데일에서 쓰는 물건 한 점. 세상에 하나뿐입니다.', 'ZULTO/GAME', 'unique', 1, '여럿이 똑같이 가진 물건.'),
    template('book', '책', 100, 'ZULTO/BOOK/제목', '한 권을 한정판으로. 산 사람이 독자가 됩니다.', 'ZULTO/BOOK', 'sub', 100, '아직 안 쓴 책.'),
    template('ticket', '티켓', 100, 'ZULTO/TICKET/날짜', '공연·행사 입장권. 좌석 수만큼 냅니다.', 'ZULTO/TICKET', 'sub', 100, '좌석마다 번호가 다 다른 공연.'),
    plain('root', '루트 자산', 500, 'ZULTO', '새 이름 하나. 이 아래로 모든 것이 갈라집니다.', [example('카페', 'GANGNAMCAFE', '쿠폰·굿즈를 하위로 붙입니다')], '한 번 쓰고 말 것. 500 RVN은 이름값이지 물건값이 아닙니다.'),
    plain('sub', '하위 자산', 100, 'ZULTO/MUSIC', '내 루트 아래 갈래. 루트를 가진 사람만 만듭니다.', [example('카페', 'GANGNAMCAFE/COFFEE10', '커피 10잔 쿠폰')], '세상에 하나뿐인 물건.'),
    plain('unique', '고유 자산', 5, 'ZULTO#001', '세상에 한 장뿐. 수량이 언제나 1입니다.', [example('작가', 'ART/PIECE#0007', '그림 한 점')], '10회권처럼 수량이 있는 것.'),
    plain('reissue', '더 찍기 (재발행)', 100, '이미 있는 자산', '다 팔렸을 때 다음 배치를 만듭니다.', [example('카페', 'CAFE/COUPON', '바닥난 쿠폰 채우기')], '재발행 불가로 낸 자산.'),
    plain('bulk', '고유 여러 개', 5, 'ROOT#a, ROOT#b …', '고유 자산을 한 트랜잭션에 여러 개.', [example('공연', '좌석 A1~A30', '한 번에')], '이름 60개 넘게.'),
    plain('qualifier', '자격 증명', 1000, '#KYC', '주소에 붙이는 도장. 이것만으로는 아무 일도 안 합니다.', [example('규제 지분', '#KYC', '본인 확인을 마친 주소에만 붙입니다')], '회원 관리.'),
    plain('restricted', '제한 자산', 1500, '$SHARES', '자격 있는 주소만 가질 수 있습니다. 공개 장부가 막습니다.', [example('회사 지분', '$ZULTOSHARE', '#KYC 있는 주소만 보유')], '일반 상품·쿠폰.'),
  ];
  const nameKind = (n) => (n.startsWith('#') ? 'qualifier' : n.startsWith('$') ? 'restricted' : n.includes('#') ? 'unique' : n.includes('/') ? 'sub' : 'root');
  const issued = (token) => [true, token ? { owner_token: token, owner_pinned: true, owner_address: 'RChg4Tq8Wn2Lp6Xs9Vb3Mz7Jd5Kf1Hy0Ga', owner_why: null, txid: WIZ_TXID } : { owner_token: null, owner_pinned: null, txid: WIZ_TXID }];
  const wizSend = (token) => (wiz.send === 'unknown' ? [false, 'SENT_UNKNOWN: 노드가 3분 안에 답하지 않았습니다'] : wiz.send === 'refused' ? [false, '노드가 거절했습니다: Insufficient funds'] : issued(token));
  const parentToken = (n) => (n.includes('#') ? n.slice(0, n.lastIndexOf('#')) : n.includes('/') ? n.slice(0, n.lastIndexOf('/')) : '') + '!';
  Object.assign(answers, {
    asset_kinds: () => [true, WIZ_KINDS],
    validate_name: ({ name }) => {
      const n = String(name ?? '');
      const problems = [];
      if (/[a-z]/.test(n)) problems.push('루트 이름에는 영문 대문자·숫자·점·밑줄만 쓸 수 있습니다');
      if (n.length > 30) problems.push('이름은 30자를 넘을 수 없습니다 (주인 표시 `!` 자리를 한 칸 비웁니다)');
      const kind = nameKind(n);
      return [true, { valid: problems.length === 0, problems, kind, burn: { root: 500, sub: 100, unique: 5, qualifier: 1000, restricted: 1500 }[kind] }];
    },
    name_taken: ({ name }) => (wiz.taken === 'fail' ? [false, '확인 불가'] : [true, wiz.taken === 'none' ? false : HOLDS[name] !== undefined]),
    sweep_hold: () => [true, null],
    issue_unknown_check: () => [true, { state: wiz.record, since: wiz.record === 'none' ? null : now - 300 }],
    issue_unknown_mark: () => [true, null],
    issue_unknown_clear: () => [true, null],
    owner_pin_ready: () => [true, null],
    ipfs_add_file: () => [true, { cid: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG', size: 1024 }],
    ipfs_add_dropped: () => [true, { cid: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG', size: 1024 }],
    ipfs_add_bundle: () => [true, { cid: 'QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3Nn' }],
    issue_asset: ({ name }) => wizSend(nameKind(String(name)) === 'root' ? null : parentToken(String(name))),
    issue_many_unique: ({ root }) => wizSend(`${root}!`),
    issue_qualifier: () => wizSend(null),
    issue_restricted: ({ name }) => wizSend(`${String(name).replace(/^\$/, '')}!`),
    reissue: ({ asset }) => wizSend(`${asset}!`),
    listing_key_state: () => [true, { stored: false }],
    listing_post: () => [true, { ok: true }],
    new_address: () => [true, 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq'],
    artist_profile_get: () => [true, { name: '민지', about: '', picture: '', website: '' }],
  });
  if (q.has('wbal')) answers.wallet_balance = () => [true, { confirmed: wiz.bal, unconfirmed: 0 }];

  // The shop map card: map=off (default, not on the map), on (a beat 3 minutes ago),
  // closed (on the map, shop closed), waiting (no beat yet, the relays refused), fail
  // (publishing cannot save). The harness's tunnel address is temporary.
  const mapQ = q.get('map') || 'off';
  const mapFile = mapQ === 'off' || mapQ === 'fail'
    ? { registered: false, name: '', category: '', area: '', shop_url: '' }
    : { registered: true, name: '소나무 카페', category: 'cafe', area: 'wydk8', shop_url: 'https://sonamu.example.com' };
  const mapStatus = { card_ok_at: mapQ === 'on' ? now - 180 : 0, beat_ok_at: mapQ === 'on' ? now - 180 : 0, last_error: mapQ === 'waiting' ? '3곳 모두 받지 않았습니다. 인터넷이 되는지 확인해 주세요. 마지막 이유: blocked: test' : '' };
  const mapTunnel = offline || newshop ? null : 'https://quiet-river-4821.trycloudflare.com';
  const MAP_KEYS = ['food', 'grocery', 'cafe', 'fitness', 'living', 'repair', 'education', 'other'];
  function mapCheck(d) {
    const problems = [];
    const name = String(d.name ?? '').trim();
    const area = String(d.area ?? '').trim();
    const url = String(d.shop_url ?? '').trim();
    if (!name || [...name].length > 40) problems.push('가게 이름은 1~40자여야 해요.');
    if (!MAP_KEYS.includes(d.category)) problems.push('업종을 골라 주세요.');
    if (!/^[0-9b-hjkmnp-z]{5}$/.test(area)) problems.push('동네는 5자리 지역 코드만 쓸 수 있어요. 정확한 위치는 받지 않아요.');
    if (url && !/^https:\/\/[^\s/]+\.[^\s]+/i.test(url)) problems.push('가게 링크는 https:// 로 시작해야 해요.');
    return { problems, preview: { name, category: d.category, area, shopUrl: url || null }, temporary_url: url.toLowerCase().includes('.trycloudflare.com'), no_url: !url };
  }
  // A pasted pair, "@lat,lon" or "geo:", the way the program reads them (compass letters left out).
  function parseCoords(input) {
    const text = String(input ?? '').trim();
    if (!text) return { ok: false };
    const at = text.includes('@') ? text.slice(text.indexOf('@') + 1).split(',').slice(0, 2) : [];
    const nums = at.length === 2 && at.every((x) => /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/.test(x))
      ? at.map(Number)
      : text.replace(/^geo:/, '').replace(/[^0-9+\-.]/g, ' ').split(/\s+/).filter((x) => /^[+-]?(\d+\.?\d*|\.\d+)$/.test(x)).map(Number);
    if (nums.length < 2) return { ok: false, why: '좌표를 찾지 못했습니다' };
    const [lat, lon] = nums;
    if (!(Math.abs(lat) <= 90 && Math.abs(lon) <= 180)) return { ok: false, why: '좌표 범위를 벗어났습니다' };
    if (Math.abs(lat) < 0.0001 && Math.abs(lon) < 0.0001) return { ok: false, why: '좌표가 비어 있습니다' };
    const round = (v) => Math.sign(v) * Math.round(Math.abs(v) * 1e6) / 1e6;
    return { ok: true, lat: round(lat), lon: round(lon), check_url: `https://www.openstreetmap.org/?mlat=${lat}&mlon=${lon}#map=17/${lat}/${lon}` };
  }
  Object.assign(answers, {
    map_load: () => [true, { registered: mapFile.registered, name: mapFile.name || '소나무 카페', category: mapFile.category, area: mapFile.area, shop_url: mapFile.shop_url || mapTunnel || '', tunnel_url: mapTunnel, order_url: '', issuer: 'RMap7sQ2wXk9Lp4Tn6Vb3Hc8Jd5Fg1Ry2E', areas: [], categories: [] }],
    map_check: (args) => [true, mapCheck(args.draft ?? {})],
    map_publish: (args) => {
      const checked = mapCheck(args.draft ?? {});
      if (checked.problems.length) return [false, checked.problems[0]];
      if (mapQ === 'fail') return [false, '지도 설정을 저장하지 못했습니다: Permission denied'];
      Object.assign(mapFile, args.draft, { registered: true });
      setTimeout(() => Object.assign(mapStatus, { card_ok_at: Math.floor(Date.now() / 1000), beat_ok_at: Math.floor(Date.now() / 1000), last_error: '' }), 3000);
      return [true, { ok: true, issuer: 'RMap7sQ2wXk9Lp4Tn6Vb3Hc8Jd5Fg1Ry2E', id: 'RMap7sQ2wXk9Lp4Tn6Vb3Hc8Jd5Fg1Ry2E/sonamu' }];
    },
    map_unpublish: () => ((mapFile.registered = false), (mapStatus.beat_ok_at = 0), (mapStatus.card_ok_at = 0), [true, { ok: true }]),
    map_status: () => [true, { registered: mapFile.registered, card_pending: false, ...mapStatus, closed: mapFile.registered && mapQ === 'closed', area: mapFile.area, temporary_url: mapFile.shop_url.includes('.trycloudflare.com') }],
    map_presence_now: () => [true, null],
    parse_coords: (args) => [true, parseCoords(args.input)],
  });
  // The sidebar's problem report: two reports kept from earlier, each new one kept too.
  let reportsKept = 2;
  // "sheet=report" opens the sheet once the page is up, for a look without clicking.
  if (q.get('sheet') === 'report') setTimeout(() => document.querySelector('.report-open')?.click(), 1500);
  answers.report_log_preview ??= () => [
    true,
    {
      hidden: false,
      lines: [
        '2026-12-28T10:00:00Z Loaded best chain: hashBestChain=[가림] height=3412987',
        '2026-12-28T10:00:02Z RPC cookie __cookie__:[가림] written',
        '(복구 단어가 들어 있을 수 있는 줄이라 가렸습니다)',
        '2026-12-28T10:00:04Z UpdateTip: new best=[가림] height=3412988 version=0x30000000 progress=1.000000',
      ],
      redacted: 3,
    },
  ];
  answers.report_parked ??= () => [true, { count: reportsKept, bytes: 380 * reportsKept }];
  answers.report_send ??= () => ((reportsKept += 1), [true, { sent: false, parked: true }]);
  answers.report_flush ??= () => {
    const sent = reportsKept;
    reportsKept = 0;
    return [true, { sent, left: 0 }];
  };
  // The shop settings the map card and the coordinate field read, unless an earlier part answers them.
  const shopFile = { name: '소나무 카페', order_url: '', lat: 37.5665, lon: 126.978, closed_now: mapQ === 'closed', menu: [] };
  answers.shop_load ??= () => [true, structuredClone(shopFile)];
  answers.shop_save ??= (args) => (Object.assign(shopFile, args.shop), [true, null]);
  answers.shop_open_now ??= () => [true, shopFile.closed_now ? { open: false, why: 'closed_now', say: '지금은 주문을 받지 않습니다' } : { open: true, why: 'no_hours', say: '' }];
  answers.unsellable ??= () => [true, []];

  // The member page's panels "회원 정보 설정", "분류" and "문": privacy=damaged (the policy file
  // cannot be read), fresh (no clean-up yet), cleanfail (the last clean-up failed); by default
  // "name_last4" for 6 months, cleaned an hour ago. groups=none|full (20 names); by default three.
  // doors=none; by default "정문" (generation 2, with a password) and an unnamed generation 1 relay
  // without one. relay=down (every relay is out of reach) or refuse (the relay refuses the login).
  // markup=1 gives a group, a door and a log line names written as markup, to see them shown as text.
  const privacyQ = q.get('privacy') || '';
  const markupName = '<img src=x onerror=alert(1)>';
  const memberPolicy = { level: 'name_last4', retention_months: 6 };
  let policyDamaged = privacyQ === 'damaged';
  let sealBlock = false;
  const CONSENT_LEVEL = {
    none: ['이 가게는 회원 정보를 받지 않습니다.', 'This shop does not collect member information.', 'この店は会員情報を収集しません。', '本店不收集会员信息。'],
    name: ['이름을 받습니다.', 'We collect your name.', '氏名を収集します。', '收集姓名。'],
    name_last4: ['이름과 전화번호 끝 4자리를 받습니다.', 'We collect your name and the last 4 digits of your phone number.', '氏名と電話番号の下4桁を収集します。', '收集姓名和电话号码后4位。'],
    name_phone: ['이름과 전화번호 전체, (적은 경우) 생년·성별·비상 연락처를 받습니다.', 'We collect your name, full phone number and, if provided, birth year, gender and emergency contact.', '氏名と電話番号全体、（記入した場合）生年・性別・緊急連絡先を収集します。', '收集姓名、完整电话号码，以及（如填写）出生年份、性别和紧急联系人。'],
  };
  const CONSENT_USE = [
    [' 출입과 회원 확인에 사용합니다. 기간권의 회원 정보는 종료 후 ', '개월 뒤 자동 삭제합니다. 횟수권과 종료일이 없는 이용권의 회원 정보는 마지막 이용 후 ', '개월 뒤 자동 삭제합니다. 이 가게 컴퓨터와 그 백업에 저장됩니다. 언제든 가게에 삭제를 요청할 수 있습니다.'],
    [' We use it for entry and member identification. Member information for period passes is automatically deleted ', ' months after the pass ends. Member information for punch cards and passes without an end date is automatically deleted ', " months after last use. Information is stored on this shop's computer and its backups. You can ask the shop to delete it at any time."],
    [' 入退場と会員確認に使用します。期間券の会員情報は終了から', 'か月後に自動削除します。回数券と終了日のない利用券の会員情報は最終利用から', 'か月後に自動削除します。この店のコンピューターとそのバックアップに保存します。いつでも店に削除を依頼できます。'],
    [' 用于出入和会员身份确认。期限卡的会员信息在到期', '个月后自动删除。次卡和无到期日的卡的会员信息在最后使用', '个月后自动删除。信息保存在本店电脑及其备份中。您可以随时要求本店删除。'],
  ];
  const CONSENT_MEMO = [
    '직원이 적는 메모(이용 관련 사항)도 받습니다.\n건강 상태 같은 민감한 정보는 적지 마세요.',
    'We also collect notes written by staff (about your use of the shop).\nDo not write sensitive information such as health conditions.',
    'スタッフが記入するメモ（利用に関する事項）も収集します。\n健康状態などの機微な情報は記入しないでください。',
    '也收集员工填写的备注（与使用相关的事项）。\n请勿填写健康状况等敏感信息。',
  ];
  const consentTexts = ({ level, retention_months: m }) =>
    Object.fromEntries(['ko', 'en', 'ja', 'zh'].map((lang, i) => {
      const [a, b, c] = CONSENT_USE[i];
      return [lang, `${CONSENT_LEVEL[level][i]}${a}${m}${b}${m}${c}${level === 'none' ? '' : `\n${CONSENT_MEMO[i]}`}`];
    }));
  const lastCleanup = privacyQ === 'fresh' ? null
    : privacyQ === 'cleanfail' ? { at: now - 3600, ok: false, redacted: 0, error: '회원 정보 설정 파일이 손상되었습니다.' }
    : { at: now - 3600, ok: true, redacted: 2, error: null };
  const groupsQ = q.get('groups') || '';
  let memberGroups = groupsQ === 'none' ? [] : groupsQ === 'full' ? Array.from({ length: 20 }, (_, i) => `${i + 1}반`) : ['성인반', '어린이반', 'PT'];
  if (q.get('markup')) memberGroups = [...memberGroups.slice(0, 19), markupName];
  const groupRule = (groups) => {
    if (groups.length > 20) return 'GROUP_INVALID: 분류는 20개까지 만들 수 있습니다.';
    const trimmed = groups.map((g) => String(g).trim());
    if (groups.some((g, i) => /[\u0000-\u001f\u007f-\u009f]/.test(g) || ![...trimmed[i]].length || [...trimmed[i]].length > 12)) return 'GROUP_INVALID: 분류 이름은 제어문자 없이 1~12자로 적어 주세요.';
    if (new Set(trimmed).size !== trimmed.length) return 'GROUP_INVALID: 같은 분류 이름을 두 번 쓸 수 없습니다.';
    return null;
  };
  const relayQ = q.get('relay') || '';
  const NO_PASSWORD_WARN = '비밀번호가 없습니다 — 같은 와이파이에 있는 누구나 이 문을 열 수 있습니다. 셸리 앱에서 비밀번호를 걸고 여기에도 넣으세요.';
  let doorStore = q.get('doors') === 'none' ? [] : [
    { id: '정문', name: '정문', ip: '192.168.0.51', gen: 2, channel: 0, seconds: 5, user: 'admin', password: 'harness-pw' },
    { id: 'door-1765000000000', name: q.get('markup') ? markupName : '', ip: '192.168.0.52', gen: 1, channel: 0, seconds: 7, user: 'admin', password: '' },
  ];
  const doorLog = q.get('doors') === 'none' ? [] : [
    { at: now - 7200, asset: 'GYM/M#GM7C', door: '정문', name: null, opened: true, why: '' },
    { at: now - 5400, asset: 'GYM/M#K2QF', door: '정문', opened: false, why: '기한이 지났습니다' },
    { at: now - 600, door: '정문', opened: true, why: '', by: '사장', reason: '사장이 직접 열었습니다' },
  ];
  if (q.get('markup')) doorLog.push({ at: now - 60, asset: markupName, door: markupName, opened: false, why: markupName });
  const listedDoors = () => ({ doors: doorStore.map(({ password, ...d }) => ({ ...d, protected: password !== '', warn: password ? '' : NO_PASSWORD_WARN })) });
  const relayFails = (door) => (relayQ === 'down' ? `셸리에 닿지 못했습니다: ${door.ip} 에 연결할 수 없습니다` : relayQ === 'refuse' ? '셸리가 401 로 거절했습니다: Unauthorized' : null);
  Object.assign(answers, {
    member_privacy_get: () => (policyDamaged ? [false, '회원 정보 설정이 손상되었습니다.'] : [true, { ...memberPolicy }]),
    member_privacy_state: () => [true, {
      consent_version: 'member-privacy-v4',
      consent_text: policyDamaged ? null : consentTexts(memberPolicy),
      policy: policyDamaged ? null : { ...memberPolicy },
      policy_error: policyDamaged ? '회원 정보 설정 파일이 손상되었습니다.' : null,
      last_cleanup: lastCleanup,
    }],
    member_privacy_set: ({ level, retentionMonths }) => {
      if (!['none', 'name', 'name_last4', 'name_phone'].includes(level)) return [false, '회원 정보 수집 범위가 올바르지 않습니다.'];
      if (![3, 6, 12].includes(retentionMonths)) return [false, '회원 정보 보관 개월 수가 올바르지 않습니다.'];
      Object.assign(memberPolicy, { level, retention_months: retentionMonths });
      policyDamaged = false;
      return [true, { ...memberPolicy }];
    },
    shop_seal_state: () => [true, { ready: true, plain_count: 0, plain_last_at: 0, block_plain: sealBlock }],
    shop_seal_block_set: ({ on }) => {
      sealBlock = on === true;
      return [true, { block_plain: sealBlock }];
    },
    member_groups_get: () => [true, [...memberGroups]],
    member_groups_set: ({ groups, renames }) => {
      const wrong = groupRule(groups);
      if (wrong) return [false, wrong];
      const next = groups.map((g) => g.trim());
      if ((renames ?? []).some(([from, to]) => !memberGroups.includes(String(from).trim()) || !next.includes(String(to).trim()))) return [false, 'GROUP_INVALID: 이름 바꾸기의 이전·새 분류와 중복을 확인해 주세요.'];
      memberGroups = next;
      return [true, [...next]];
    },
    door_list: () => [true, listedDoors()],
    door_log: () => [true, { log: [...doorLog] }],
    door_save: (a) => {
      if (!a.ip.trim()) return [false, '셸리 주소가 필요합니다. 셸리 앱에서 IP를 확인하세요.'];
      if (!/^[A-Za-z0-9.-]+(:\d{1,5})?$/.test(a.ip.trim())) return [false, '셸리 주소는 192.168.0.51 또는 192.168.0.51:8080 처럼 주소와 포트만 적어 주세요.'];
      if (a.seconds === 0) return [false, '열려 있을 시간이 0초면 문이 안 열립니다.'];
      if (a.seconds > 30) return [false, '30초까지만 됩니다. 그보다 길면 문이 아니라 열린 출입구입니다.'];
      if (a.gen !== 1 && a.gen !== 2) return [false, '셸리 세대는 1 또는 2입니다.'];
      doorStore = doorStore.filter((d) => d.id !== a.id);
      doorStore.push({ id: a.id, name: a.name.trim(), ip: a.ip.trim(), gen: a.gen, channel: a.channel, seconds: a.seconds, user: a.user.trim() || 'admin', password: a.password });
      return [true, listedDoors()];
    },
    door_remove: ({ id }) => ((doorStore = doorStore.filter((d) => d.id !== id)), [true, listedDoors()]),
    door_open: ({ doorId, reason, nowUnix }) => {
      const door = doorStore.find((d) => d.id === doorId);
      if (!door) return [false, '없는 문입니다.'];
      const why = relayFails(door);
      doorLog.push({ at: nowUnix, door: door.name, opened: !why, why: why ?? '', by: '사장', reason });
      return why ? [false, why] : [true, { opened: true, seconds: door.seconds }];
    },
    door_probe: ({ id }) => {
      const door = doorStore.find((d) => d.id === id);
      if (!door) return [false, '없는 문입니다.'];
      const why = relayFails(door);
      if (relayQ === 'refuse') return [true, { ok: false, message: '셸리가 401 로 답했습니다.', raw: 'Unauthorized' }];
      if (why) return [true, { ok: false, message: why }];
      return [true, { ok: true, protected: door.password !== '', message: '셸리와 연결됐습니다.', raw: door.gen === 1 ? '{"relays":[{"ison":false}]}' : `{"id":${door.channel},"output":false,"source":"init"}` }];
    },
  });

  // The booking schedule (act=panel-bookings on page=door): bookings=none; by default a paid
  // booking, a hold still being paid and a paid one whose time another order took; markup=1
  // names one order with markup. act=booking-cancel presses the first row's cancel.
  let bookingStore = q.get('bookings') === 'none' ? [] : [
    { addr: 'RBk1paidXq8n2TfV6yJcM5bA7dGeU4sKr', at: now + 3600, minutes: 60, state: 'paid', made: now - 600, until: now - 300 },
    { addr: q.get('markup') ? markupName : 'RBk2holdPz9Lt4Hy6Ga8Ef1UqKd7mJc3XQ', at: now + 7200, minutes: 30, state: 'hold', made: now - 60, until: now + 240 },
    { addr: 'RBk3clashW6H7L1m4wRz7qTbJ2pKv9sYc3', at: now + 7200, minutes: 45, state: 'clash', made: now - 900, until: now - 600 },
  ];
  Object.assign(answers, {
    booking_list: ({ nowUnix }) => {
      const kept = bookingStore.filter((b) => b.at > nowUnix - 43200 && (b.state === 'paid' || b.state === 'clash' || (b.state === 'hold' && b.until > nowUnix)));
      kept.sort((a, b) => a.at - b.at);
      return [true, { bookings: kept.map((b) => ({ ...b })), count: kept.length }];
    },
    booking_cancel: ({ addr }) => {
      const found = bookingStore.find((b) => b.addr === addr);
      if (!found) return [false, '그런 예약이 없습니다.'];
      found.state = 'cancelled';
      return [true, null];
    },
  });
  // The member page (page=door): members=few|none, lookup=<text>; the doors and the policy as above.
  const membersQ = q.get('members') || 'few';
  const today = () => { const d = new Date(); return d.getUTCFullYear() * 10000 + (d.getUTCMonth() + 1) * 100 + d.getUTCDate(); };
  const ymdAfter = (days) => { const d = new Date(Date.now() + days * 86400000); return d.getUTCFullYear() * 10000 + (d.getUTCMonth() + 1) * 100 + d.getUTCDate(); };
  const passes = membersQ === 'none' ? [] : [
    { asset: 'GYM/M#A7K2', name: '김하늘', phone: '5678', kind: 'period', expires: ymdAfter(40), frozen_at: 0, visits: [], memos: [{ at: 1765000000, by: 'staff', text: '무릎 보호대 빌려 감' }], groups: ['아침반'] },
    { asset: 'GYM/M#TEQ6', name: '이바다', phone: '0000', kind: 'punch', visits_total: 10, visits_used: 9, expires: 0, frozen_at: 0, visits: [], memos: [] },
    { asset: 'GYM/M#GM7C', name: '<img src=x onerror=alert(1)>', phone: '1234', kind: 'period', expires: ymdAfter(3), frozen_at: 0, visits: [], memos: [] },
    { asset: 'GYM/M#CCDD', name: '박솔', phone: '4321', kind: 'period', expires: ymdAfter(-5), frozen_at: 0, visits: [], memos: [] },
  ];
  const decorate = (p) => {
    const punch = p.kind === 'punch';
    const why = p.frozen_at > 0 ? '정지 중' : punch ? (p.visits_used >= p.visits_total ? '횟수를 다 썼습니다' : '') : p.expires < today() ? '기한이 지났습니다' : '';
    const daysLeft = punch ? 0 : Math.round((Date.UTC(Math.floor(p.expires / 10000), Math.floor(p.expires / 100) % 100 - 1, p.expires % 100) - Date.UTC(Math.floor(today() / 10000), Math.floor(today() / 100) % 100 - 1, today() % 100)) / 86400000);
    return { ...p, valid: !why, why, status: why ? 'over' : !punch && daysLeft < 8 ? 'ending' : 'active', left: Math.max(0, (p.visits_total ?? 0) - (p.visits_used ?? 0)), days_left: daysLeft, visit_count: p.visits.length };
  };
  const findPass = (asset) => passes.find((p) => p.asset === asset);
  const checkIn = (asset) => {
    const p = findPass(asset);
    if (!p) return [false, '등록되지 않은 회원입니다.'];
    const d = decorate(p);
    if (!d.valid) return [false, d.why];
    if (p.kind === 'punch') p.visits_used += 1;
    p.visits.push(Math.floor(Date.now() / 1000));
    return [true, decorate(p)];
  };
  Object.assign(answers, {
    list_members: () => [true, { members: passes.map(decorate), today: today() }],
    // Two tickets sold with orders, one of them over (scenario: none shows the empty table).
    ticket_list: () => {
      if (q.get('tickets') === 'none') return [true, { tickets: [], count: 0 }];
      const t = (code, item, until, valid, why, left, visits) => ({ code, item, months: 1, days: 0, order: 'Rorder', issued: 1, from: 20260101, until, visits, valid, why, left_days: left, used_today: 0 });
      return [true, { tickets: [t('K7M2QX9A', '한달권', 20991231, true, '', 30, [1, 2]), t('AB23CD45', '하루권', 20260101, false, '기간이 지난 표입니다', 0, [])], count: 2 }];
    },
    check_in_lookup: (args) => {
      const query = String(args.query ?? '').trim().toLowerCase();
      if (!query) return [true, { matches: [] }];
      return [true, { matches: passes.filter((p) => p.name.toLowerCase().includes(query) || p.phone.endsWith(query) || p.asset.toLowerCase().includes(query)).map(decorate), today: today() }];
    },
    check_in: (args) => checkIn(args.asset),
    open_for_member: (args) => {
      const door = doorStore.find((d) => d.id === args.doorId);
      if (!door) return [false, '없는 문입니다.'];
      const [ok, value] = checkIn(args.asset);
      if (!ok) return [true, { opened: false, why: value }];
      const why = relayFails(door);
      doorLog.push(why ? { at: args.nowUnix, asset: args.asset, door: door.name, opened: false, why: `회원권은 확인됐지만 문이 안 열림: ${why}`, counted: true } : { at: args.nowUnix, asset: args.asset, door: door.name, name: value.name, opened: true, why: '' });
      return [true, why ? { opened: false, member: value, why: `${why}\n\n회원권은 확인됐습니다. 직접 열어 주세요.` } : { opened: true, member: value, seconds: door.seconds, message: `${door.name} 열렸습니다` }];
    },
    add_visits: (args) => { const p = findPass(args.asset); if (!p) return [false, '등록되지 않은 회원입니다.']; p.visits_total += args.count; return [true, decorate(p)]; },
    extend: (args) => { const p = findPass(args.asset); if (!p) return [false, '등록되지 않은 회원입니다.']; p.expires = ymdAfter(args.days + args.months * 30); return [true, decorate(p)]; },
    set_frozen: (args) => { const p = findPass(args.asset); if (!p) return [false, '등록되지 않은 회원입니다.']; p.frozen_at = args.frozen ? today() : 0; return [true, decorate(p)]; },
    remove_member: (args) => { const at = passes.findIndex((p) => p.asset === args.asset); if (at >= 0) passes.splice(at, 1); return [true, null]; },
    unclaimed_numbers: () => [true, { numbers: [{ asset: 'GYM/M#AAAA', sold: true }, { asset: 'GYM/M#BBBB', sold: false }], count: 2 }],
    period_end: (args) => { const f = args.fromYmd; const d = new Date(Date.UTC(Math.floor(f / 10000), Math.floor(f / 100) % 100 - 1 + args.months, f % 100 - 1 + args.extraDays)); const end = d.getUTCFullYear() * 10000 + (d.getUTCMonth() + 1) * 100 + d.getUTCDate(); return [true, { start: f, end, days: Math.round((d - Date.UTC(Math.floor(f / 10000), Math.floor(f / 100) % 100 - 1, f % 100)) / 86400000) + 1 }]; },
    member_number: () => [true, 'GYM/M#GM7C'],
    member_save_precheck: () => [true, null],
    member_save: (args) => { const p = findPass(args.asset); const fields = { name: args.name, phone: args.phone.replace(/\D/g, '').slice(-4), kind: args.kind, expires: args.expires, visits_total: args.visitsTotal, note: args.note }; if (p) Object.assign(p, fields); else passes.unshift({ asset: args.asset, frozen_at: 0, visits_used: 0, visits: [], memos: [], ...fields }); return [true, null]; },
    member_groups_assign: () => [true, null],
    member_memo_add: (args) => { const p = findPass(args.asset); p.memos.push({ at: args.nowUnix, by: 'owner', text: args.text.trim() }); return [true, { code: p.asset, memos: p.memos }]; },
    member_memo_delete: (args) => { const p = findPass(args.asset); if (p.memos[args.index]?.at !== args.at) return [false, '메모가 바뀌었습니다. 다시 열어 주세요.']; p.memos.splice(args.index, 1); return [true, { code: p.asset, memos: p.memos }]; },
  });
  // The talk page (page=talk): the shared stream, a room of the harness's own talk key and a room
  // tied to an asset; posts carry markup and a picture, to see them shown as text.
  const talkMe = 'c0ffee'.padEnd(64, '0');
  const talkOther = 'beef'.padEnd(64, '1');
  const talkNow = Math.floor(Date.now() / 1000);
  const talkRooms = [
    { id: 'a1'.padEnd(64, 'a'), name: '단골 이야기방', about: '빵 나오는 시간 알려 드려요', asset: '', created_at: talkNow - 7200, pubkey: talkMe, meta_at: null },
    { id: 'b2'.padEnd(64, 'b'), name: '<b>팬 방</b>', about: '<img src=x onerror=alert(1)>', asset: 'MINJI_BAKERY', created_at: talkNow - 3600, pubkey: talkOther, meta_at: null },
  ];
  const talkPosts = { '': [
    { id: 'p1'.padEnd(64, '1'), pubkey: talkOther, created_at: talkNow - 600, kind: 1, tags: [['t', 'ravencoin']], content: '오늘 새 빵 나왔나요?', sig: '' },
    { id: 'p2'.padEnd(64, '2'), pubkey: talkMe, created_at: talkNow - 300, kind: 1, tags: [['t', 'ravencoin']], content: '<script>alert(1)</script> 네, 지금 나왔어요!', sig: '' },
  ] };
  Object.assign(answers, {
    talk_me: () => [true, { pubkey: talkMe, recoverable: true, path: '', same_as_wallet: false, why: '' }],
    talk_rooms: () => [true, talkRooms],
    talk_read: (args) => [true, talkPosts[args.room ?? ''] ?? []],
    talk_profiles: () => [true, { [talkOther]: { name: '이웃 손님', about: '', picture: '' } }],
    talk_my_assets: () => [true, { ok: true, assets: ['MINJI_BAKERY', 'MINJI_BAKERY!'] }],
    talk_make_room: (args) => { if (!String(args.name).trim()) return [false, '방 이름이 필요합니다.']; const id = `r${talkRooms.length}`.padEnd(64, 'c'); talkRooms.unshift({ id, name: args.name.trim(), about: args.about.trim(), asset: args.asset ? args.asset.trim().toUpperCase() : '', created_at: Math.floor(Date.now() / 1000), pubkey: talkMe, meta_at: null }); return [true, { id }]; },
    talk_room_meta_set: (args) => { const room = talkRooms.find((r) => r.id === args.room); if (room) Object.assign(room, { name: args.name, about: args.about }); return [true, { name: args.name, about: args.about, public_ok: 2, public_total: 3, local_ok: true }]; },
    talk_post: (args) => { (talkPosts[args.room ?? ''] ??= []).push({ id: `n${Date.now()}`.padEnd(64, '3'), pubkey: talkMe, created_at: Math.floor(Date.now() / 1000), kind: args.room ? 42 : 1, tags: [], content: args.text.trim(), sig: '' }); return [true, { event: {}, sent: { ok: [], failed: [] } }]; },
    talk_translate: (args) => [true, { translation: `(en) ${args.text}` }],
  });
  // The owner's talk name (also on the profile page), deletion requests and photo posts.
  const talkProfile = { name: '민지 빵집', about: '', picture: '' };
  Object.assign(answers, {
    talk_profiles: (args) => [true, { [talkOther]: { name: '이웃 손님', about: '', picture: '' }, ...(args.pubkeys?.includes(talkMe) ? { [talkMe]: { ...talkProfile } } : {}) }],
    talk_profile_set: (args) => { if (!String(args.name).trim()) return [false, '이름이 필요합니다.']; Object.assign(talkProfile, { name: args.name.trim(), about: args.about.trim(), picture: args.picture.trim() }); return [true, { id: 'e0'.padEnd(64, '0'), pubkey: talkMe, created_at: Math.floor(Date.now() / 1000), kind: 0, tags: [], content: JSON.stringify(talkProfile), sig: '' }]; },
    talk_delete_request: () => [true, { ok: true, say: '지워 달라고 요청했습니다. 따르는 릴레이에서는 사라지지만, 이미 본 사람의 화면과 따르지 않는 릴레이에는 남을 수 있습니다.' }],
    talk_photo_post: () => [true, { event: {}, sent: { ok: [], failed: [] }, cid: 'bafy', url: 'https://ipfs.io/ipfs/bafy', local_url: '', peers: 0, say: '사진을 올렸습니다.' }],
  });
  // The fan club box on the talk page: an asset with a room, an issued one without and another's;
  // fans=soft answers the count that could not be made.
  const fanLimits = {
    no_expiry: '「1년 회원권」처럼 기간을 정할 수는 없습니다. 자산은 한 번 보내면 그분 것이고, 우리가 도로 가져올 수 없습니다.',
    read_is_open: '자산으로 잠근 방은 「쓰기」만 막습니다. 「읽기」는 누구나 됩니다.',
    other_apps: '이 규칙은 우리 앱과 우리 릴레이가 지킵니다.',
    room_claim: '방에 붙은 자산 이름은 그 방을 만든 분이 스스로 적은 것입니다.',
  };
  const fanGroups = () => ['MINJI_BAKERY', 'MINJI_BAKERY/COUPON', 'SW.S.OTHER'].map((asset) => {
    const rooms = talkRooms.filter((r) => r.asset === asset).map(({ id, name, about, created_at }) => ({ id, name, about, created_at }));
    return { asset, i_issued: asset !== 'SW.S.OTHER', rooms, room_count: rooms.length, need_room: rooms.length === 0 };
  });
  Object.assign(answers, {
    fan_rooms: () => {
      const groups = fanGroups();
      const withRoom = groups.filter((g) => g.room_count > 0).length;
      return [true, { ok: true, groups, with_room: withRoom, assets_why: null, rooms_why: null, say: `자산 ${groups.length}개 중 ${withRoom}개에 팬 방이 있습니다.`, limits: fanLimits }];
    },
    fan_holders: (args) =>
      q.get('fans') === 'soft'
        ? [true, { asset: args.asset, holders: null, counted: false, say: `${args.asset} — 몇 분이 가졌는지는 아직 못 셌습니다.`, why: '노드가 답하지 않았습니다: 연결이 끊겼습니다 노드가 장부를 다 훑으면 셀 수 있습니다.', ok_without: '이 숫자가 없어도 공지를 보내는 데는 지장이 없습니다.', limits: fanLimits }]
        : [true, { asset: args.asset, holders: 12, say: `${args.asset} 을(를) 가진 주소가 12곳입니다.`, caveat: '주소의 개수입니다.', privacy: '누가 가졌는지 주소 목록은 보여 드리지 않습니다.', limits: fanLimits }],
    fan_announce: (args) => {
      if (!String(args.text).trim()) return [false, '보낼 내용이 없습니다.'];
      const sent = fanGroups().filter((g) => args.assets.includes(g.asset)).flatMap((g) => g.rooms.map((r) => ({ asset: g.asset, room: r.id, room_name: r.name || '이름 없는 방', event: 'e'.padEnd(64, '0') })));
      return [true, { sent, failed: [], sent_count: sent.length, failed_count: 0, say: `${sent.length}곳에 보냈습니다.`, caveat: '릴레이 한 곳이라도 받으면 보낸 것으로 칩니다. 모든 릴레이와 모든 프로그램에 뜬다고 보장할 수는 없습니다.', limits: fanLimits }];
    },
  });
  // The notices page: two channels, two received notices (one titled with markup), pubsub on.
  const nowUnix = Math.floor(Date.now() / 1000);
  Object.assign(answers, {
    my_channels: () => [true, { channels: ['MINJI_BAKERY', 'MINJI_BAKERY/BREAD_COUPON'] }],
    broadcast: (a) => (!a.title.trim() && !a.body.trim() ? [false, '내용이 비어 있습니다.'] : [true, { txid: 'd'.repeat(64), cid: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG' }]),
    inbox: () => [true, { messages: [
      { channel: 'MINJI_BAKERY!', cid: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG', time: nowUnix - 5400, expires: null, notice: { zulto_notice: { version: 1, title: '이번 주 휴무 안내', body: '9월 20일 하루 쉽니다', image: null } } },
      { channel: 'OTHER!', cid: 'QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o', time: nowUnix - 3 * 86400, expires: null, notice: { zulto_notice: { version: 1, title: '<img src=x onerror=alert(1)>', body: '<b>굵게?</b>', image: null } } },
      { channel: 'OTHER!', cid: '', time: null, expires: null, notice: null },
    ] }],
    pubsub_ready: () => [true, { ready: true, how: '' }],
    pubsub_send: (a) => (a.text.trim() ? [true, null] : [false, '내용이 비어 있습니다.']),
  });
  if (q.get('lookup')) setTimeout(() => { const i = document.querySelector('.member-search'); if (i) { i.value = q.get('lookup'); i.dispatchEvent(new Event('input')); } }, 1200);

  // The reward page: reward=off (the node's asset index is off), reward=unknown
  // (a real distribution loses its answer). Bookings live until the page reloads.
  const rewardQ = q.get('reward') || '';
  const rewardTip = 12840;
  const rewardBooked = [{ asset_name: 'MINJI_BAKERY', block_height: rewardTip - 30 }];
  const rewardOwners = [{ address: 'RHk3qLw9PzX8n2TfV6yJcM5bA7dGeU4sKr', amount_owned: 30 }, { address: 'RDxNx2W6H7L1m4wRz7qTbJ2pKv9sYc3eFa', amount_owned: 12 }, { address: 'RKd7mJc3XQn5WbV2sPz9Lt4Hy6Ga8Ef1Uq', amount_owned: 8 }];
  const rewardName = (v) => String(v ?? '').trim().toUpperCase();
  const rewardPay = (args) => {
    const total = rewardOwners.filter((o) => !args.skip.includes(o.address)).reduce((sum, o) => sum + o.amount_owned, 0);
    return rewardOwners.filter((o) => !args.skip.includes(o.address)).map((o) => ({ address: o.address, amount: Math.floor((args.amount * o.amount_owned * 1e8) / total) / 1e8 }));
  };
  Object.assign(answers, {
    reward_ready: () => [true, rewardQ === 'off' ? { ready: false, why: '자산 색인이 꺼져 있습니다', fix: '「이 컴퓨터 → 고급 → 자산 전체 색인」을 켜고 노드를 다시 시작하세요.              이미 다 받아 놓은 컴퓨터라면 처음부터 다시 훑느라 몇 시간 걸립니다 — 밤에 켜세요.' } : { ready: true, why: '', fix: '' }],
    reward_now: () => [true, { height: rewardTip, suggest: rewardTip + 10, seconds_per_block: 60 }],
    reward_request: (args) => {
      const asset = rewardName(args.asset);
      if (!asset) return [false, '자산 이름이 필요합니다.'];
      if (args.height <= rewardTip) return [false, `지나간 블록(${args.height})으로는 예약할 수 없습니다. 지금이 ${rewardTip} 번이니 그보다 뒤를 고르세요.`];
      rewardBooked.push({ asset_name: asset, block_height: args.height });
      return [true, { asset, height: args.height, now: rewardTip, blocks_away: args.height - rewardTip }];
    },
    reward_requests: (args) => [true, { requests: rewardBooked.filter((b) => !rewardName(args.asset) || b.asset_name === rewardName(args.asset)), now: rewardTip }],
    reward_snapshot: (args) => [true, { asset: rewardName(args.asset), height: args.height, holders: rewardOwners.length, total_owned: 50, owners: rewardOwners }],
    reward_distribute: (args) => {
      if (!rewardName(args.asset) || !rewardName(args.payWith)) return [false, '자산 이름이 필요합니다.'];
      if (!(args.amount > 0)) return [false, '나눠 줄 양이 0보다 커야 합니다.'];
      if (!args.dry && rewardQ === 'unknown') return [false, 'REWARD_UNKNOWN: 노드가 20초 안에 답하지 않았습니다 (distributereward). 따라잡는 중이거나 바쁠 수 있습니다. 나눠 주기가 이루어졌는지 알 수 없습니다. 상태를 확인하기 전에는 같은 나눠 주기를 다시 보내지 않습니다.'];
      const payments = rewardPay(args);
      const result = args.dry ? { payments, total_amount: payments.reduce((sum, p) => sum + p.amount, 0) } : { batch_results: [{ transaction_id: 'ab'.repeat(32), total_amount: args.amount, fee: 0.0029, expected_count: payments.length, actual_count: payments.length }] };
      return [true, { asset: rewardName(args.asset), pay_with: rewardName(args.payWith), height: args.height, amount: args.amount, dry: args.dry, result }];
    },
    reward_status: (args) => [true, { asset_name: rewardName(args.asset), snapshot_height: args.height, status: 'Complete' }],
  });

  window.__SABLEWICK_POST__ = function (text) {
    const { id, cmd, args } = JSON.parse(text);
    const answer = answers[cmd] ? answers[cmd](args) : [false, `알 수 없는 명령: ${cmd}`];
    if (!answer) return;
    setTimeout(() => window.__SABLEWICK_REPLY__(id, answer[0], answer[1]), 60);
  };

  window.addEventListener('load', () => {
    setTimeout(() => {
      const page = q.get('page');
      if (window.__SABLEWICK_WINDOW__ === 'zibo-companion') {
        if (q.get('ask')) {
          const input = document.getElementById('question');
          input.value = q.get('ask');
          document.getElementById('ask').requestSubmit();
        }
        if (q.get('mood')) window.__SABLEWICK_EVENT__('companion-state', q.get('mood'));
        return;
      }
      if (page === 'parts') document.querySelector('.status-row[data-row="node"]')?.click();
      else if (page) document.querySelector(`[data-page="${page}"], [data-goto="${page}"]`)?.click();
      // tab=sales: the shop page's sales tab.
      if (q.get('tab')) document.querySelector(`.tab-link[data-shop-tab="${q.get('tab')}"]`)?.click();
      const pane = q.get('pane');
      // The pane links work once the settings chunk has loaded.
      if (pane) setTimeout(() => document.querySelector(`.pane-link[data-pane="${pane}"]`)?.click(), 500);
      // addr=<text>: typed into the address check of the wallet page.
      if (q.get('addr')) setTimeout(() => { const i = document.querySelector('.whose-form input'); if (i) i.value = q.get('addr'); }, 600);
      // to=, amount=, what= (an asset name or "other:NAME"): typed into the send form.
      if (q.get('to') || q.get('amount')) setTimeout(() => {
        const set = (sel, v) => { const el = document.querySelector(sel); if (el && v !== null) { el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); } };
        set('#send-address', q.get('to'));
        set('#send-amount', q.get('amount'));
        const what = q.get('what');
        if (what) {
          const select = document.querySelector('#send-asset');
          select.value = what.startsWith('other:') ? '' : what;
          select.dispatchEvent(new Event('change', { bubbles: true }));
          if (what.startsWith('other:')) set('#send-asset-name', what.slice(6));
        }
      }, 600);
      // coords=<text>: typed into the shop pane's coordinate field (with pane=shop).
      if (q.get('coords') !== null) setTimeout(() => { const i = document.querySelector('#shop-coords'); if (i) { i.value = q.get('coords'); i.dispatchEvent(new Event('input', { bubbles: true })); } }, 1200);
      if (q.get('asset')) setTimeout(() => { const i = document.querySelector('.rh-form input'); if (i) i.value = q.get('asset'); }, 600);
      // wizard=1: open the new-asset sheet; wkind, wname and wstep (2–5) walk it;
      // wtyped=1 types the name on the confirmation step, wpress=1 then sends.
      if (q.get('wizard')) {
        const wait = (ms) => new Promise((r) => setTimeout(r, ms));
        (async () => {
          await wait(900);
          document.querySelector('#wizard-open')?.click();
          await wait(600);
          if (!q.get('wkind')) return;
          document.querySelector(`.kind-card[data-kind="${q.get('wkind')}"]`)?.click();
          const step = Number(q.get('wstep') || 1);
          const on = () => document.querySelector('#wizard-next')?.click();
          if (step < 2) return;
          on();
          const name = document.querySelector('#wizard-name');
          if (q.get('wname') && name) { name.value = q.get('wname'); name.dispatchEvent(new Event('input', { bubbles: true })); }
          await wait(500);
          for (let s = 3; s <= step; s++) { on(); await wait(300); }
          await wait(400);
          const typed = document.querySelector('#wizard-typed');
          if (q.get('wtyped') && typed) { typed.value = q.get('wname') || ''; typed.dispatchEvent(new Event('input', { bubbles: true })); }
          if (q.get('wpress')) { await wait(200); on(); }
        })();
      }
      const more = q.get('more');
      if (more) document.querySelector('.nav-more-toggle')?.click();
      const ev = q.get('event');
      if (ev === 'zibo-close-requested') window.__SABLEWICK_EVENT__('zibo-close-requested', null);
      if (ev === 'drop-enter') window.__SABLEWICK_EVENT__('drop-enter', null);
      if (q.get('busy')) document.querySelector('.busy-bar').hidden = false;
      if (ev === 'drop-files') window.__SABLEWICK_EVENT__('drop-files', { paths: ['/Users/minji/Movies/가게.mp4'] });
      // event=drop-backup: a locked backup dropped with a film beside it.
      if (ev === 'drop-backup') setTimeout(() => window.__SABLEWICK_EVENT__('drop-files', { paths: ['/Users/minji/Desktop/Sablewick-Backup/Sablewick.zip.ztlock', '/Users/minji/Movies/가게.mp4'] }), 400);
      // act=fit-shop,apply,prep,tidy: press those buttons one after another.
      const acts = (q.get('act') || '').split(',').filter(Boolean);
      const press = {
        'fit-shop': '[data-shop-only="true"]',
        'fit-other': '[data-shop-only="false"]',
        apply: '.advice .primary-btn',
        prep: '.part[data-part="prep"] .primary-btn',
        tidy: '.audit .ghost-btn',
        boost: '.part[data-part="boost"] .primary-btn',
        restore: '.part[data-part="restore"] .ghost-btn',
        log: '.part[data-part="log"] .ghost-btn',
        'reindex-now': '.part[data-part="reindex"] .primary-btn',
        heal: '.part[data-part="broken"] .primary-btn',
        restart: '.node-actions .ghost-btn',
        stop: '.node-actions .ghost-btn:nth-child(2)',
        lowspec: '[data-preset="lowspec"]',
        normal: '[data-preset="normal"]',
        save: '[data-group="node-conf"] .setting-actions .primary-btn',
        yes: '.modal:not([hidden]) .modal-actions button:last-child',
        'rh-open': '.rh-fold summary',
        'rh-start': '#rh-start',
        'rh-try': '#rh-try',
        pass: '[data-card="lock"] .primary-btn',
        'lock-now': '[data-card="lock"] .ghost-btn',
        whose: '.whose-form .primary-btn',
        adopt: '[data-group="identity"] .primary-btn',
        'restore-name': '[data-group="identity"] .setting-actions .ghost-btn:not([hidden])',
        review: '#send-review',
        send: '#send-confirm',
        'save-name': '#send-save-btn',
        'recv-new': '#recv-new',
        'qr-save': '#recv-save',
        'book-open': '#book-toggle',
        'book-rename': '.book-row .book-rename',
        'book-whose': '.book-row .book-whose',
        'book-new': '#book-new',
        'sweep-on': '#sweep-on',
        'sweep-save': '#sweep-save',
        'owner-move': '#owner-move',
        'create-certificate': '[data-kind="certificate"]',
        'create-ticket': '[data-kind="ticket"]',
        'create-work': '[data-kind="work"]',
        'create-check': '.create-check',
        'create-make': '.create-make',
        'create-history': '.create-history-open',
        'map-publish': '#map-publish',
        'map-withdraw': '#map-withdraw',
        'map-row': '.status-row[data-row="map"]',
        'panel-privacy': '[data-act="panel-privacy"]',
        'panel-groups': '[data-act="panel-groups"]',
        'panel-doors': '[data-act="panel-doors"]',
        'panel-bookings': '[data-act="panel-bookings"]',
        'booking-cancel': '.booking-row .booking-cancel',
        'member-new': '[data-act="new-member"]',
        'member-row': '.member-row',
        'member-enter': '.member-card [data-act="enter"]',
        'privacy-save': '#privacy-save',
        'group-add': '#group-add',
        'door-save': '#door-save',
        'door-probe-form': '#door-probe-form',
        'door-open': '.door-row .door-open',
        'door-check': '.door-row .door-check',
      };
      // four=<text>, sendpass=1: typed into the review step just before act=send presses.
      const typeInto = (sel, v) => { const el = document.querySelector(sel); if (el) { el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); } };
      const sendAt = acts.indexOf('send');
      if (sendAt >= 0) setTimeout(() => {
        if (q.get('four')) typeInto('#send-last4', q.get('four'));
        if (q.get('sendpass')) typeInto('#send-pass', 'correct horse battery');
      }, 700 * (sendAt + 1) - 300);
      if (q.get('four') && sendAt < 0) setTimeout(() => typeInto('#send-last4', q.get('four')), 700 * (acts.length + 1));
      // ctitle=, cmaker=, cwho= (recipients separated by "|"), cbrand= (typed into the review's brand
      // field): typed into the create form just before act=create-check (and create-make) presses.
      const checkAt = acts.indexOf('create-check');
      if (checkAt >= 0) setTimeout(() => {
        if (q.get('ctitle') !== null) typeInto('.create-form [name="title"]', q.get('ctitle'));
        if (q.get('cmaker') !== null) typeInto('.create-form [name="maker"]', q.get('cmaker'));
        if (q.get('cwho') !== null) typeInto('.create-form [name="recipients"]', q.get('cwho').split('|').join('\n'));
      }, 700 * (checkAt + 1) - 300);
      const makeAt = acts.indexOf('create-make');
      if (makeAt >= 0) setTimeout(() => {
        if (q.get('cbrand') !== null) typeInto('.create-brand-typed', q.get('cbrand'));
        if (document.querySelector('.create-pass')) typeInto('.create-pass', 'correct horse battery');
      }, 700 * (makeAt + 1) - 300);
      // gadd= (typed into the group panel's add field before act=group-add), dname=, dip=, dpass=
      // (typed into the door form before act=door-save or act=door-probe-form).
      const groupAt = acts.indexOf('group-add');
      if (groupAt >= 0 && q.get('gadd') !== null) setTimeout(() => typeInto('#group-add-name', q.get('gadd')), 700 * (groupAt + 1) - 300);
      const doorAt = acts.findIndex((a) => a === 'door-save' || a === 'door-probe-form');
      if (doorAt >= 0) setTimeout(() => {
        if (q.get('dname') !== null) typeInto('#door-name', q.get('dname'));
        if (q.get('dip') !== null) typeInto('#door-ip', q.get('dip'));
        if (q.get('dpass') !== null) typeInto('#door-password', q.get('dpass'));
      }, 700 * (doorAt + 1) - 300);
      // answers=A|B|…: each act=answer types the next one into the open dialog's field and presses its OK.
      const typedAnswers = (q.get('answers') || '').split('|');
      const answer = () => {
        const form = document.querySelector('.modal:not([hidden]) form');
        const input = form?.querySelector('input');
        if (!input) return;
        input.value = typedAnswers.shift() ?? '';
        form.requestSubmit();
      };
      acts.forEach((act, i) => setTimeout(() => (act === 'answer' ? answer() : document.querySelector(press[act])?.click()), 700 * (i + 1)));
      // passfill=short|differ|ready: fills the pass-phrase dialog that act=pass opened.
      const fill = q.get('passfill');
      if (fill) setTimeout(() => {
        const form = document.querySelector('.pass-form');
        if (!form) return;
        const [fresh, again] = form.querySelectorAll('input[autocomplete="new-password"]');
        const typed = form.querySelector('input[type="text"]');
        const current = form.querySelector('input[autocomplete="current-password"]');
        if (current) current.value = 'correct horse battery';
        fresh.value = fill === 'short' ? '짧은암호' : 'new horse battery';
        again.value = fill === 'differ' ? 'new horse batterx' : fresh.value;
        if (fill === 'ready') typed.value = form.querySelector('.pass-sentence').textContent;
        form.dispatchEvent(new Event('input', { bubbles: true }));
      }, 700 * (acts.indexOf('pass') + 1) + 400);
      // scroll=N: scroll the page content down by N pixels once that is done.
      if (q.get('scroll')) setTimeout(() => document.getElementById('content').scrollTo(0, Number(q.get('scroll'))), 700 * (acts.length + 1) + 100);
      if (ev === 'rest') {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      }
    }, 200);
  });
})();
