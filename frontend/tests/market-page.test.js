import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { addRecord, bondedItemId, buildMemo, hide, ownerIdOf, readHidden, readRecords, reportMail } from '../src/main/market-buy.js';
import { STATE_KEY, createLists, emptyState } from '../src/main/market-lists.js';
import { mountMarket } from '../src/main/market-page.js';
import { address, allowEntry, bundle, cidOf, edKey, memoryStorage, musicManifest, schedule, signPart } from './harness/market-fixtures.js';

const listKey = edKey('page list key');
const creatorKey = edKey('page creator key');
const KEYS = { list: [listKey.trusted()], creator: [creatorKey.trusted()], fee: [creatorKey.trusted()] };
const FEE_ADDRESS = address('market fee').address;
const NOW = Date.parse('2026-12-20T00:00:00Z');
const CID = cidOf('manifest');
const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const m = musicManifest();
const SELLER = m.manifest.creator.receivingAddress;

afterEach(() => {
  document.body.innerHTML = '';
});

function signedStorage() {
  const parts = {
    creatorAllowlist: signPart('creatorAllowlist', { format: 'sw-creator-allowlist', version: 1, entries: [allowEntry(m, CID)] }, creatorKey),
    creatorDenylist: null,
    feeSchedule: signPart('feeSchedule', schedule(), creatorKey),
  };
  const text = bundle({ key: listKey, sequence: 2, parts });
  return memoryStorage({ [STATE_KEY]: JSON.stringify({ ...emptyState(), sequenceFloor: 2, bundle: text }) });
}

function page({ keys = KEYS, storage = signedStorage(), height = 1200, answers = {}, askPassword = async () => 'pw' } = {}) {
  document.body.innerHTML = '<section id="page-market" class="page on"><div data-slot="market"></div></section>';
  const call = vi.fn(async (cmd, args) => {
    if (answers[cmd]) return answers[cmd](args);
    switch (cmd) {
      case 'market_chain_tip':
        return { chain: 'regtest', height, synced: true };
      case 'market_list_assets':
        return [{ name: 'SW.M.FOREST', ipfs_hash: CID }];
      case 'creator_cid_read':
        return args.cid === CID ? { size: m.bytes.length, data: Buffer.from(m.bytes).toString('base64') } : Promise.reject('없음');
      case 'market_purchase_cancel':
        return null;
      default:
        throw new Error(`unexpected ${cmd}`);
    }
  });
  const lists = createLists({ keys, storage, now: () => NOW });
  const view = mountMarket({ root: document, call, lists, storage, now: () => NOW, settings: { feeAddress: FEE_ADDRESS, reportMail: 'report@maker.example' }, askPassword, objectUrls: { create: () => 'blob:x', revoke: () => {} } });
  return { call, view, storage, q: (sel) => document.querySelector(sel), text: () => document.querySelector('#page-market').textContent };
}

function prepared(plan, edit = (a) => a) {
  const outputs = [{ role: 'seller', address: plan.sellerAddress, atoms: plan.sellerAtoms }];
  if (plan.feeAtoms !== '0') outputs.push({ role: 'fee', address: plan.feeAddress, atoms: plan.feeAtoms });
  outputs.push({ role: 'memo', address: null, atoms: '0' }, { role: 'change', address: address('change').address, atoms: '12345' });
  return edit({ id: 'ab'.repeat(12), asset: plan.asset, outputs, network_fee_atoms: '22600', total_atoms: String(BigInt(plan.sellerAtoms) + BigInt(plan.feeAtoms) + 22600n), seller_atoms: plan.sellerAtoms, fee_atoms: plan.feeAtoms, chain: 'regtest', expires_secs: 300 });
}

async function openProduct(p) {
  await p.view.load();
  await flush();
  p.q('.market-product').click();
  await flush();
}

