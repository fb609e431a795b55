// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { MAX_FINGERPRINT_BYTES, base58, fileFingerprint } from '../src/shared/fingerprint.js';

const blob = (text) => new Blob([text]);

describe('the page fingerprint of a chosen file', () => {
  it('gives the documented fingerprints of an empty file and of abc', async () => {
    expect(await fileFingerprint(blob(''))).toBe('QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n');
    expect(await fileFingerprint(blob('abc'))).toBe('QmatYkNGZnELf8cAGdyJpUca2PyY4szai3RHyyWofNY1pY');
  });

  it('refuses a file over 512 MiB before reading it, and takes one of exactly 512 MiB', async () => {
    let read = false;
    const sized = (size) => ({ size, arrayBuffer: async () => { read = true; return new ArrayBuffer(0); } });
    await expect(fileFingerprint(sized(MAX_FINGERPRINT_BYTES + 1))).rejects.toThrow('512MB 이하 파일만 붙일 수 있어요.');
    expect(read).toBe(false);
    await expect(fileFingerprint(sized(MAX_FINGERPRINT_BYTES))).resolves.toMatch(/^Qm/);
    expect(read).toBe(true);
  });

  it('refuses a digest that is not 32 bytes', async () => {
    const short = async () => new Uint8Array(31).buffer;
    await expect(fileFingerprint(blob('abc'), { digest: short })).rejects.toThrow('파일 지문을 만들지 못했습니다.');
  });

  it('writes a leading "1" for each leading zero byte in base58', () => {
    expect(base58(new Uint8Array([0, 0, 1]))).toBe('112');
    expect(base58(new Uint8Array([]))).toBe('');
    expect(base58(new Uint8Array([0x00, 0x3a]))).toBe('121');
  });
});
