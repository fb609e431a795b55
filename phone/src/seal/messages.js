// The client's two sentences in the four languages the phone pages speak.
// They are chosen here rather than through "/i18n.js" because the client may
// have to speak before the translations have loaded (or on a page without
// them), and a refusal must be readable in the reader's own language.

export const SECURE = {
  ko: '안전한 연결이 필요합니다. 폰의 Sablewick 앱에서 새 연결 QR을 찍거나 HTTPS로 열어 주세요. 복구 단어와 지갑 암호를 HTTP 화면에 넣지 마세요.',
  en: 'Use the Sablewick phone app to scan a new connection QR, or open this screen over HTTPS. Never enter recovery words or wallet passwords on an HTTP page.',
  ja: 'Sablewick のスマホアプリで新しい接続 QR を読み取るか、HTTPS で開いてください。HTTP 画面に復元単語やウォレットのパスワードを入力しないでください。',
  zh: '请用 Sablewick 手机应用扫描新的连接二维码，或通过 HTTPS 打开。请勿在 HTTP 页面输入恢复词或钱包密码。',
};

export const TOO_BIG_EVENT = {
  ko: '서명된 이벤트는 32 KB까지 올릴 수 있습니다. 내용을 줄여 다시 올려 주세요.',
  en: 'Signed events may be at most 32 KB. Shorten the content and publish again.',
  ja: '署名済みイベントは 32 KB までです。内容を短くして再投稿してください。',
  zh: '签名事件最大为 32 KB。请缩短内容后重新发布。',
};

export const UNSUPPORTED_METHOD = 'Unsupported sealed method';
export const TOO_LARGE = 'Request too large';

// The page's own language first (the pages say lang="ko" and the translator
// changes it), then the browser's, English when neither is one of ours.
export function pickLanguage(win) {
  const known = (code) => {
    const two = String(code || '').slice(0, 2).toLowerCase();
    return Object.prototype.hasOwnProperty.call(SECURE, two) ? two : null;
  };
  let page = null;
  try {
    page = known(win.document?.documentElement?.lang);
  } catch {
    page = null;
  }
  return page || known(win.navigator?.language) || 'en';
}
