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
      ? [true, { peers: 0, online: false, zero_conf_ok: false, headline: '인터넷이 끊겼습니다', still_works: ['손님 폰 주문 (가게 와이파이만 있으면 됩니다)', '회원권 확인·출입 QR', '수업 신청과 대기자', '메뉴·사진 보여주기'], stopped: ['받은 돈 확인 — 새 블록이 오지 않습니다', '보내기 — 받아 두었다가 인터넷이 돌아오면 나갑니다'], advice: '인터넷이 돌아올 때까지 큰 금액은 현금으로 받으세요. 소액도 확인이 안 된 상태입니다.', held_hours: 336 }]
      : [true, { peers: 8, online: true, zero_conf_ok: true, headline: '8곳과 연결됨', still_works: ['손님 폰 주문 (가게 와이파이만 있으면 됩니다)', '회원권 확인·출입 QR', '수업 신청과 대기자', '메뉴·사진 보여주기'], stopped: [], advice: '', held_hours: 336 }]),
    chain_overview: () => (offline ? [false, '노드에 닿지 못했습니다 (http://127.0.0.1:8766/): Connection refused']
      : [true, { blocks: 3712044, headers: 3712044, progress: 0.99999812, synced: !syncing, behind_honest: true, peers: 8, tip_time: now - 47, hashrate_hs: syncing ? null : 4.21e12, difficulty: syncing ? null : 58214.77, mempool_count: 14, mempool_bytes: 18342, as_of: now - 2 }]),
    chain_security: () => (scenario === 'nodata' ? [true, { status: 'no_data' }]
      : [true, { status: syncing ? 'stale' : 'ok', attack_cost_usd_hour: 2843.21, hashrate_hs: 4.3e12, market_cap_usd: 241000000, nicehash_ratio: 3.42, rank: 7, coin_count: 57, as_of: now - (syncing ? 90000 : 3600 * 3), fetched_at: now - 120, refresh_failed: syncing, source: 'crypto51' }]),
    node_reachability: () => [true, offline ? { state: 'unknown' } : { state: 'receiving', inbound: 3, total: 8 }],
    mode_get: () => [true, { mode, chosen: true, inferred: false }],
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
    zibo_lifecycle_status: () => [true, { lock: 'open', active: 0, tray: true }],
    zibo_prepare_quit: () => [false, '진행 중인 전송이 끝난 뒤 종료해 주세요.'],
    zibo_cancel_quit: () => [true, null],
  };

  window.__SABLEWICK_POST__ = function (text) {
    const { id, cmd, args } = JSON.parse(text);
    const answer = answers[cmd] ? answers[cmd](args) : [false, `알 수 없는 명령: ${cmd}`];
    if (!answer) return;
    setTimeout(() => window.__SABLEWICK_REPLY__(id, answer[0], answer[1]), 60);
  };

  window.addEventListener('load', () => {
    setTimeout(() => {
      const page = q.get('page');
      if (page === 'parts') document.querySelector('.status-row[data-row="node"]')?.click();
      else if (page) document.querySelector(`[data-page="${page}"], [data-goto="${page}"]`)?.click();
      const more = q.get('more');
      if (more) document.querySelector('.nav-more-toggle')?.click();
      const ev = q.get('event');
      if (ev === 'zibo-close-requested') window.__SABLEWICK_EVENT__('zibo-close-requested', null);
      if (ev === 'drop-enter') window.__SABLEWICK_EVENT__('drop-enter', null);
      if (q.get('busy')) document.querySelector('.busy-bar').hidden = false;
      if (ev === 'drop-files') window.__SABLEWICK_EVENT__('drop-files', { paths: ['/Users/minji/Movies/가게.mp4'] });
      // act=fit-shop,apply,prep,tidy: press those buttons one after another.
      const acts = (q.get('act') || '').split(',').filter(Boolean);
      const press = {
        'fit-shop': '[data-shop-only="true"]',
        'fit-other': '[data-shop-only="false"]',
        apply: '.advice .primary-btn',
        prep: '.part[data-part="prep"] .primary-btn',
        tidy: '.audit .ghost-btn',
      };
      acts.forEach((act, i) => setTimeout(() => document.querySelector(press[act])?.click(), 700 * (i + 1)));
      // scroll=N: scroll the page content down by N pixels once that is done.
      if (q.get('scroll')) setTimeout(() => document.getElementById('content').scrollTo(0, Number(q.get('scroll'))), 700 * (acts.length + 1) + 100);
      if (ev === 'rest') {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      }
    }, 200);
  });
})();