describe('the market page in a build without list keys', () => {
  it('shows the product unverified, hides the refresh and explains the empty allowlist', async () => {
    const p = page({ keys: {}, storage: memoryStorage() });
    await openProduct(p);
    expect(p.q('#market-refresh').hidden).toBe(true);
    expect(p.q('.market-lists-line').textContent).toBe('기본 목록을 쓰고 있어요(받은 최신 목록 없음).');
    expect(p.q('.market-badge').textContent).toBe('미검증');
    expect(p.q('#market-confirm').disabled).toBe(true);
    expect(p.q('.market-pay-note').textContent).toBe('지금은 세이블윅이 서명한 허용 목록에 있는 상품만 결제할 수 있어요. 허용 목록이 비어 있어서 아직 결제할 수 있는 상품이 없어요.');
    expect(p.text()).toContain(`지갑 안에서 열지 않아요. 외부에서 보려면: ipfs://${CID}`);
  });

  it('shows a listing failure with the node hint', async () => {
    const p = page({ keys: {}, storage: memoryStorage(), answers: { market_list_assets: () => Promise.reject(new Error('노드에 닿지 못했습니다')) } });
    await p.view.load();
    expect(p.text()).toContain('목록을 못 읽었어요(노드에 닿지 못했습니다) → 노드가 켜져 있는지 확인하고 다시 열어 주세요.');
  });

  it('puts outside texts on the page as text, never as markup', async () => {
    const evil = musicManifest({ edit: (x) => ({ ...x, title: '<img src=x onerror=alert(1)>' }) });
    const p = page({ keys: {}, storage: memoryStorage(), answers: { creator_cid_read: () => ({ data: Buffer.from(evil.bytes).toString('base64') }) } });
    await p.view.load();
    expect(document.querySelector('#page-market img')).toBeNull();
    expect(p.q('.market-title').textContent).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('the refresh button', () => {
  it.each([
    ['applied', async () => ({ applied: true, changed: true, tried: [] }), ' 새 목록을 적용했어요.'],
    ['unchanged', async () => ({ applied: true, changed: false, tried: [] }), ' 바뀐 것이 없어요.'],
    ['refused', async () => ({ applied: false, tried: [{ reason: 'network' }, { reason: 'rollback' }] }), ' 새 목록을 적용하지 않았어요(network, rollback) → 지금 목록을 그대로 써요.'],
    ['without a source', async () => ({ applied: false, tried: [] }), ' 새 목록을 적용하지 않았어요(받을 곳 없음) → 지금 목록을 그대로 써요.'],
    ['throwing', async () => Promise.reject(new Error('x')), ' 새 목록을 받지 못했어요 → 지금 목록을 그대로 써요.'],
  ])('says what a refresh that was %s did, and reloads the listing', async (_, refresh, said) => {
    document.body.innerHTML = '<section id="page-market" class="page on"><div data-slot="market"></div></section>';
    const call = vi.fn(async (cmd) => (cmd === 'market_list_assets' ? [] : null));
    const lists = { current: () => ({ say: '기본 목록을 쓰고 있어요.', allowlist: null, denylist: null, feeSchedule: null }), refresh: vi.fn(refresh) };
    mountMarket({ root: document, call, lists, storage: memoryStorage(), now: () => NOW });
    const button = document.querySelector('#market-refresh');
    expect(button.hidden).toBe(false);
    button.click();
    expect(button.disabled).toBe(true);
    expect(document.querySelector('.market-refresh-result').textContent).toBe(' 새 목록을 받는 중…');
    await flush();
    expect(document.querySelector('.market-refresh-result').textContent).toBe(said);
    expect(button.disabled).toBe(false);
    expect(call.mock.calls.filter(([c]) => c === 'market_list_assets')).toHaveLength(1);
    expect(document.querySelector('.market-count').textContent).toBe('아직 올라온 상품이 없어요.');
  });
});

describe('the preview', () => {
  it('hands a cover to the web view only as a blob of the type its extension fixes', async () => {
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
    const withCover = musicManifest({ edit: (x) => ({ ...x, cover: { path: 'cover.png', cid: cidOf('cover'), sha256: createHash('sha256').update(png).digest('hex'), size: png.length, mime: 'image/png' } }) });
    const blobs = [];
    document.body.innerHTML = '<section id="page-market" class="page on"><div data-slot="market"></div></section>';
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'market_chain_tip') return { height: 1200 };
      if (cmd === 'market_list_assets') return [{ name: 'SW.M.FOREST', ipfs_hash: CID }];
      if (cmd === 'creator_cid_read') {
        const bytes = args.cid === CID ? withCover.bytes : args.cid === cidOf('cover') ? png : withCover.files[args.cid];
        return { data: Buffer.from(bytes).toString('base64') };
      }
      return null;
    });
    const view = mountMarket({ root: document, call, lists: createLists({ keys: {}, storage: memoryStorage() }), storage: memoryStorage(), now: () => NOW, objectUrls: { create: (b) => (blobs.push(b), 'blob:x'), revoke: () => {} } });
    await view.load();
    document.querySelector('.market-product').click();
    await flush();
    // Unverified: only the outside link, nothing fetched for the view.
    expect(blobs).toEqual([]);
    document.querySelector('#market-check').click();
    await flush();
    expect(document.querySelector('.market-check-line').textContent).toBe('자동 점검: 통과');
    // Passing the check bonds it, and the cover shows from the checked bytes
    // as an image blob, whatever the manifest declared.
    expect(document.querySelector('.market-detail .market-badge').textContent).toBe('보증 · 미검증');
    expect(blobs.map((b) => b.type)).toEqual(['image/png']);
    expect(document.querySelector('.market-cover').getAttribute('src')).toBe('blob:x');
  });
});

describe('a book preview', () => {
  it('is a download of bytes typed as nothing the web view would render', async () => {
    const pdf = (text) => Buffer.from(`%PDF-1.4 ${text}`);
    const byCid = { [cidOf('book')]: pdf('book'), [cidOf('preview')]: pdf('preview') };
    const entry = (path, name) => ({ path, cid: cidOf(name), sha256: createHash('sha256').update(byCid[cidOf(name)]).digest('hex'), size: byCid[cidOf(name)].length, mime: 'application/pdf' });
    const book = musicManifest({
      asset: 'SW.B.TALE',
      edit: (x) => ({ ...x, type: 'book', files: [entry('book.pdf', 'book'), entry('preview.pdf', 'preview')], details: { format: 'pdf', bookFile: 'book.pdf', previewFile: 'preview.pdf', previewPages: 3, pageCount: 10 } }),
    });
    byCid[CID] = book.bytes;
    const blobs = [];
    document.body.innerHTML = '<section id="page-market" class="page on"><div data-slot="market"></div></section>';
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'market_chain_tip') return { height: 1200 };
      if (cmd === 'market_list_assets') return [{ name: 'SW.B.TALE', ipfs_hash: CID }];
      if (cmd === 'creator_cid_read') return { data: Buffer.from(byCid[args.cid]).toString('base64') };
      return null;
    });
    const view = mountMarket({ root: document, call, lists: createLists({ keys: {}, storage: memoryStorage() }), storage: memoryStorage(), now: () => NOW, objectUrls: { create: (b) => (blobs.push(b), 'blob:pdf'), revoke: () => {} } });
    await view.load();
    document.querySelector('.market-product').click();
    await flush();
    document.querySelector('#market-check').click();
    await flush();
    const link = document.querySelector('.market-detail a[download]');
    expect(link.textContent).toBe('미리보기 3쪽 받기(PDF)');
    expect(link.getAttribute('download')).toBe('preview.pdf');
    expect(blobs.map((b) => b.type)).toEqual(['application/octet-stream']);
    expect(document.querySelector('.market-detail iframe, .market-detail embed, .market-detail object')).toBeNull();
  });
});

