// A page in a test has its browser's Web Crypto: the wallet seals and opens
// its words with crypto.subtle. jsdom's own crypto only draws random numbers,
// so a page context gets Node's, the one a page had before the contexts.
import { webcrypto } from 'node:crypto';

if (!globalThis.crypto?.subtle) {
  Object.defineProperty(globalThis, 'crypto', { value: webcrypto, configurable: true, enumerable: true, writable: true });
}
