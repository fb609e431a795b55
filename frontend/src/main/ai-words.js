// What the AI pages say about providers, keys and connection checks. The
// program answers key-store failures as "key-store:" and a small JSON object
// and connection checks as {kind, status}; these helpers turn both into the
// owner's sentences, and clean a pasted key the way the program does before
// it is ever sent.

// Every provider, in the order the program lists them.
export const PROVIDERS = ['anthropic', 'openai', 'google', 'groq', 'xai', 'meta', 'custom'];
// The six with a company of their own behind them.
export const BUILT_IN = PROVIDERS.slice(0, 6);

const NAMES = {
  anthropic: 'Anthropic (Claude)',
  openai: 'OpenAI',
  google: 'Google (Gemini)',
  groq: 'Groq',
  xai: 'xAI (Grok)',
  meta: 'Meta AI',
};

// The owner's own endpoint goes by the label it was saved with.
export function providerName(id, customLabel = '') {
  if (id === 'custom') return customLabel || '내 AI 서버';
  return NAMES[id] ?? String(id ?? '');
}

// ---------------------------------------------------------------------------
// Pasted keys

const QUOTES = /^['"\u2018\u2019\u201c\u201d]+|['"\u2018\u2019\u201c\u201d]+$/g;

// Strips what a copy from a header, a quote or a configuration line brings
// along, so the program sees the bare key.
export function normalizeKey(text) {
  let key = String(text ?? '').replace(/[\r\n]/g, '');
  for (;;) {
    const before = key;
    key = key.trim().replace(QUOTES, '').trim();
    if (/^bearer[ \t\n\f\r]/i.test(key)) key = key.slice(6).trim();
    else if (/^key=/i.test(key)) key = key.slice(4).trim();
    if (key === before) return key;
  }
}

// The published key prefixes; the first that matches names the company.
// Anthropic's begins with OpenAI's, so it is tested first.
const PREFIXES = [
  ['sk-ant-', 'anthropic'],
  ['AIza', 'google'],
  ['xai-', 'xai'],
  ['gsk_', 'groq'],
  ['sk-', 'openai'],
];

export function keyOwner(key) {
  return PREFIXES.find(([prefix]) => key.startsWith(prefix))?.[1] ?? null;
}

// True when the key visibly belongs to another company; the owner's own
// endpoint takes any key.
export function keyMismatch(provider, key) {
  if (provider === 'custom') return false;
  const owner = keyOwner(key);
  return owner !== null && owner !== provider;
}

export const EMPTY_KEY = '칸이 비어 있어요. 키를 붙여넣고 다시 눌러 주세요.';
export const WRONG_KEY = '키 형식이 고른 회사와 맞지 않아요. 키를 발급한 회사를 다시 골라 주세요.';

// The cleaned key, or the sentence that stops it before the program sees it.
export function checkPastedKey(provider, text) {
  const key = normalizeKey(text);
  if (!key) return { error: EMPTY_KEY };
  if (/\s/.test(key) || keyMismatch(provider, key)) return { error: WRONG_KEY };
  return { key };
}

// ---------------------------------------------------------------------------
// Key-store failures

const STAGES = {
  open: '저장소 열기',
  get: '키 읽기',
  set: '키 저장',
  delete: '키 삭제',
  'recovery-delete': '복구 삭제',
  'retry-set': '다시 저장',
  'generation-set': '새 계정 저장',
  'generation-metadata': '세대 정보 저장',
  'generation-limit': '세대 한도',
};

const KINDS = {
  'access-denied': '접근 거부 또는 ACL 불일치',
  cancelled: '사용자 취소',
  locked: '키체인 잠김 또는 상호작용 불가',
  'keychain-locked': '키체인 잠김 또는 상호작용 불가',
  corrupt: '저장된 키를 읽을 수 없어요 — 다시 넣어 주세요',
  'file-permission': '설정 폴더의 파일 권한과 여유 공간을 확인해 주세요.',
  duplicate: '중복 항목',
  'no-entry': '항목 없음',
  unavailable: '저장소 사용 불가',
  other: '기타 저장소 오류',
};

const KEY_STORE = 'key-store:';
const KEY_STORE_MAX = 2048;

// The parsed failure of a "key-store:" text, or null when the text is not
// one the page knows (too long, not JSON, an unknown stage or kind).
export function parseKeyStore(text) {
  if (typeof text !== 'string' || !text.startsWith(KEY_STORE) || text.length > KEY_STORE_MAX) return null;
  let value;
  try {
    value = JSON.parse(text.slice(KEY_STORE.length));
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  if (!Object.hasOwn(STAGES, value.stage) || !Object.hasOwn(KINDS, value.kind)) return null;
  return value;
}

// Whether the failure, or one of the steps before it, met an item that an
// earlier version left behind.
function blockedByOldItem(failure) {
  let step = failure;
  for (let depth = 0; step && typeof step === 'object' && depth <= 4; depth++, step = step.previous) {
    if (step.kind === 'access-denied' || step.kind === 'duplicate') return true;
  }
  return false;
}

// The kinds for which the help card shows how to unlock the key store
// instead of the phrase.
const UNLOCK_KINDS = new Set(['keychain-locked', 'locked', 'access-denied', 'cancelled', 'unavailable', 'file-permission']);

// The phrases differ where the keychain itself differs: on Linux the keys
// live in the login keyring of the desktop's secret service.
const PLATFORM = {
  macos: {
    locked: '맥의 로그인 키체인이 잠겨 있어 키를 저장하지 못했어요.',
    oldItem: '예전 버전이 만든 키체인 항목이 저장을 막고 있어요. 키체인 접근 앱에서 「{0}」을 찾아 그 항목을 지운 뒤 키를 다시 넣어 주세요.',
    steps: [
      '맥의 로그인 키체인이 잠겨 있어 키를 저장하지 못했어요.',
      '1. 키체인 접근을 열어 주세요.',
      '2. 왼쪽 ‘로그인’을 우클릭하고 ‘잠금 해제’를 선택하세요.',
      '3. 지금 맥 암호를 넣으세요. 암호를 바꾼 적이 있다면 예전 암호를 시도하세요.',
      '그래도 안 되면 키체인 접근의 설정에서 ‘기본 키체인 재설정’을 마지막 방법으로 사용할 수 있어요. 로그인 키체인에 저장된 암호가 지워지므로 먼저 확인하세요.',
    ],
    saving: '저장 중… 맥이 키체인 접근 허용을 물을 수 있어요 — 「항상 허용」을 눌러 주세요',
  },
  linux: {
    locked: '로그인 키링이 잠겨 있어 키를 저장하지 못했어요.',
    oldItem: '예전 버전이 만든 키링 항목이 저장을 막고 있어요. ‘암호 및 키’ 앱에서 「{0}」을 찾아 그 항목을 지운 뒤 키를 다시 넣어 주세요.',
    steps: [
      '로그인 키링이 잠겨 있어 키를 저장하지 못했어요.',
      '1. ‘암호 및 키’(Seahorse) 앱을 열어 주세요.',
      '2. 왼쪽 ‘로그인’ 키링을 우클릭하고 ‘잠금 해제’를 선택하세요.',
      '3. 지금 로그인 암호를 넣으세요. 암호를 바꾼 적이 있다면 예전 암호를 시도하세요.',
      '키링 서비스가 없는 컴퓨터라면 gnome-keyring을 설치하거나, 아래의 「대신 이 앱 안에 암호화해서 저장」을 써 주세요.',
    ],
    saving: '저장 중… 키링이 잠겨 있으면 잠금 해제 암호를 물을 수 있어요',
  },
};

export const platformWords = (platform) => PLATFORM[platform === 'linux' ? 'linux' : 'macos'];

// Where to search for an item an older version left: the service name of
// the AI key items in a build with the default keychain prefix.
export const KEY_SERVICE = 'kr.sablewick.ai-keys';

const OTHER_STORE = '키를 저장하지 못했어요. OS 보안 저장소 권한과 설정 폴더를 확인해 주세요.';

function keyStorePhrase(failure, words) {
  if (failure.kind === 'keychain-locked') return words.locked;
  if (failure.kind === 'corrupt') return '저장된 키를 읽을 수 없어요 — 다시 넣어 주세요';
  if (failure.kind === 'file-permission') return '설정 폴더의 파일 권한과 여유 공간을 확인해 주세요.';
  if (blockedByOldItem(failure)) return words.oldItem.replace('{0}', KEY_SERVICE);
  if (failure.kind === 'cancelled') return '키체인 접근을 취소했어요. 다시 저장하고 접근을 허용해 주세요.';
  if (failure.kind === 'locked') return '키체인이 잠겨 있거나 접근을 물을 수 없어요. 키체인 잠금을 풀고 다시 저장해 주세요.';
  return OTHER_STORE;
}

// The program's own sentences that the page shows as they are.
const SHOWN_AS_IS = new Set([
  'AI 설정 폴더를 열지 못했습니다.',
  'AI 키 잠금 파일을 열지 못했습니다.',
  'AI 키 잠금을 얻지 못했습니다.',
  'OS 보안 저장소를 열지 못했습니다.',
  'API 키를 보안 저장소에 저장하지 못했습니다.',
  'AI 설정을 저장하지 못했습니다. 설정 폴더 권한과 여유 공간을 확인하세요.',
  'AI 키 파일을 지우지 못했습니다. 설정 폴더 권한을 확인하세요.',
  '키는 저장됐지만 삭제 표식을 정리하지 못했습니다. 다시 저장해 주세요.',
  'API 키를 줄바꿈 없이 다시 입력하세요.',
  '키가 비어 있어요',
  '키가 너무 짧아요',
  WRONG_KEY,
]);

// A failed key command as the owner reads it: the sentence, the failure's
// kind when it was a key-store text, and whether the help card should show
// the unlocking steps.
export function keyFailure(text, platform = 'macos') {
  const words = platformWords(platform);
  const failure = parseKeyStore(text);
  if (failure) {
    const phrase = keyStorePhrase(failure, words);
    return { text: `${phrase} (${STAGES[failure.stage]}: ${KINDS[failure.kind]})`, kind: failure.kind, unlock: UNLOCK_KINDS.has(failure.kind) };
  }
  return { text: SHOWN_AS_IS.has(text) ? text : OTHER_STORE, kind: null, unlock: false };
}

// ---------------------------------------------------------------------------
// Connection checks

const PHRASES = {
  rejected: '키가 거절됐어요. 회사가 맞는지, 키를 처음부터 다시 복사했는지 확인하고 다시 넣어 주세요.',
  quota: 'AI 사용 한도를 넘었어요. 회사의 사용 한도와 결제 설정을 확인하거나 잠시 뒤 다시 눌러 주세요.',
  server: 'AI 회사 서버에 문제가 있어요. 잠시 뒤 다시 눌러 주세요.',
  network: 'AI 회사에 연결하지 못했어요. 인터넷 연결과 VPN·방화벽을 확인하고 다시 눌러 주세요.',
  timeout: '연결 확인 시간이 초과됐어요. 인터넷 연결과 VPN·방화벽을 확인하고 다시 눌러 주세요.',
  format: '키 형식이 고른 회사와 맞지 않아요. 키를 발급한 회사를 다시 골라 주세요.',
  storage: '저장된 키를 읽지 못했어요. OS 보안 저장소 권한을 확인하고 키를 다시 저장해 주세요.',
  setup: 'AI 연결을 준비하지 못했어요. 회사 설정을 확인하고 앱을 다시 열어 주세요.',
};
const OTHER_CHECK = 'AI 연결을 확인하지 못했어요. 회사 설정을 확인하고 다시 눌러 주세요.';
const GOOGLE_HINT = 'Google AI Studio에서 만든 키(AIza로 시작)인지, Generative Language API가 켜져 있는지 확인해 주세요.';

export const REJECTED = new Set([400, 401, 403]);

function kindOfStatus(status) {
  if (REJECTED.has(status)) return 'rejected';
  if (status === 429) return 'quota';
  if (status >= 500 && status <= 599) return 'server';
  if (status < 200 || status > 299) return 'http';
  return null;
}

// The failure of `ai_check_connection` as {kind, status}: the program
// answers an object, which may reach the page as the object itself or as
// its JSON text.
export function connectionFailure(err) {
  let value = err;
  if (typeof err === 'string') {
    try {
      value = JSON.parse(err);
    } catch {
      value = null;
    }
  }
  if (!value || typeof value !== 'object') return { kind: 'other', status: null };
  const status = Number.isInteger(value.status) ? value.status : null;
  let kind = typeof value.kind === 'string' ? value.kind : 'other';
  // The status decides where there is one, so the page and the program
  // cannot disagree about what a 401 means.
  if (status !== null && status >= 100 && status <= 599) kind = kindOfStatus(status) ?? kind;
  return { kind, status };
}

// The line the settings page shows for a failed check.
export function connectionLine(provider, failure) {
  let text = PHRASES[failure.kind] ?? OTHER_CHECK;
  if (provider === 'google' && REJECTED.has(failure.status)) text += ` ${GOOGLE_HINT}`;
  if (failure.status !== null && failure.status !== undefined) text += ` (${failure.status})`;
  return provider === 'custom' ? text : `${providerName(provider)}: ${text}`;
}

// ---------------------------------------------------------------------------
// Keys the provider turned away, remembered across openings of the page.

export const REJECTED_STORE = 'sw-ai-rejected-keys';

export function readRejected(storage) {
  try {
    const value = JSON.parse(storage?.getItem(REJECTED_STORE) ?? '{}');
    if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
    return Object.fromEntries(Object.entries(value).filter(([id, status]) => PROVIDERS.includes(id) && Number.isInteger(status)));
  } catch {
    return {};
  }
}

export function writeRejected(storage, rejected) {
  try {
    storage?.setItem(REJECTED_STORE, JSON.stringify(rejected));
  } catch {
    // A full or closed storage only costs the memory across openings.
  }
}
