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
    mode_get: () => [true, { mode: 'shop', chosen: true, inferred: false }],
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
      if (ev === 'rest') {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      }
    }, 200);
  });
})();
