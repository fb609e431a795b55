// The file fingerprint of a file chosen with the page's file chooser: the
// same text the program makes for a dropped file, 0x12 0x20 and the SHA-256
// of the whole content, in base58. It has the shape of a version-0 IPFS
// address but names no content there.

export const MAX_FINGERPRINT_BYTES = 512 * 1024 * 1024;
export const TOO_BIG = '512MB 이하 파일만 붙일 수 있어요.';
export const NO_FINGERPRINT = '파일 지문을 만들지 못했습니다.';

const ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

export function base58(bytes) {
  const digits = [];
  for (const byte of bytes) {
    let carry = byte;
    for (let i = 0; i < digits.length; i += 1) {
      carry += digits[i] * 256;
      digits[i] = carry % 58;
      carry = Math.floor(carry / 58);
    }
    while (carry > 0) {
      digits.push(carry % 58);
      carry = Math.floor(carry / 58);
    }
  }
  let out = '';
  for (const byte of bytes) {
    if (byte !== 0) break;
    out += '1';
  }
  for (let i = digits.length - 1; i >= 0; i -= 1) out += ALPHABET[digits[i]];
  return out;
}

const sha256 = async (buffer) => globalThis.crypto.subtle.digest('SHA-256', buffer);

// The fingerprint of a File or Blob; throws an Error carrying the owner's
// sentence for a file over 512 MiB or a digest that is not 32 bytes.
// `digest` stands in for the platform's SHA-256 in tests.
export async function fileFingerprint(file, { digest = sha256 } = {}) {
  if (file.size > MAX_FINGERPRINT_BYTES) throw new Error(TOO_BIG);
  const hash = new Uint8Array(await digest(await file.arrayBuffer()));
  if (hash.length !== 32) throw new Error(NO_FINGERPRINT);
  const multihash = new Uint8Array(34);
  multihash[0] = 0x12;
  multihash[1] = 0x20;
  multihash.set(hash, 2);
  return base58(multihash);
}