describe('paying for a verified product', () => {
  it('prepares a fee-free purchase without a fee output and with a null fee address, then pays after the pass phrase', async () => {
    const askPassword = vi.fn(async () => 'secret');
    const p = page({ height: 1050, askPassword });
    let sends = 0;
    p.call.mockImplementation(async (cmd, args) => {
      if (cmd === 'market_purchase_prepare') return prepared({ ...args, feeAddress: args.feeAddress });
      if (cmd === 'market_purchase_send') {
        sends++;
        if (!args.passphrase) throw new Error('지갑이 잠겨 있습니다. 암호가 필요합니다.');
        return { txid: 'cd'.repeat(32), summary: {} };
      }
      if (cmd === 'market_chain_tip') return { chain: 'regtest', height: 1050, synced: true };
      if (cmd === 'market_list_assets') return [{ name: 'SW.M.FOREST', ipfs_hash: CID }];
      if (cmd === 'creator_cid_read') return { data: Buffer.from(m.bytes).toString('base64') };
      return null;
    });
    await openProduct(p);
    expect(p.q('.market-badge').textContent).toBe('검증됨');
    p.q('#market-confirm').click();
    await flush();
    const prepareArgs = p.call.mock.calls.find(([c]) => c === 'market_purchase_prepare')[1];
    expect(prepareArgs).toMatchObject({ asset: 'SW.M.FOREST', sellerAddress: SELLER, sellerAtoms: '100000000', feeAddress: null, feeAtoms: '0' });
    expect(prepareArgs.memoScript).toMatch(/^6a[0-9a-f]+$/);
    expect(p.text()).toContain('수수료 출력 없음(수수료 0%) — 기록(메모)만 남아요.');
    expect(p.text()).toContain(`판매자 받는 주소 ${SELLER} ← 1 RVN`);
    const send = p.q('#market-send');
    expect(send.disabled).toBe(false);
    send.click();
    await flush();
    expect(askPassword).toHaveBeenCalledWith({ title: '지갑 비밀번호', note: '이 결제를 서명한 뒤 지갑을 바로 잠가요.' });
    const sendCalls = p.call.mock.calls.filter(([c]) => c === 'market_purchase_send').map(([, a]) => a);
    expect(sendCalls).toEqual([{ id: 'ab'.repeat(12) }, { id: 'ab'.repeat(12), passphrase: 'secret' }]);
    expect(sends).toBe(2);
    expect(p.text()).toContain('보냈어요. 아래 결제 기록에 넣었어요. 체인에 올라가려면 몇 분 걸려요.');
    const [record] = readRecords(p.storage);
    expect(Object.keys(record)).toEqual(['asset', 'title', 'txid', 'sellerRvn', 'feeRvn', 'at', 'manifestCid', 'sellerAddress', 'feeBps', 'tier', 'assetReceived', 'networkFeeRvn', 'memoScript', 'ownerId', 'chain']);
    expect(record).toMatchObject({ sellerRvn: '1', feeRvn: '0', feeBps: 0, tier: 'verified', assetReceived: false, networkFeeRvn: '0.000226', chain: 'regtest' });
    expect(p.q('.market-record').textContent).toBe(`숲의 노래 · SW.M.FOREST · 판매자 1 RVN + 수수료 0 RVN + 네트워크 0.000226 RVN · 거래 ${'cd'.repeat(6)}… · 자산은 받지 않았어요(기록만)`);
  });

  it('refuses a prepared purchase whose seller share is one atom off, and cancels it', async () => {
    const p = page({ height: 1200 });
    p.call.mockImplementation(async (cmd, args) => {
      if (cmd === 'market_purchase_prepare') {
        expect(args).toMatchObject({ feeAddress: FEE_ADDRESS, feeAtoms: '5000000', sellerAtoms: '95000000' });
        return prepared({ ...args }, (a) => ({ ...a, outputs: a.outputs.map((o) => (o.role === 'seller' ? { ...o, atoms: '94999999' } : o)) }));
      }
      if (cmd === 'market_chain_tip') return { chain: 'regtest', height: 1200, synced: true };
      if (cmd === 'market_list_assets') return [{ name: 'SW.M.FOREST', ipfs_hash: CID }];
      if (cmd === 'creator_cid_read') return { data: Buffer.from(m.bytes).toString('base64') };
      return null;
    });
    await openProduct(p);
    p.q('#market-confirm').click();
    await flush();
    expect(p.q('.market-blockers').textContent).toBe('준비된 거래의 판매자 몫이 화면과 달라요. → 보내지 않았어요. 돈은 나가지 않았어요.');
    expect(p.call.mock.calls.filter(([c]) => c === 'market_purchase_cancel').length).toBeGreaterThan(0);
    expect(p.q('#market-send').disabled).toBe(true);
    expect(p.text()).toContain('지금 수수료 5%. 기간은 체인 블록 높이로 정해요.');
  });

  it('drops a preparation that returns after "취소"', async () => {
    const p = page({ height: 1200 });
    let finish;
    p.call.mockImplementation(async (cmd, args) => {
      if (cmd === 'market_purchase_prepare') return new Promise((resolve) => (finish = () => resolve(prepared({ ...args }))));
      if (cmd === 'market_chain_tip') return { chain: 'regtest', height: 1200, synced: true };
      if (cmd === 'market_list_assets') return [{ name: 'SW.M.FOREST', ipfs_hash: CID }];
      if (cmd === 'creator_cid_read') return { data: Buffer.from(m.bytes).toString('base64') };
      return null;
    });
    await openProduct(p);
    p.q('#market-confirm').click();
    await flush();
    [...document.querySelectorAll('.market-confirm button')].find((b) => b.textContent === '취소').click();
    await flush();
    const cancelsBefore = p.call.mock.calls.filter(([c]) => c === 'market_purchase_cancel').length;
    finish();
    await flush();
    expect(p.call.mock.calls.filter(([c]) => c === 'market_purchase_cancel').length).toBe(cancelsBefore + 1);
    expect(p.q('.market-output')).toBeNull();
    expect(p.q('.market-detail').hidden).toBe(false);
  });

  it.each([
    ['an empty pass phrase', async () => '', new Error('지갑이 잠겨 있습니다. 암호가 필요합니다.'), '보내지 못했어요(지갑 비밀번호가 필요해요. 돈은 나가지 않았어요.) → 잔액을 확인하고 확인 화면부터 다시 해 주세요.'],
    ['an answer that may have gone out', async () => 'pw', new Error('SENT_UNKNOWN: sendrawtransaction'), '보냈는지 확인하지 못했어요. 같은 결제를 다시 하지 말고, 「홈 → 최근 거래」에서 먼저 확인해 주세요.'],
  ])('after %s says so and sends no more', async (_, askPassword, failure, shown) => {
    const p = page({ height: 1200, askPassword });
    p.call.mockImplementation(async (cmd, args) => {
      if (cmd === 'market_purchase_prepare') return prepared({ ...args, feeAddress: args.feeAddress });
      if (cmd === 'market_purchase_send') throw failure;
      if (cmd === 'market_chain_tip') return { chain: 'regtest', height: 1200, synced: true };
      if (cmd === 'market_list_assets') return [{ name: 'SW.M.FOREST', ipfs_hash: CID }];
      if (cmd === 'creator_cid_read') return { data: Buffer.from(m.bytes).toString('base64') };
      return null;
    });
    await openProduct(p);
    p.q('#market-confirm').click();
    await flush();
    p.q('#market-send').click();
    await flush();
    expect(p.q('.market-status').textContent).toBe(shown);
    // The wallet's history is on the home page: the way there shows when the owner must look.
    const history = p.q('.market-history');
    expect(history.hidden).toBe(!shown.includes('최근 거래'));
    expect(history.dataset.goto).toBe('home');
    expect(p.call.mock.calls.filter(([c]) => c === 'market_purchase_send').length).toBe(1);
    expect(readRecords(p.storage)).toEqual([]);
  });
});

