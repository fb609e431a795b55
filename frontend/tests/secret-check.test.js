// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { looksSecret } from '../src/shared/secret-check.js';

const TWELVE = 'abandon ability able about above absent absorb abstract absurd abuse access accident';

describe('looksSecret', () => {
  it.each([
    ['an Anthropic key', '이거 써 줘 sk-ant-api03-abcdefghijklmnop'],
    ['an OpenAI key', 'sk-proj-AbCdEfGhIjKl12'],
    ['a Google key', 'AIzaSyA1234567890abcdef'],
    ['an xAI key', 'xai-0123456789abcd'],
    ['a Groq key', 'gsk_0123456789abcdef'],
    ['an English token label', 'token: abc'],
    ['an API key label with =', 'API_KEY=whatever'],
    ['a private key label', 'private key : 5Kb8'],
    ['a seed label', 'Seed phrase: zoo'],
    ['recovery words', 'recovery words = apple'],
    ['a Korean seed label', '시드: 사과 바나나'],
    ['a Korean recovery label', '복구 단어 = 하나 둘'],
    ['a Korean private key label', '개인키：L1aW4aubDFB7yfras2S1mN3bqg9nwySY8nkoLmJebSLD5BWv3ENZ'],
    ['a Japanese label', '秘密鍵: abc'],
    ['a Chinese label', '助记词=abc'],
    ['a compressed WIF', 'L1aW4aubDFB7yfras2S1mN3bqg9nwySY8nkoLmJebSLD5BWv3ENZ'],
    ['an uncompressed WIF', '5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ'],
    ['twelve lower-case words', TWELVE],
    ['24 words', `${TWELVE} ${TWELVE}`],
  ])('holds back %s', (_, text) => {
    expect(looksSecret(text)).toBe(true);
  });

  it.each([
    ['a plain question', '오늘 매출 얼마야?'],
    ['the word token without a value', '토큰이 뭐예요?'],
    ['a label with nothing after the sign', 'seed:'],
    ['a Ravencoin address', 'RHk3qLw9PzX8n2TfV6yJcM5bA7dGeU4sKr 로 보내도 돼?'],
    ['a short key-like text', 'sk-12345'],
    ['a prefix inside a word', 'task-abcdefghijklmnop'],
    ['eleven words', TWELVE.split(' ').slice(0, 11).join(' ')],
    ['25 words', `${TWELVE} ${TWELVE} one`],
    ['twelve words with a digit', TWELVE.replace('able', 'able2')],
    ['twelve words with punctuation', `${TWELVE}.`],
    ['only spaces', '   '],
  ])('lets %s through', (_, text) => {
    expect(looksSecret(text)).toBe(false);
  });
});
