// The companion's own texts in Korean, English, Japanese and Chinese, looked
// up by key and the companion settings' locale. The companion page and the
// main window's companion settings form both read this table.

export const LOCALES = ['ko', 'en', 'ja', 'zh'];

export const COMPANION_COPY = {
  title: ['지보 · 트레이와 알림', 'Zibo · tray and notifications', 'ジボ · トレイと通知', 'Zibo · 托盘与通知'],
  intro: [
    '지보는 트레이에 있어요. 필요할 때만 나타나요. 창을 닫아도 앱은 계속 켜져 있어요.',
    'Zibo lives in the tray and appears only when needed. Closing the window keeps the app running.',
    'ジボはトレイにいて、必要なときだけ現れます。ウィンドウを閉じてもアプリは動き続けます。',
    'Zibo待在托盘里，只在需要时出现。关闭窗口后应用仍会继续运行。',
  ],
  always: ['항상 떠 있는 지보 (기본 꺼짐)', 'Always show Zibo (off by default)', 'ジボを常に表示（既定はオフ）', '始终显示Zibo（默认关闭）'],
  start: ['다음 실행은 트레이에서 시작', 'Start in the tray next time', '次回はトレイで起動', '下次在托盘中启动'],
  size: ['캐릭터 크기', 'Character size', 'キャラクターの大きさ', '角色大小'],
  small: ['작게', 'Small', '小', '小'],
  normal: ['보통', 'Medium', '中', '中'],
  large: ['크게', 'Large', '大', '大'],
  quietStart: ['조용한 시간 시작 (시)', 'Quiet hours start (hour)', '静かな時間の開始（時）', '免打扰开始（时）'],
  quietEnd: ['조용한 시간 끝 (시, 시작과 같으면 끔)', 'Quiet hours end (same hour disables)', '静かな時間の終了（時、開始と同じならオフ）', '免打扰结束（时，与开始相同则关闭）'],
  limit: ['하루 알림 횟수 (0이면 끔)', 'Daily notification limit (0 disables)', '1日の通知回数（0でオフ）', '每日通知次数（0 为关闭）'],
  reduced: ['움직임 줄이기', 'Reduce motion', '動きを減らす', '减少动态效果'],
  greeting: ['시작 인사', 'Startup greeting', '起動時のあいさつ', '启动问候'],
  sound: ['작은 효과음', 'Quiet sound effects', '小さな効果音', '轻柔音效'],
  battery: ['전력 절약', 'Save power', '省電力', '省电'],
  save: ['설정 저장', 'Save settings', '設定を保存', '保存设置'],
  saved: ['저장했어요.', 'Saved.', '保存しました。', '已保存。'],
  failed: [
    '지보 설정을 적용하지 못했어요. 트레이에서 큰 화면을 열어 주세요.',
    'Could not apply Zibo settings. Open the main window from the tray.',
    'ジボの設定を適用できませんでした。トレイからメイン画面を開いてください。',
    '无法应用Zibo设置。请从托盘打开主窗口。',
  ],
  shortcut: [
    '전역 단축키는 아직 지원하지 않아요. 트레이의 지보를 눌러 불러 주세요.',
    'Global shortcuts are not available yet. Click Zibo in the tray.',
    'グローバルショートカットはまだ使えません。トレイのジボを押して呼んでください。',
    '暂不支持全局快捷键。请点击托盘中的Zibo来呼叫。',
  ],
  today: ['오늘은 그만', 'No more today', '今日はここまで', '今天到此为止'],
  close: ['말풍선 닫기', 'Close bubble', '吹き出しを閉じる', '关闭气泡'],
  bird: ['지보에게 말하기 · 끌어서 이동', 'Talk to Zibo · drag to move', 'ジボに話しかける · ドラッグで移動', '和Zibo说话 · 拖动可移动'],
  bubble: ['지보 말풍선', 'Zibo speech bubble', 'ジボの吹き出し', 'Zibo对话气泡'],
  ask: ['지보에게 물어보기', 'Ask Zibo', 'ジボに聞く', '问Zibo'],
  send: ['보내기', 'Send', '送信', '发送'],
  mic: ['말로 묻기', 'Ask by voice', '声で聞く', '语音提问'],
  main: ['큰 화면에서 계속하기', 'Continue in the main window', 'メイン画面で続ける', '在主窗口继续'],
  settings: ['지보 설정', 'Zibo settings', 'ジボの設定', 'Zibo设置'],
  call: ['불렀나요? 무엇을 도와드릴까요?', 'You called? How can I help?', '呼びましたか？何をお手伝いしましょう？', '你叫我吗？需要什么帮助？'],
  deposit: ['입금이 도착했어요. 큰 화면에서 확인해 주세요.', 'A payment arrived. Check the main window.', '入金がありました。メイン画面で確認してください。', '收到一笔入账。请在主窗口查看。'],
  order: ['새 상점 주문이 있어요. 큰 화면에서 확인해 주세요.', 'There is a new shop order. Check the main window.', '新しい注文があります。メイン画面で確認してください。', '有新的店铺订单。请在主窗口查看。'],
  backup: ['백업을 확인해 주세요. 큰 화면에서 도와드릴게요.', 'Please check your backup. I can help in the main window.', 'バックアップを確認してください。メイン画面でお手伝いします。', '请检查备份。我可以在主窗口帮你。'],
  hello: ['안녕하세요. 필요하면 트레이에서 불러 주세요.', 'Hello. Call me from the tray when needed.', 'こんにちは。必要なときはトレイから呼んでください。', '你好。需要时请从托盘叫我。'],
  secret: [
    '비밀 정보는 대화창에 넣지 마세요. 설정의 전용 입력칸을 사용해 주세요.',
    'Do not put secrets in chat. Use the dedicated field in Settings.',
    '秘密の情報はチャットに入れないでください。設定の専用欄を使ってください。',
    '请不要在对话中输入机密信息。请使用设置中的专用输入框。',
  ],
  idle: ['곁에 있어요.', 'I am here.', 'そばにいます。', '我在这里。'],
  joy: ['좋은 소식이 왔어요!', 'Good news!', 'いい知らせです！', '好消息！'],
  sleepy: ['조금 졸려요…', 'A little sleepy…', '少し眠いです…', '有点困了…'],
  surprised: ['앗, 깜짝이야!', 'Oh, a surprise!', 'わっ、びっくり！', '哎呀，吓一跳！'],
  focused: ['듣고 있어요.', 'I am listening.', '聞いています。', '我在听。'],
  thinking: ['생각 중이에요…', 'Thinking…', '考えています…', '思考中…'],
  working: ['확인 중이에요…', 'Checking…', '確認しています…', '正在确认…'],
  sleep: ['잠든 지보 · 눌러서 불러 주세요.', 'Sleeping Zibo · click to call.', '眠っているジボ · クリックで呼んでください。', '睡着的Zibo · 点击叫醒。'],
};

// The column of a locale: anything but the four reads English.
export function localeColumn(locale) {
  const i = LOCALES.indexOf(locale);
  return i < 0 ? 1 : i;
}

export function companionText(key, locale) {
  const row = COMPANION_COPY[key];
  return row ? row[localeColumn(locale)] : '';
}
