// The texts of the desk's smaller controls: the shop asset found in the
// wallet, menu prices at the day's rate, the node's own login start, the
// free-space check before the node starts, the retired move card and the
// phone connection's other addresses. Kept beside the main table and merged
// into it.
const all = (en, ja, zh, it, es, fr, pt, de, ru) => ({ en, ja, zh, it, es, fr, 'pt-BR': pt, de, ru });
const r = (en, ja, zh) => ({ review: true, en, ja, zh });

export const DESK_TEXTS = {
  // The shop asset found in the wallet
  "지갑에서 찾았습니다 — {0}. 이제 손님에게 알릴 수 있습니다.": all(
    "Found in the wallet — {0}. You can now tell customers about the shop.",
    "ウォレットで見つかりました — {0}。これでお客さまにお知らせできます。",
    "已在钱包中找到 — {0}。现在可以告诉顾客了。",
    "Trovato nel portafoglio — {0}. Ora puoi farlo sapere ai clienti.",
    "Encontrado en la cartera — {0}. Ya puedes anunciarlo a los clientes.",
    "Trouvé dans le portefeuille — {0}. Vous pouvez maintenant l'annoncer aux clients.",
    "Encontrado na carteira — {0}. Agora você pode avisar os clientes.",
    "In der Wallet gefunden — {0}. Jetzt können Sie es den Kunden mitteilen.",
    "Найдено в кошельке — {0}. Теперь можно сообщить покупателям.",
  ),
  "지갑에 가게 자산이 {0}개 있습니다 — {1}. 이 가게에 쓸 이름을 적어 주세요.": all(
    "The wallet holds {0} shop assets — {1}. Type the one this shop uses.",
    "ウォレットに店舗アセットが{0}個あります — {1}。この店で使う名前を入力してください。",
    "钱包里有 {0} 个店铺资产 — {1}。请填写本店要用的名称。",
    "Il portafoglio contiene {0} asset di negozio — {1}. Scrivi quello di questo negozio.",
    "La cartera tiene {0} activos de tienda — {1}. Escribe el que usa esta tienda.",
    "Le portefeuille contient {0} actifs de boutique — {1}. Saisissez celui de cette boutique.",
    "A carteira tem {0} ativos de loja — {1}. Digite o que esta loja usa.",
    "Die Wallet enthält {0} Laden-Assets — {1}. Tragen Sie das dieses Ladens ein.",
    "В кошельке несколько активов магазина ({0}) — {1}. Впишите тот, что у этого магазина.",
  ),
  // Menu prices at the day's rate
  "지금 시세로 {0} RVN": r("{0} RVN at today's rate", "今の相場で {0} RVN", "按当前行情 {0} RVN"),
  "지금 시세로 {0}원": r("{0} won at today's rate", "今の相場で {0}ウォン", "按当前行情 {0} 韩元"),
  "너무 작아 손님이 못 보냅니다 — 제일 작은 값은 0.01 RVN 입니다.": r("Too small for a customer to send — the smallest amount is 0.01 RVN.", "小さすぎてお客さまが送れません — 最小の値は 0.01 RVN です。", "太小，顾客无法发送 — 最小金额是 0.01 RVN。"),
};
