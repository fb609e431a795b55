// Korean particles after a name: 을/를, 이/가, 은/는, 과/와, (이)라고 and
// (으)로 follow the sound the name ends in, so "세이블윅을" but "메뉴를". A
// Hangul syllable says it by its final consonant; digits are read as Korean
// numbers; Latin letters by how the name is said in Korean ("Sablewick" ends
// in 윅, "Cafe" in 페, "Line" in 인). A name that ends in anything else gets
// both forms, as "을(를)", which is never wrong.

const PAIRS = [
  ['을', '를'],
  ['이', '가'],
  ['은', '는'],
  ['과', '와'],
  ['이라고', '라고'],
  ['으로', '로'],
];
const BOTH = { 을: '을(를)', 이: '이(가)', 은: '은(는)', 과: '과(와)', 이라고: '(이)라고', 으로: '(으)로' };

// Every form this module can give: pieces of Korean words, never a text of their own.
export const PARTICLE_FORMS = [...PAIRS.flat(), ...Object.values(BOTH)];

// Closing marks and end punctuation after a name: 「메뉴」 ends in 뉴, "BREAD!" in 드.
const CLOSING = /[\s)\]}」』"'”’〉》>.…!?]+$/u;

// 0 영 / 십 / 백 / 천 / 만 all end in a consonant; 1 일, 7 칠, 8 팔 in ㄹ.
const DIGIT = { 0: 'yes', 1: 'rieul', 2: 'no', 3: 'yes', 4: 'no', 5: 'no', 6: 'yes', 7: 'rieul', 8: 'rieul', 9: 'no' };

// What the name ends in: 'no' final consonant, 'yes', 'rieul' (ㄹ, which
// takes 로 like a vowel), or null when it cannot be told.
export function finalSound(word) {
  const text = String(word ?? '').replace(CLOSING, '');
  const last = Array.from(text).at(-1);
  if (!last) return null;
  const code = last.codePointAt(0);
  if (code >= 0xac00 && code <= 0xd7a3) {
    const final = (code - 0xac00) % 28;
    return final === 0 ? 'no' : final === 8 ? 'rieul' : 'yes';
  }
  if (code >= 0x3131 && code <= 0x314e) return last === 'ㄹ' ? 'rieul' : 'yes';
  if (code >= 0x314f && code <= 0x3163) return 'no';
  if (/[0-9]/.test(last)) return DIGIT[last];
  if (/[a-z]/i.test(last)) return latinSound(text.toLowerCase());
  return null;
}

function latinSound(text) {
  const end = text.match(/[a-z]+$/)[0];
  if (end.endsWith('ng')) return 'yes';
  const last = end.at(-1);
  if (last === 'e') {
    // A silent e after a consonant: "line" 라인, "time" 타임, "google" 구글.
    const before = end.at(-2);
    if (before === 'l') return 'rieul';
    return before === 'm' || before === 'n' ? 'yes' : 'no';
  }
  if (last === 'l') return 'rieul';
  return 'bckmnpt'.includes(last) ? 'yes' : 'no';
}

// The particle after `word`, named by either of its forms ('을' or '를',
// '(이)라고', '(으)로', ...).
export function particle(word, kind) {
  const name = String(kind).replace(/[()]/g, '');
  const pair = PAIRS.find(([a, b]) => a === name || b === name);
  if (!pair) throw new Error(`unknown particle ${kind}`);
  const sound = finalSound(word);
  if (sound === null) return BOTH[pair[0]];
  if (pair[0] === '으로') return sound === 'yes' ? '으로' : '로';
  return sound === 'no' ? pair[1] : pair[0];
}

// The name with its particle: withParticle('세이블윅', '를') is "세이블윅을".
export function withParticle(word, kind) {
  return `${word}${particle(word, kind)}`;
}

// The program's name as the owner reads it in Korean sentences.
export const APP_NAME = '세이블윅';
