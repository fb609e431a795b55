// The companion answers from the assistant's built-in guides, on the page
// and without any AI request. guides.json is the guide part of the
// program's capabilities catalogue; a test keeps the two the same.
import catalogue from './guides.json';

export const GUIDES = catalogue.guides;
export const NOTE = '지보 안내 · AI 아님';
export const UNSUPPORTED = '이건 아직 못 해요. 대신 아래에서 할 수 있는 일을 골라 주세요.';
export const WHICH = '혹시 이거요? 아래 두 가지 중 골라 주세요.';

const patterns = new Map(
  GUIDES.map((g) => {
    try {
      return [g.id, new RegExp(g.words, 'i')];
    } catch {
      return [g.id, null];
    }
  }),
);

// A catalogue text in the companion's language (Korean is the source).
export function guideText(text, locale) {
  const i = { en: 0, ja: 1, zh: 2 }[locale];
  if (locale === 'ko') return text;
  const row = catalogue.copy[text];
  return Array.isArray(row) ? row[i ?? 0] ?? text : text;
}

// The guides whose words the question matches, the longest match first.
// The patterns are written against text without spaces ("얼마벌"), so both
// the text as typed and its spaceless form are tried.
export function matches(question) {
  const typed = String(question ?? '').toLowerCase();
  const tight = typed.replace(/\s+/gu, '');
  const found = [];
  for (const g of GUIDES) {
    const re = patterns.get(g.id);
    if (!re) continue;
    const m = re.exec(typed) ?? re.exec(tight);
    if (m) found.push({ guide: g, length: m[0].length });
  }
  return found.sort((a, b) => b.length - a.length).map((f) => f.guide);
}

export const guideById = (id) => GUIDES.find((g) => g.id === id) ?? null;
export const starters = () => GUIDES.filter((g) => g.starter);

// What the page shows for a question: one guide, two to choose from, or
// the starters with the note that Zibo cannot do that yet.
export function answerFor(question) {
  const text = String(question ?? '').trim();
  const exact = GUIDES.find((g) => g.say === text);
  if (exact) return { kind: 'guide', guide: exact };
  const found = matches(text);
  if (found.length === 1) return { kind: 'guide', guide: found[0] };
  if (found.length > 1) {
    const [a, b] = found;
    const lengthOf = (g) => (patterns.get(g.id).exec(text.toLowerCase()) ?? patterns.get(g.id).exec(text.toLowerCase().replace(/\s+/gu, '')))[0].length;
    if (lengthOf(a) > lengthOf(b)) return { kind: 'guide', guide: a };
    return { kind: 'choose', options: [a, b] };
  }
  return { kind: 'none', options: starters() };
}
