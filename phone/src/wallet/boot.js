// "/wallet-boot.js": the last of the wallet's checked scripts; by the time it
// runs the integrity bootstrap has verified and loaded the others in order.
window.ZULTO_HELP = Object.assign(window.ZULTO_HELP || {}, {
  '#create': ['새 12단어를 만들어 이 폰 안에만 둡니다.'],
  '#restore': ['적어 둔 12단어로 지갑을 되살립니다.'],
  '#refresh': ['공개 장부에서 잔액을 다시 읽습니다.'],
  '#send': ['다른 주소로 RVN 을 보냅니다. 보내기 전에 확인 화면이 나옵니다.'],
  '#receive-toggle': ['받을 주소와 QR 을 보여 줍니다.'],
  '#lock': ['지갑을 잠그고 12단어를 이 화면의 기억에서 지웁니다.'],
});
if (window.SWWallet) window.SWWallet.start();
