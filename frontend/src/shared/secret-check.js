// Texts that must never be handed to Zibo: a pasted AI key, a labelled token,
// key or recovery phrase, a wallet private key, or what looks like a bare
// list of recovery words. The companion page and the chat page both ask
// this before a question goes anywhere, so a slip of the clipboard stays on
// this computer.

// The published key prefixes of the AI companies (Anthropic's, Google's,
// xAI's, Groq's, OpenAI's), each followed by at least 12 key characters.
const PROVIDER_KEY = /(?<![A-Za-z0-9_-])(?:sk-ant-|sk-|AIza|xai-|gsk_)[A-Za-z0-9_-]{12,}/;

// A label followed by ":" or "=" (full-width forms too) and a value. The
// labels name a token, an API key, a private key, a seed or recovery words
// in English, Korean, Japanese and Chinese.
const LABELS = [
  /token|access[ _-]?token|api[ _-]?key|apikey|private[ _-]?key|priv[ _-]?key|secret[ _-]?key/,
  /seed|seed[ _-]?phrase|seed[ _-]?words?|recovery[ _-]?(?:words?|phrase)|mnemonic/,
  /토큰|API ?키|에이피아이 ?키|개인 ?키|비밀 ?키|시드|시드 ?(?:구문|단어|문구)|복구 ?(?:단어|구문|문구)|니모닉/,
  /トークン|API ?キー|秘密鍵|シード|シードフレーズ|(?:リカバリー|復元)(?:フレーズ|ワード)/,
  /令牌|API ?密钥|私钥|种子|助记词|恢复(?:词|短语)/,
];
const LABELLED = new RegExp(`(?:${LABELS.map((re) => re.source).join('|')})\\s*[:=：＝]\\s*\\S`, 'iu');

// Wallet import format: Base58, 51 characters after "5" or "9" (uncompressed,
// main and test chains) or 52 after "K", "L" or "c" (compressed).
const WIF = /(?<![1-9A-HJ-NP-Za-km-z])(?:[59][1-9A-HJ-NP-Za-km-z]{50}|[KLc][1-9A-HJ-NP-Za-km-z]{51})(?![1-9A-HJ-NP-Za-km-z])/;

const LETTERS_ONLY = /^\p{L}+$/u;

// True when the text looks like 12 to 24 recovery words: nothing but words
// made of letters.
function recoveryWords(text) {
  const words = text.trim().split(/\s+/u).filter(Boolean);
  return words.length >= 12 && words.length <= 24 && words.every((w) => LETTERS_ONLY.test(w));
}

export function looksSecret(text) {
  if (typeof text !== 'string' || !text.trim()) return false;
  return PROVIDER_KEY.test(text) || LABELLED.test(text) || WIF.test(text) || recoveryWords(text);
}