describe('a purchase whose send answer was lost', () => {
  const TXID = 'c0'.repeat(32);

  it('is shown with its transaction until the owner acknowledges it, then the box goes', async () => {
    let open = { open: true, asset: 'SW.M.FOREST', txid: TXID, confirmations: 0, node: 'knows' };
    const p = page({
      answers: {
        market_purchase_open: () => open,
        market_purchase_ack: (args) => ((open = { open: false }), { open: false, args }),
      },
    });
    await p.view.load();
    await flush();
    const box = p.q('.market-open-purchase');
    expect(box.hidden).toBe(false);
    expect(box.textContent).toContain(`보냈는지 확인하지 못한 결제가 있어서 다음 결제를 막아 두었어요: SW.M.FOREST · 거래 ${TXID}`);
    expect(box.textContent).toContain('노드가 이 거래를 알고 있어요. 블록에 올라가면 저절로 풀려요.');
    p.q('#market-open-ack').click();
    await flush();
    expect(p.call.mock.calls.filter(([c]) => c === 'market_purchase_ack').map(([, a]) => a)).toEqual([{ txid: TXID }]);
    expect(box.hidden).toBe(true);
  });

  it('keeps the box and says why when the acknowledgement is refused', async () => {
    const p = page({
      answers: {
        market_purchase_open: () => ({ open: true, asset: 'SW.M.FOREST', txid: TXID, confirmations: null, node: 'unknown' }),
        market_purchase_ack: () => Promise.reject(new Error('다른 결제가 확인을 기다리고 있어요. 화면을 새로 연 뒤 다시 확인해 주세요.')),
      },
    });
    await p.view.load();
    await flush();
    expect(p.q('.market-open-purchase').textContent).toContain('노드가 이 거래를 모르고 있어요. 나가지 않았을 수 있어요.');
    p.q('#market-open-ack').click();
    await flush();
    expect(p.q('.market-open-purchase').hidden).toBe(false);
    expect(p.q('.market-open-result').textContent).toBe('열지 못했어요(다른 결제가 확인을 기다리고 있어요. 화면을 새로 연 뒤 다시 확인해 주세요.) → 이 화면을 다시 열고 해 주세요.');
    expect(p.q('#market-open-ack').disabled).toBe(false);
  });

  it.each([
    ['silent', null, '노드가 지금 답하지 못해서 이 거래가 나갔는지 알 수 없어요.', '모르고'],
    ['conflicted', -1, '같은 돈을 쓴 다른 거래가 블록에 들어가서 이 거래는 지금 밀려나 있어요.', '알고 있어요'],
    ['unknown', null, '다음 결제가 이 거래와 같은 돈을 써서, 둘 중 하나만 나갈 수 있어요.', '알고 있어요'],
  ])('tells a node that is %s apart from one that does not know it', async (node, confirmations, said, notSaid) => {
    const p = page({
      answers: { market_purchase_open: () => ({ open: true, asset: 'SW.M.FOREST', txid: TXID, confirmations, node }) },
    });
    await p.view.load();
    await flush();
    const text = p.q('.market-open-purchase').textContent;
    expect(text).toContain(said);
    expect(text).not.toContain(notSaid);
  });

  it('shows nothing when no purchase is open', async () => {
    const p = page({ answers: { market_purchase_open: () => ({ open: false }) } });
    await p.view.load();
    await flush();
    expect(p.q('.market-open-purchase').hidden).toBe(true);
  });
});

