// Paying for a market product: the purchase memo, the buyer's owner id, the
// adapter over the native prepare/send/cancel commands, the check of a
// prepared transaction against what the page showed, the fee of a product at
// the next block, and the local purchase records.
import { feeAt, feeLines, feePolicyOk, heightDate, estimatedHeight, percentText, rvnText, sha256Hex, split } from './market-fees.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { hex } from '@scure/base';

export const OWNER_KEY = 'sw-market-owner-v1';
export const RECORDS_KEY = 'sw-market-purchases-v1';
export const HIDDEN_KEY = 'sw-market-hidden-v1';
export const KEEP = 500;

const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

export function bondedItemId(asset) {
  return `A${sha256Hex(`sw-open-item-v1:${asset}`).slice(0, 12)}`;
}

// The nulldata script that marks the purchase on the chain; throws
// "memo-invalid" for any field out of shape.
export function buildMemo({ gameIndex, itemId, ownerId, priceVersion = 1, nonce }) {
  const ok =
    Number.isInteger(gameIndex) &&
    gameIndex >= 0 &&
    gameIndex <= 65535 &&
    typeof itemId === 'string' &&
    /^[A-Za-z0-9_-]{1,16}$/.test(itemId) &&
    typeof ownerId === 'string' &&
    UUID4.test(ownerId) &&
    Number.isInteger(priceVersion) &&
    priceVersion >= 1 &&
    priceVersion <= 65535 &&
    Number.isInteger(nonce) &&
    nonce >= 0 &&
    nonce <= 0xffffffff;
  if (!ok) throw new Error('memo-invalid');
  const bytes = [
    ...[...'SWDP'].map((c) => c.charCodeAt(0)),
    3,
    gameIndex >> 8,
    gameIndex & 0xff,
    1,
    itemId.length,
    ...[...itemId].map((c) => c.charCodeAt(0)),
    ...hex.decode(ownerId.replaceAll('-', '')),
    priceVersion >> 8,
    priceVersion & 0xff,
    (nonce >>> 24) & 0xff,
    (nonce >>> 16) & 0xff,
    (nonce >>> 8) & 0xff,
    nonce & 0xff,
  ];
  const check = sha256(Uint8Array.from(bytes)).subarray(0, 4);
  const data = Uint8Array.from([...bytes, ...check]);
  return `6a${data.length.toString(16).padStart(2, '0')}${hex.encode(data)}`;
}

// The shape the native side checks as well: "6a", one direct push, its bytes.
export function memoShapeOk(script) {
  if (typeof script !== 'string' || script.length < 8 || script.length > 154 || !/^6a[0-9a-f]+$/.test(script)) return false;
  return script.length === parseInt(script.slice(2, 4), 16) * 2 + 4;
}

function readJson(storage, key, fallback) {
  try {
    const raw = storage?.getItem(key);
    return raw ? JSON.parse(raw) : fallback;
  } catch {
    return fallback;
  }
}

