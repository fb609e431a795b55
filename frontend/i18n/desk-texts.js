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
  // The free-space check before the node starts
  "저장 공간이 모자라요. 그래도 켤까요?": all(
    "Storage is running short. Start anyway?", "保存領域が足りません。それでも起動しますか?", "存储空间不足。仍要启动吗?",
    "Lo spazio di archiviazione è scarso. Avviare comunque?", "Falta espacio de almacenamiento. ¿Iniciar de todos modos?", "L'espace de stockage manque. Démarrer quand même ?",
    "O espaço de armazenamento está acabando. Iniciar mesmo assim?", "Der Speicherplatz wird knapp. Trotzdem starten?", "Места на диске мало. Всё равно запустить?",
  ),
  "노드가 공간을 다 쓰면 장부를 쓰다가 멈춥니다. 안 쓰는 파일을 지우거나 「노드 설정」에서 가지치기를 켠 뒤 켜는 편이 안전해요.": all(
    "A node that fills the disk stops in the middle of writing the ledger. It is safer to delete unused files or turn on pruning in “Node settings” first.",
    "ノードが領域を使い切ると台帳の書き込み中に止まります。使わないファイルを消すか「ノード設定」で剪定をオンにしてから起動するほうが安全です。",
    "节点用完空间时会在写账本途中停止。先删除不用的文件，或在“节点设置”中开启修剪后再启动更安全。",
    "Un nodo che riempie il disco si ferma mentre scrive il registro. È più sicuro eliminare i file inutili o attivare la potatura in «Impostazioni del nodo» prima.",
    "Un nodo que llena el disco se detiene a mitad de escribir el libro. Es más seguro borrar archivos que no usas o activar la poda en «Ajustes del nodo» antes.",
    "Un nœud qui remplit le disque s'arrête en plein milieu de l'écriture du registre. Il est plus sûr de supprimer des fichiers inutiles ou d'activer l'élagage dans « Réglages du nœud » avant.",
    "Um nó que enche o disco para no meio da gravação do livro. É mais seguro apagar arquivos sem uso ou ativar a poda em “Configurações do nó” antes.",
    "Ein Node, der die Festplatte füllt, bleibt mitten beim Schreiben des Hauptbuchs stehen. Sicherer ist es, vorher ungenutzte Dateien zu löschen oder in „Node-Einstellungen“ das Pruning einzuschalten.",
    "Узел, заполнивший диск, останавливается посреди записи журнала. Надёжнее сначала удалить ненужные файлы или включить обрезку в «Настройках узла».",
  ),
  "그래도 켜기": all("Start anyway", "それでも起動", "仍然启动", "Avvia comunque", "Iniciar de todos modos", "Démarrer quand même", "Iniciar mesmo assim", "Trotzdem starten", "Всё равно запустить"),
  "켜지 않았어요. 공간을 마련한 뒤 다시 눌러 주세요.": all(
    "Not started. Make room, then press again.", "起動しませんでした。空きを作ってからもう一度押してください。", "未启动。腾出空间后请再按一次。",
    "Non avviato. Libera spazio, poi premi di nuovo.", "No se inició. Haz espacio y vuelve a pulsar.", "Pas démarré. Libérez de la place, puis appuyez de nouveau.",
    "Não foi iniciado. Libere espaço e aperte de novo.", "Nicht gestartet. Schaffen Sie Platz und drücken Sie erneut.", "Не запущено. Освободите место и нажмите снова.",
  ),
};
