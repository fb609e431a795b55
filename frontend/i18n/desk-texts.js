// The texts of the desk's smaller controls: the shop asset found in the
// wallet, menu prices at the day's rate, the free-space check before the node
// starts, the server's own login start, the phone connection's other
// addresses, money that just came in and signing with an address of this
// wallet. Kept beside the main table and merged into it; those about money
// and keys wait for review in the dictionary languages.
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
  // The server's own login start
  "레이븐 서버를 따로 자동 시작에 올릴까요?": all("Add the Raven server to login start on its own?", "Ravenサーバーを単独で自動起動に登録しますか?", "要把 Raven 服务器单独加入开机自启吗?", "Aggiungere il server Raven all'avvio automatico da solo?", "¿Añadir el servidor Raven al inicio automático por separado?", "Ajouter le serveur Raven seul au démarrage automatique ?", "Adicionar o servidor Raven sozinho à inicialização automática?", "Den Raven-Server einzeln zum automatischen Start hinzufügen?", "Добавить сервер Raven в автозапуск отдельно?"),
  "로그인하면 프로그램 없이 서버가 켜지고, 꺼지면 시스템이 다시 켭니다. 이 프로그램을 끝내도 서버는 남아요.": all("At login the server starts without the program, and the system starts it again if it ends. The server keeps running after you quit this program.", "ログインするとプログラムなしでサーバーが起動し、止まるとシステムが再起動します。このプログラムを終了してもサーバーは残ります。", "登录后服务器会在没有本程序的情况下启动，停止后系统会重新启动它。退出本程序后服务器仍会运行。", "All'accesso il server parte senza il programma e il sistema lo riavvia se si ferma. Il server resta attivo anche chiudendo questo programma.", "Al iniciar sesión el servidor arranca sin el programa y el sistema lo vuelve a iniciar si se detiene. El servidor sigue funcionando al cerrar este programa.", "À la connexion, le serveur démarre sans le programme et le système le relance s'il s'arrête. Le serveur continue après la fermeture de ce programme.", "No login o servidor inicia sem o programa, e o sistema o reinicia se ele parar. O servidor continua rodando depois que você fecha este programa.", "Beim Anmelden startet der Server ohne das Programm, und das System startet ihn neu, wenn er endet. Der Server läuft weiter, auch wenn Sie dieses Programm beenden.", "При входе сервер запускается без программы, а система перезапускает его, если он остановится. Сервер продолжает работать и после закрытия этой программы."),
  "올렸어요. 다음 로그인부터 서버가 혼자 켜져요.": all("Added. From the next login the server starts on its own.", "登録しました。次のログインからサーバーが単独で起動します。", "已加入。从下次登录起服务器会自行启动。", "Aggiunto. Dal prossimo accesso il server parte da solo.", "Añadido. Desde el próximo inicio de sesión el servidor arranca solo.", "Ajouté. À la prochaine connexion, le serveur démarrera seul.", "Adicionado. A partir do próximo login o servidor inicia sozinho.", "Hinzugefügt. Ab der nächsten Anmeldung startet der Server von selbst.", "Добавлено. Со следующего входа сервер будет запускаться сам."),
  "뺐어요. 이제 서버는 이 프로그램이 켤 때만 켜져요.": all("Removed. The server now starts only when this program starts it.", "外しました。これからはこのプログラムが起動するときだけサーバーが起動します。", "已移除。现在服务器只会在本程序启动它时启动。", "Rimosso. Ora il server parte solo quando lo avvia questo programma.", "Quitado. Ahora el servidor solo arranca cuando lo inicia este programa.", "Retiré. Le serveur ne démarre plus que lorsque ce programme le lance.", "Removido. Agora o servidor só inicia quando este programa o inicia.", "Entfernt. Der Server startet jetzt nur, wenn dieses Programm ihn startet.", "Убрано. Теперь сервер запускается, только когда его запускает эта программа."),
  "레이븐 서버가 따로 자동 시작에 올라가 있어요.": all("The Raven server is in login start on its own.", "Ravenサーバーが単独で自動起動に登録されています。", "Raven 服务器已单独加入开机自启。", "Il server Raven è nell'avvio automatico da solo.", "El servidor Raven está en el inicio automático por separado.", "Le serveur Raven est seul dans le démarrage automatique.", "O servidor Raven está sozinho na inicialização automática.", "Der Raven-Server steht einzeln im automatischen Start.", "Сервер Raven добавлен в автозапуск отдельно."),
  "설정 파일": all("Settings file", "設定ファイル", "设置文件", "File di impostazioni", "Archivo de ajustes", "Fichier de réglages", "Arquivo de configuração", "Einstellungsdatei", "Файл настроек"),
  "따로 켜기 빼기": all("Remove the separate start", "単独起動を外す", "移除单独启动", "Togli l'avvio separato", "Quitar el inicio aparte", "Retirer le démarrage séparé", "Remover o início separado", "Separaten Start entfernen", "Убрать отдельный запуск"),
  "따로 올라가 있지 않아요. 서버는 이 프로그램이 켤 때 같이 켜져요.": all("Not added on its own. The server starts together with this program.", "単独では登録されていません。サーバーはこのプログラムの起動と一緒に起動します。", "未单独加入。服务器会随本程序一起启动。", "Non aggiunto da solo. Il server parte insieme a questo programma.", "No está añadido por separado. El servidor arranca junto con este programa.", "Pas ajouté seul. Le serveur démarre avec ce programme.", "Não está adicionado sozinho. O servidor inicia junto com este programa.", "Nicht einzeln hinzugefügt. Der Server startet zusammen mit diesem Programm.", "Отдельно не добавлен. Сервер запускается вместе с этой программой."),
  "서버 프로그램": all("Server program", "サーバープログラム", "服务器程序", "Programma del server", "Programa del servidor", "Programme du serveur", "Programa do servidor", "Serverprogramm", "Программа сервера"),
  "장부 폴더": all("Ledger folder", "台帳フォルダー", "账本文件夹", "Cartella del registro", "Carpeta del libro", "Dossier du registre", "Pasta do livro", "Hauptbuch-Ordner", "Папка журнала"),
  "서버만 자동 시작에 올리기": all("Add only the server to login start", "サーバーだけ自動起動に登録", "只把服务器加入开机自启", "Aggiungi solo il server all'avvio automatico", "Añadir solo el servidor al inicio automático", "Ajouter seulement le serveur au démarrage automatique", "Adicionar só o servidor à inicialização automática", "Nur den Server zum automatischen Start hinzufügen", "Добавить в автозапуск только сервер"),
  "이 컴퓨터에서 레이븐 서버 프로그램을 찾지 못해 올릴 수 없어요. 프로그램이 서버를 설치하면 다시 보여요.": all("The Raven server program was not found on this computer, so it cannot be added. It shows again once the program installs the server.", "このコンピューターでRavenサーバープログラムが見つからないため登録できません。プログラムがサーバーをインストールするとまた表示されます。", "在这台电脑上找不到 Raven 服务器程序，无法加入。程序安装服务器后会再次显示。", "Il programma del server Raven non è stato trovato su questo computer, quindi non si può aggiungere. Riappare quando il programma installa il server.", "No se encontró el programa del servidor Raven en este ordenador, así que no se puede añadir. Vuelve a aparecer cuando el programa instale el servidor.", "Le programme du serveur Raven est introuvable sur cet ordinateur, il ne peut donc pas être ajouté. Cela réapparaît quand le programme installe le serveur.", "O programa do servidor Raven não foi encontrado neste computador, então não dá para adicionar. Aparece de novo quando o programa instalar o servidor.", "Das Raven-Serverprogramm wurde auf diesem Computer nicht gefunden und kann nicht hinzugefügt werden. Es erscheint wieder, sobald das Programm den Server installiert.", "Программа сервера Raven на этом компьютере не найдена, поэтому добавить нельзя. Появится снова, когда программа установит сервер."),
  "고급: 레이븐 서버만 따로 자동으로 켜기": all("Advanced: start only the Raven server by itself", "詳細: Ravenサーバーだけ単独で自動起動", "高级：只让 Raven 服务器单独自动启动", "Avanzate: avvia da solo soltanto il server Raven", "Avanzado: iniciar solo el servidor Raven por su cuenta", "Avancé : démarrer seulement le serveur Raven de lui-même", "Avançado: iniciar só o servidor Raven sozinho", "Erweitert: nur den Raven-Server von selbst starten", "Дополнительно: запускать только сервер Raven отдельно"),
  "보통은 필요 없어요 — 이 프로그램이 켜지면서 서버를 같이 켭니다. 프로그램 없이 노드만 늘 켜 둘 컴퓨터에서만 쓰세요.": all("Usually not needed — this program starts the server as it starts. Use it only on a computer that should keep the node running without the program.", "普通は必要ありません — このプログラムが起動するときにサーバーも起動します。プログラムなしでノードだけを常に動かすコンピューターでのみ使ってください。", "通常不需要 — 本程序启动时会一起启动服务器。只在需要不靠程序、一直运行节点的电脑上使用。", "Di solito non serve — questo programma avvia il server quando parte. Usalo solo su un computer che deve tenere il nodo sempre attivo senza il programma.", "Normalmente no hace falta — este programa inicia el servidor al arrancar. Úsalo solo en un ordenador que deba mantener el nodo siempre encendido sin el programa.", "En général inutile — ce programme démarre le serveur en même temps que lui. À utiliser seulement sur un ordinateur qui doit garder le nœud actif sans le programme.", "Normalmente não é preciso — este programa inicia o servidor quando abre. Use só num computador que deve manter o nó sempre ligado sem o programa.", "Meist nicht nötig — dieses Programm startet den Server beim eigenen Start mit. Nur auf einem Computer verwenden, der den Node ohne das Programm dauerhaft laufen lassen soll.", "Обычно не нужно — эта программа запускает сервер при своём запуске. Используйте только на компьютере, где узел должен работать постоянно без программы."),
  // The phone connection's other addresses
  "폰에서 안 열리면 폰이 이 컴퓨터와 같은 와이파이에 있는지 보고, 주소 자리에 이 컴퓨터의 다른 주소를 넣어 보세요.": all("If it does not open on the phone, check that the phone is on the same Wi-Fi as this computer, and try one of this computer's other addresses in place of the address.", "スマホで開かない場合は、スマホがこのコンピューターと同じWi-Fiにあるか確かめ、アドレスの部分をこのコンピューターの別のアドレスにしてみてください。", "如果手机打不开，请确认手机和这台电脑连在同一个 Wi-Fi 上，并把地址换成这台电脑的其他地址试试。", "Se sul telefono non si apre, controlla che sia sulla stessa Wi-Fi di questo computer e prova al posto dell'indirizzo uno degli altri indirizzi del computer.", "Si no se abre en el teléfono, comprueba que esté en la misma Wi-Fi que este ordenador y prueba en lugar de la dirección otra de las direcciones de este ordenador.", "Si cela ne s'ouvre pas sur le téléphone, vérifiez qu'il est sur le même Wi-Fi que cet ordinateur et essayez à la place de l'adresse une autre adresse de cet ordinateur.", "Se não abrir no celular, confira se ele está no mesmo Wi-Fi deste computador e tente, no lugar do endereço, outro endereço deste computador.", "Wenn es sich auf dem Telefon nicht öffnet, prüfen Sie, ob es im selben WLAN wie dieser Computer ist, und versuchen Sie statt der Adresse eine andere Adresse dieses Computers.", "Если на телефоне не открывается, проверьте, что он в той же Wi-Fi-сети, что и этот компьютер, и попробуйте вместо адреса другой адрес этого компьютера."),
  // Money coming in
  "방금 들어왔어요: {0}": r("Just came in: {0}", "今入金されました: {0}", "刚刚到账：{0}"),
  // Signing with an address of this wallet
  "서명할 문장": r("Text to sign", "署名する文", "要签名的文字"),
  "예: 주문 #7 을 연 사람은 이 주소의 주인입니다": r("e.g. The one who opened order #7 owns this address", "例: 注文 #7 を開いたのはこのアドレスの持ち主です", "例如：打开订单 #7 的人是这个地址的主人"),
  "이 주소로 서명하기": r("Sign with this address", "このアドレスで署名", "用此地址签名"),
  "서명할 문장을 적어 주세요.": r("Please write the text to sign.", "署名する文を書いてください。", "请填写要签名的文字。"),
  "서명 복사": r("Copy the signature", "署名をコピー", "复制签名"),
  "주소, 문장, 서명 세 가지를 함께 건네면 받는 쪽이 확인할 수 있어요.": r("Hand over the address, the text and the signature together, and the other side can check them.", "アドレス・文・署名の三つを一緒に渡すと、受け取った側が確認できます。", "把地址、文字和签名三样一起交给对方，对方就能核对。"),
  "이 주소의 주인임을 보여 주기": r("Show you own this address", "このアドレスの持ち主であることを示す", "证明您是这个地址的主人"),
  // The phone server's other pages
  "가게 찾기": all("Find shops", "お店を探す", "查找店铺", "Trova negozi", "Buscar tiendas", "Trouver des boutiques", "Encontrar lojas", "Läden finden", "Найти магазины"),
  "폰으로 찍으면 공개 장부에 올라온 가게 목록이 열려요.": all("Scan it with a phone to open the list of shops on the public ledger.", "スマホで読み取ると、公開台帳に載っているお店の一覧が開きます。", "用手机扫描即可打开公开账本上的店铺列表。", "Inquadralo con il telefono per aprire l'elenco dei negozi del registro pubblico.", "Escanéalo con el teléfono para abrir la lista de tiendas del libro público.", "Scannez-le avec un téléphone pour ouvrir la liste des boutiques du registre public.", "Escaneie com o celular para abrir a lista de lojas do livro público.", "Mit dem Telefon scannen, um die Liste der Läden im öffentlichen Hauptbuch zu öffnen.", "Отсканируйте телефоном, чтобы открыть список магазинов из публичного журнала."),
  "더 열 수 있는 곳: 가게 찾기 · 폰 지갑": all("More to open: find shops · phone wallet", "ほかに開けるもの: お店を探す · スマホ財布", "更多可打开的：查找店铺 · 手机钱包", "Altro da aprire: trova negozi · portafoglio del telefono", "Más para abrir: buscar tiendas · cartera del teléfono", "Autres pages : trouver des boutiques · portefeuille du téléphone", "Mais para abrir: encontrar lojas · carteira do celular", "Weiteres zum Öffnen: Läden finden · Telefon-Wallet", "Что ещё открыть: найти магазины · кошелёк телефона"),
  "폰 지갑은 가게 와이파이로는 열리지 않아요 — 복구 단어가 와이파이로 오가지 않게요. 폰에서는 Sablewick 앱으로, 이 컴퓨터에서는 아래 단추로 여세요.": r("The phone wallet does not open over the shop's Wi-Fi, so recovery words never travel over it. On a phone use the Sablewick app; on this computer use the button below.", "スマホ財布はお店のWi-Fi経由では開きません — 復元単語がWi-Fiを通らないようにするためです。スマホではSablewickアプリで、このコンピューターでは下のボタンで開いてください。", "手机钱包不能通过店里的 Wi-Fi 打开——这样恢复词就不会经过 Wi-Fi。手机上请用 Sablewick 应用，这台电脑上请用下面的按钮。"),
  "이 컴퓨터에서 폰 지갑 열기": r("Open the phone wallet on this computer", "このコンピューターでスマホ財布を開く", "在这台电脑上打开手机钱包"),
};
