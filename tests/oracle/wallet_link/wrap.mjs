// Gift wraps between the phone and the desk: NIP-59 three layers with NIP-44
// version 2, from nostr-tools. `pack` builds what an honest phone sends;
// `forge` builds the broken or hostile variants the desk must drop; `open`
// reads what the desk sent with every check a careful phone makes.

import * as nip44 from 'nostr-tools/nip44';
import * as nip59 from 'nostr-tools/nip59';
import { finalizeEvent, generateSecretKey, getEventHash, getPublicKey, verifyEvent } from 'nostr-tools/pure';
import { hexToBytes } from '@noble/hashes/utils.js';

import * as J from './json.mjs';
import * as L from './link.mjs';

const TWO_DAYS = 172800;

export function envelope(kind, part) {
  return J.compact(new Map([
    ['swwl1', kind],
    ['s', part],
  ]));
}

function conv(skHex, pubHex) {
  return nip44.v2.utils.getConversationKey(hexToBytes(skHex), pubHex);
}

function backdate(now) {
  return now - Math.floor(Math.random() * TWO_DAYS);
}

// A wrap as nostr-tools writes it, with the rumor content as given.
export function pack(skHex, to, content, { createdAt } = {}) {
  const rumor = nip59.createRumor(
    { kind: 14, content, tags: [['p', to]], ...(createdAt === undefined ? {} : { created_at: createdAt }) },
    hexToBytes(skHex),
  );
  const seal = nip59.createSeal(rumor, hexToBytes(skHex), to);
  return { wrap: nip59.createWrap(seal, to), rumor, seal };
}

// A hand-built wrap for the cases nostr-tools will not write. Every option
// names one thing done wrong; without any it equals an honest wrap.
//   rumorTo:       the rumor's "p" tag names this key instead of the recipient
//   sealFor:       the seal is encrypted to this key (so the recipient cannot read it)
//   wrapFor:       the wrap is encrypted to this key but still tagged for the recipient
//   sealSigner:    the seal is signed by this secret (another sender than the rumor's)
//   rumorPubkey:   the rumor claims this author
//   rumorId:       the rumor carries this id
//   rumorKind:     another kind than 14
//   sealKind, wrapKind
//   badSealSig:    the seal's signature is flipped
export function forge(skHex, to, content, o = {}) {
  const now = Math.floor(Date.now() / 1000);
  const sender = L.xonly(skHex);
  const rumor = {
    pubkey: o.rumorPubkey ?? sender,
    created_at: o.createdAt ?? now,
    kind: o.rumorKind ?? 14,
    tags: [['p', o.rumorTo ?? to]],
    content,
  };
  rumor.id = o.rumorId ?? getEventHash(rumor);
  const sealSk = o.sealSigner ?? skHex;
  const seal = finalizeEvent(
    {
      kind: o.sealKind ?? 13,
      tags: [],
      created_at: backdate(rumor.created_at),
      content: nip44.v2.encrypt(JSON.stringify(rumor), conv(sealSk, o.sealFor ?? to)),
    },
    hexToBytes(sealSk),
  );
  if (o.badSealSig) seal.sig = (seal.sig[0] === '0' ? '1' : '0') + seal.sig.slice(1);
  const once = generateSecretKey();
  const wrap = finalizeEvent(
    {
      kind: o.wrapKind ?? 1059,
      tags: [['p', to]],
      created_at: backdate(rumor.created_at),
      content: nip44.v2.encrypt(JSON.stringify(seal), nip44.v2.utils.getConversationKey(once, o.wrapFor ?? to)),
    },
    once,
  );
  return { wrap, rumor, seal };
}

// The same wrap id with a signature that no longer verifies: a relay (or
// someone in front of it) hands this out before the real one.
export function badSigCopy(wrap) {
  const last = wrap.sig[wrap.sig.length - 1];
  return { ...wrap, sig: wrap.sig.slice(0, -1) + (last === '0' ? '1' : '0') };
}

// Opens a desk message: {sender, kind, part, body, created, problems}, where
// problems lists every rule the desk broke (empty when all is well), or null
// when it is not for us at all (cannot be decrypted).
export function open(wrap, skHex, deskKey) {
  const problems = [];
  const me = L.xonly(skHex);
  if (wrap.kind !== 1059) problems.push('wrap kind');
  if (!verifyEvent({ ...wrap })) problems.push('wrap signature');
  const p = (wrap.tags || []).find((t) => Array.isArray(t) && t[0] === 'p');
  if (!p || p[1] !== me) problems.push('wrap not tagged for the phone');
  let seal;
  let rumor;
  try {
    seal = JSON.parse(nip44.v2.decrypt(wrap.content, conv(skHex, wrap.pubkey)));
    rumor = JSON.parse(nip44.v2.decrypt(seal.content, conv(skHex, seal.pubkey)));
  } catch {
    return null;
  }
  if (seal.kind !== 13) problems.push('seal kind');
  if (!verifyEvent({ ...seal })) problems.push('seal signature');
  if (!Array.isArray(seal.tags) || seal.tags.length !== 0) problems.push('seal tags');
  if (seal.pubkey !== deskKey) problems.push('seal not from the desk');
  if (rumor.kind !== 14) problems.push('rumor kind');
  if (rumor.pubkey !== seal.pubkey) problems.push('rumor author');
  if (rumor.sig !== undefined) problems.push('rumor is signed');
  if (getEventHash(rumor) !== rumor.id) problems.push('rumor id');
  const rp = (rumor.tags || []).find((t) => Array.isArray(t) && t[0] === 'p');
  if (!rp || rp[1] !== me) problems.push('rumor not for the phone');
  for (const [name, at] of [
    ['seal', seal.created_at],
    ['wrap', wrap.created_at],
  ]) {
    if (!(at <= rumor.created_at && at >= rumor.created_at - (TWO_DAYS - 1))) problems.push(`${name} time`);
  }
  let env;
  try {
    env = J.read(rumor.content);
  } catch {
    problems.push('envelope JSON');
    return { sender: seal.pubkey, kind: null, part: null, body: null, created: rumor.created_at, problems };
  }
  if (!(env instanceof Map) || [...env.keys()].join(',') !== 'swwl1,s') problems.push('envelope members');
  if (rumor.content !== J.compact(env)) problems.push('envelope not compact');
  const kind = J.get(env, 'swwl1');
  const part = J.get(env, 's');
  if (!(part instanceof Map) || [...part.keys()].join(',') !== 'body,sig') problems.push('signed part members');
  else if (!L.verifyBody(kind, part, deskKey)) problems.push('body signature');
  return { sender: seal.pubkey, kind, part, body: J.get(part, 'body') ?? null, created: rumor.created_at, problems };
}