function writeJson(storage, key, value) {
  try {
    storage?.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}

export function ownerIdOf(storage, random = (n) => crypto.getRandomValues(new Uint8Array(n))) {
  const kept = readJson(storage, OWNER_KEY, null);
  if (typeof kept === 'string' && UUID4.test(kept)) return kept;
  const b = random(16);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = hex.encode(b);
  const id = `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  writeJson(storage, OWNER_KEY, id);
  return id;
}

export const randomNonce = () => crypto.getRandomValues(new Uint32Array(1))[0];

export function readRecords(storage) {
  const list = readJson(storage, RECORDS_KEY, []);
  return Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
}

export function addRecord(storage, record) {
  const list = [record, ...readRecords(storage)].slice(0, KEEP);
  writeJson(storage, RECORDS_KEY, list);
  return list;
}

export function readHidden(storage) {
  const list = readJson(storage, HIDDEN_KEY, []);
  return Array.isArray(list) ? list.filter((n) => typeof n === 'string') : [];
}

export function hide(storage, asset) {
  const list = [...readHidden(storage).filter((n) => n !== asset), asset].slice(-KEEP);
  writeJson(storage, HIDDEN_KEY, list);
  return list;
}

const LOCKED_HINTS = ['잠겨 있습니다', '지갑 비밀번호', '암호가 필요'];
export const errText = (e) => String(e?.message ?? e ?? '');

// The native purchase commands as the page uses them.
export function purchaseAdapter({ call, askPassword, feeAddress, storage, nonce = randomNonce }) {
  return {
    async prepare(plan) {
      const ownerId = ownerIdOf(storage);
      const memoScript = buildMemo({
        gameIndex: plan.tier === 'verified' ? plan.gameIndex : 65534,
        itemId: plan.tier === 'verified' ? 'C1' : bondedItemId(plan.asset),
        ownerId,
        nonce: nonce(),
      });
      const a = await call('market_purchase_prepare', {
        asset: plan.asset,
        sellerAddress: plan.sellerAddress,
        sellerAtoms: plan.sellerAtoms,
        feeAddress: plan.feeAtoms === '0' ? null : feeAddress,
        feeAtoms: plan.feeAtoms,
        memoScript,
      });
      return {
        id: a?.id,
        asset: a?.asset,
        outputs: Array.isArray(a?.outputs) ? a.outputs : [],
        chain: a?.chain ?? '',
        networkFeeAtoms: a?.network_fee_atoms,
        totalAtoms: a?.total_atoms,
        sellerAtoms: a?.seller_atoms,
        feeAtoms: a?.fee_atoms,
        memoScript,
        ownerId,
      };
    },
    async send(prepared) {
      try {
        return await call('market_purchase_send', { id: prepared.id });
      } catch (e) {
        const text = errText(e);
        if (!LOCKED_HINTS.some((hint) => text.includes(hint))) throw e;
        const passphrase = await askPassword({ title: '지갑 비밀번호', note: '이 결제를 서명한 뒤 지갑을 바로 잠가요.' });
        if (!passphrase) throw new Error('지갑 비밀번호가 필요해요. 돈은 나가지 않았어요.');
        return call('market_purchase_send', { id: prepared.id, passphrase });
      }
    },
    async cancel() {
      await call('market_purchase_cancel').catch(() => {});
    },
  };
}

// Null when the prepared transaction pays exactly what the page showed,
// else the sentence of the first difference.
export function checkPrepared(prepared, plan, { feeAddress, bps, priceAtoms }) {
  if (prepared?.asset !== plan.asset) return '준비된 거래의 상품이 달라요.';
  const s = split(priceAtoms, bps);
  if (s.error || !plan.sellerAddress || !feeAddress || plan.sellerAddress === feeAddress || !memoShapeOk(prepared.memoScript)) return '준비된 거래를 수수료 규칙과 맞춰 볼 수 없어요.';
  if (s.sellerAtoms !== plan.sellerAtoms || s.feeAtoms !== plan.feeAtoms) return '화면에 보인 금액이 수수료 규칙과 달라요.';
  const outs = Array.isArray(prepared.outputs) ? prepared.outputs : [];
  const sellers = outs.filter((o) => o?.role === 'seller');
  if (sellers.length !== 1 || sellers[0].address !== plan.sellerAddress || sellers[0].atoms !== plan.sellerAtoms || prepared.sellerAtoms !== plan.sellerAtoms)
    return '준비된 거래의 판매자 몫이 화면과 달라요.';
  const fees = outs.filter((o) => o?.role === 'fee');
  const feeOk = plan.feeAtoms === '0' ? fees.length === 0 && prepared.feeAtoms === '0' : fees.length === 1 && fees[0].address === feeAddress && fees[0].atoms === plan.feeAtoms && prepared.feeAtoms === plan.feeAtoms;
  if (!feeOk) return '준비된 거래의 수수료가 화면과 달라요.';
  if (outs.filter((o) => o?.role === 'memo').length !== 1) return '준비된 거래에 기록(메모)이 없어요.';
  return null;
}

// The fee of a product for a sale in the next block, and the sentence that
// shows it. { ok, bps, estimated, text, lines } or { ok: false, text }.
export function productFee(record, schedule, height, nowMs) {
  const m = record.manifest;
  if (!schedule) return { ok: false, text: '수수료 일정을 아직 받지 못했어요 → 서명된 수수료 일정을 받기 전에는 살 수 없어요.' };
  if (!m.price) return { ok: false, free: true, text: '무료 상품이에요.' };
  const ceiling = record.status === 'verified' ? record.entry.feeBps : null;
  const policy = feePolicyOk(m.fee, ceiling);
  if (!policy.ok || policy.scheduleId !== schedule.scheduleId) return { ok: false, text: '이 상품의 수수료 칸이 세이블윅 수수료 일정과 맞지 않아요 → 살 수 없어요.' };
  const estimated = !Number.isInteger(height);
  const next = (estimated ? estimatedHeight(schedule, nowMs) : height) + 1;
  const fee = feeAt(schedule, m.type, m.creator, next, m.price.atoms, ceiling);
  if (fee.error === 'before-launch')
    return { ok: false, text: `장터 시작 전이에요 → ${heightDate(schedule, schedule.launch.height)} 무렵(블록 ${schedule.launch.height})부터 살 수 있어요.` };
  if (fee.error === 'cap-range') return { ok: false, text: '가격이 너무 커서 수수료 상한(500 RVN) 안에서 나눌 수 없어요 → 살 수 없어요.' };
  const lines = fee.error ? null : feeLines(m, fee.bps);
  if (fee.error || !lines || lines.error) return { ok: false, text: '수수료를 계산하지 못했어요 → 살 수 없어요.' };
  const guess = estimated ? '(예상)' : '';
  let text = `지금 수수료 ${percentText(fee.bps)}%${guess}`;
  if (fee.nextChange) text += ` → ${heightDate(schedule, fee.nextChange.height)} 무렵${guess}(블록 ${fee.nextChange.height})부터 ${percentText(fee.nextChange.bps)}%`;
  text += '. 기간은 체인 블록 높이로 정해요.';
  return { ok: true, bps: fee.bps, estimated, text, lines };
}

export function planOf(record, lines) {
  const plan = {
    asset: record.asset,
    sellerAddress: record.manifest.creator.receivingAddress,
    priceAtoms: lines.priceAtoms,
    sellerAtoms: lines.sellerAtoms,
    feeAtoms: lines.feeAtoms,
    feeBps: lines.feeBps,
    tier: record.status,
  };
  if (record.status === 'verified') plan.gameIndex = record.entry.gameIndex;
  return plan;
}

export function recordOf({ record, plan, prepared, txid, at }) {
  return {
    asset: record.asset,
    title: record.manifest.title,
    txid,
    sellerRvn: rvnText(prepared.sellerAtoms),
    feeRvn: rvnText(prepared.feeAtoms),
    at,
    manifestCid: record.manifestCid,
    sellerAddress: record.manifest.creator.receivingAddress,
    feeBps: plan.feeBps,
    tier: record.status,
    assetReceived: false,
    networkFeeRvn: rvnText(prepared.networkFeeAtoms),
    memoScript: prepared.memoScript,
    ownerId: prepared.ownerId,
    chain: prepared.chain,
  };
}

// The mail draft of a report; the body is percent-encoded line by line.
export function reportMail(to, record, badge) {
  const m = record.manifest;
  const body = [
    `상품 등록증 이름: ${record.asset}`,
    `상품 정보 주소(CID): ${record.manifestCid}`,
    `판매자 주소: ${m.creator.address}`,
    `받는 주소: ${m.creator.receivingAddress}`,
    `표시: ${badge}`,
    '',
    '신고 이유(적어 주세요):',
    '',
  ].join('\n');
  const subject = `[열린 장터 신고] ${record.asset}`;
  return { to, subject, body, url: `mailto:${to}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body.replaceAll('\n', '\r\n'))}` };
}
