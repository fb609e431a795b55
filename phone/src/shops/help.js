// The directory page's help lines, read by "/help.js".
window.ZULTO_HELP = Object.assign(window.ZULTO_HELP || {}, {
  '#shop-search': ['가게 이름이나 공개 장부 이름 일부를 적으면 바로 걸러 줍니다.'],
  '#shop-near': ['폰 위치로 가까운 가게부터 보여 줍니다.', '위치는 이 폰 안에서만 씁니다.'],
  '#tab-shops': ['공개 장부에 올라온 가게 목록입니다.'],
  '#tab-items': ['동네 사람들이 올린 중고 물건입니다.'],
  'nav.tabs a': ['지갑, 가게, 이야기, 장터 사이를 오갑니다.', '「상점」은 만든 곳의 온라인 상점을 엽니다.'],
});