describe('the purchase memo', () => {
  // An independent reading of the memo's bytes.
  function decode(script) {
    const bytes = Buffer.from(script.slice(4), 'hex');
    expect(parseInt(script.slice(2, 4), 16)).toBe(bytes.length);
    const len = bytes[8];
    const body = bytes.subarray(0, bytes.length - 4);
    expect(createHash('sha256').update(body).digest().subarray(0, 4)).toEqual(bytes.subarray(bytes.length - 4));
    return { magic: bytes.subarray(0, 4).toString(), v: bytes[4], game: bytes.readUInt16BE(5), one: bytes[7], item: bytes.subarray(9, 9 + len).toString(), owner: bytes.subarray(9 + len, 25 + len).toString('hex'), price: bytes.readUInt16BE(25 + len), nonce: bytes.readUInt32BE(27 + len) };
  }

  it('carries a bonded product under game 65534 with a 13-character item id', () => {
    const owner = ownerIdOf(memoryStorage(), () => new Uint8Array(16).fill(0xff));
    expect(owner).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    const item = bondedItemId('SW.M.FOREST');
    expect(item).toBe(`A${createHash('sha256').update('sw-open-item-v1:SW.M.FOREST').digest('hex').slice(0, 12)}`);
    const script = buildMemo({ gameIndex: 65534, itemId: item, ownerId: owner, nonce: 0xdeadbeef });
    expect(decode(script)).toEqual({ magic: 'SWDP', v: 3, game: 65534, one: 1, item, owner: owner.replaceAll('-', ''), price: 1, nonce: 0xdeadbeef });
    // 35 fixed bytes and the item id.
    expect(script.length).toBe(2 * (35 + 13) + 4);
  });

  it.each([
    ['a game index past 65535', { gameIndex: 65536 }],
    ['an item id with a blank', { itemId: 'A B' }],
    ['an item id of 17 characters', { itemId: 'A'.repeat(17) }],
    ['an owner id in capitals', { ownerId: 'FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF' }],
    ['an owner id of another version', { ownerId: 'ffffffff-ffff-1fff-bfff-ffffffffffff' }],
    ['a nonce past 32 bits', { nonce: 2 ** 32 }],
    ['price version 0', { priceVersion: 0 }],
  ])('fails "memo-invalid" for %s', (_, edit) => {
    expect(() => buildMemo({ gameIndex: 7, itemId: 'C1', ownerId: 'ffffffff-ffff-4fff-bfff-ffffffffffff', nonce: 1, ...edit })).toThrow('memo-invalid');
  });
});

