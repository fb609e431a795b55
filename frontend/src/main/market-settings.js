// What the build fixes for the market page: the trusted keys of the signed
// lists, the lists address, the market's fee address (the developer-fee
// address), the report mail address and the maker's own domain. A build
// without list keys verifies nothing and can pay for nothing.
import { createLists, httpSource } from './market-lists.js';

const EMPTY = { keys: { list: [], creator: [], fee: [] }, listsUrl: '', feeAddress: '', reportMail: '', makerDomain: '' };

export function marketSettings(built = typeof __MARKET_SETTINGS__ === 'object' ? __MARKET_SETTINGS__ : EMPTY) {
  const keys = built?.keys ?? {};
  const list = (v) => (Array.isArray(v) ? v.filter((k) => k && typeof k.keyId === 'string' && typeof k.publicKey === 'string') : []);
  return {
    keys: { list: list(keys.list), creator: list(keys.creator), fee: list(keys.fee) },
    listsUrl: String(built?.listsUrl ?? ''),
    feeAddress: String(built?.feeAddress ?? ''),
    reportMail: String(built?.reportMail ?? ''),
    makerDomain: String(built?.makerDomain ?? ''),
  };
}

// The lists module for these settings; a refused address leaves no source.
export function marketLists(settings, call, storage = globalThis.localStorage) {
  const sources = [];
  if (settings.listsUrl && settings.keys.list.length) {
    try {
      sources.push(httpSource(settings.listsUrl, call));
    } catch {
      // Not https (nor a loopback http address): never fetched.
    }
  }
  return createLists({ keys: settings.keys, sources, storage, feeAddress: settings.feeAddress });
}