describe('the local lists', () => {
  it('keep 500 purchase records and 500 hidden names, dropping the oldest', () => {
    const storage = memoryStorage();
    for (let i = 0; i < 501; i++) addRecord(storage, { asset: `A${i}` });
    const records = readRecords(storage);
    expect(records).toHaveLength(500);
    expect(records[0].asset).toBe('A500');
    expect(records.at(-1).asset).toBe('A1');
    for (let i = 0; i < 501; i++) hide(storage, `SW.M.N${i}`);
    const hidden = readHidden(storage);
    expect(hidden).toHaveLength(500);
    expect(hidden[0]).toBe('SW.M.N1');
  });

  it('treats an unreadable item as empty', () => {
    const storage = memoryStorage({ 'sw-market-purchases-v1': '{', 'sw-market-hidden-v1': '"x"' });
    expect(readRecords(storage)).toEqual([]);
    expect(readHidden(storage)).toEqual([]);
  });
});

describe('the report mail', () => {
  it('percent-encodes the subject and body', () => {
    const r = { asset: 'SW.M.FOREST', manifestCid: CID, manifest: m.manifest };
    const mail = reportMail('report@maker.example', r, '검증됨');
    const url = new URL(mail.url);
    expect(url.protocol).toBe('mailto:');
    expect(mail.url).not.toMatch(/[\s가-힣]/);
    expect(decodeURIComponent(url.searchParams.get('subject') ?? mail.url.split('subject=')[1].split('&')[0])).toBe('[열린 장터 신고] SW.M.FOREST');
    const body = decodeURIComponent(mail.url.split('body=')[1]);
    expect(body.split('\r\n')).toEqual([
      '상품 등록증 이름: SW.M.FOREST',
      `상품 정보 주소(CID): ${CID}`,
      `판매자 주소: ${m.manifest.creator.address}`,
      `받는 주소: ${SELLER}`,
      '표시: 검증됨',
      '',
      '신고 이유(적어 주세요):',
      '',
    ]);
  });
});
