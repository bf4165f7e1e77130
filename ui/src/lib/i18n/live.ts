// Texts of live card editing in the six interface languages; English is the reference and every
// other language carries exactly its keys.

export const live_en = {
  opening: 'Opening…',
  rebuilding: 'Catching up with the latest version…',
  saving: 'Saving…',
  saved: 'Saved',
  waiting: {
    offline: 'Offline. You can edit again once you’re back; what you wrote is kept on this PC.',
    busy: 'The server is busy. Trying again.',
    elsewhere: 'This card is still open for you elsewhere. Editing here waits until that ends.',
  },
  ended: {
    'signed-out': 'Sign in again to go on. Nothing here was lost.',
    'access-removed': 'You can only study this deck now, so this change can’t be saved. Copy it if you need it.',
    'wrong-account': 'Another account is signed in now. Close this card.',
    'instance-limit': 'Too many devices are editing as you. Close this card on one of them, then open it again here.',
    'update-required': 'This card needs a newer Fernwick to be edited. What you wrote is kept on this PC.',
    other: 'This card can’t be edited here right now. Close it and open it again.',
  },
  blocked: {
    'drafts-full': 'Too much kept text on this PC. Put back or let go of some below.',
    storage: 'This PC couldn’t keep your change. Copy what you wrote, then close the card.',
  },
  trouble: {
    notMade: 'That didn’t go through. Try again.',
    languages: 'A deck can have up to 16 answer languages.',
    size: 'The deck has reached its size limit.',
    list: 'This card has as many examples as it can.',
    other: 'That change couldn’t be made.',
  },
  draft: {
    kept: 'Kept from before',
    conflict: 'Someone else wrote here first. Yours:',
    putBack: 'Put back',
    letGo: 'Let go',
  },
  alsoEditing: 'Also editing',
  youElsewhere: 'You, on another device',
};

export type LiveTexts = typeof live_en;

const live_de: LiveTexts = {
  opening: 'Wird geöffnet…',
  rebuilding: 'Die neueste Fassung wird geholt…',
  saving: 'Wird gespeichert…',
  saved: 'Gespeichert',
  waiting: {
    offline: 'Offline. Sobald du wieder verbunden bist, kannst du weiter bearbeiten; was du geschrieben hast, bleibt auf diesem PC.',
    busy: 'Der Server ist ausgelastet. Neuer Versuch folgt.',
    elsewhere: 'Diese Karte ist bei dir noch anderswo geöffnet. Bearbeiten ist hier erst möglich, wenn das endet.',
  },
  ended: {
    'signed-out': 'Melde dich wieder an, um weiterzumachen. Hier ist nichts verloren gegangen.',
    'access-removed': 'Du kannst diesen Stapel jetzt nur noch lernen, daher lässt sich diese Änderung nicht speichern. Kopiere sie, wenn du sie brauchst.',
    'wrong-account': 'Jetzt ist ein anderes Konto angemeldet. Schließe diese Karte.',
    'instance-limit': 'Zu viele Geräte bearbeiten mit deinem Konto. Schließe die Karte auf einem davon und öffne sie hier erneut.',
    'update-required': 'Zum Bearbeiten dieser Karte brauchst du ein neueres Fernwick. Was du geschrieben hast, bleibt auf diesem PC.',
    other: 'Diese Karte lässt sich hier gerade nicht bearbeiten. Schließe sie und öffne sie erneut.',
  },
  blocked: {
    'drafts-full': 'Zu viel aufbewahrter Text auf diesem PC. Übernimm oder verwirf unten etwas davon.',
    storage: 'Dieser PC konnte deine Änderung nicht behalten. Kopiere, was du geschrieben hast, und schließe dann die Karte.',
  },
  trouble: {
    notMade: 'Das hat nicht geklappt. Versuche es noch einmal.',
    languages: 'Ein Stapel kann bis zu 16 Antwortsprachen haben.',
    size: 'Der Stapel hat seine Größengrenze erreicht.',
    list: 'Diese Karte hat schon so viele Beispiele, wie sie haben kann.',
    other: 'Diese Änderung ließ sich nicht vornehmen.',
  },
  draft: {
    kept: 'Von vorhin aufbewahrt',
    conflict: 'Jemand anderes hat hier zuerst geschrieben. Deins:',
    putBack: 'Zurückholen',
    letGo: 'Verwerfen',
  },
  alsoEditing: 'Bearbeiten auch',
  youElsewhere: 'Du, auf einem anderen Gerät',
};

const live_fr: LiveTexts = {
  opening: 'Ouverture…',
  rebuilding: 'Récupération de la dernière version…',
  saving: 'Enregistrement…',
  saved: 'Enregistré',
  waiting: {
    offline: 'Hors ligne. Vous pourrez modifier à nouveau dès votre retour ; ce que vous avez écrit est conservé sur ce PC.',
    busy: 'Le serveur est occupé. Nouvel essai en cours.',
    elsewhere: 'Cette carte est encore ouverte pour vous ailleurs. La modification ici attend que cela se termine.',
  },
  ended: {
    'signed-out': 'Reconnectez-vous pour continuer. Rien n’a été perdu ici.',
    'access-removed': 'Vous ne pouvez plus qu’étudier ce paquet, cette modification ne peut donc pas être enregistrée. Copiez-la si vous en avez besoin.',
    'wrong-account': 'Un autre compte est connecté maintenant. Fermez cette carte.',
    'instance-limit': 'Trop d’appareils modifient en votre nom. Fermez cette carte sur l’un d’eux, puis rouvrez-la ici.',
    'update-required': 'Cette carte nécessite une version plus récente de Fernwick pour être modifiée. Ce que vous avez écrit est conservé sur ce PC.',
    other: 'Cette carte ne peut pas être modifiée ici pour le moment. Fermez-la et rouvrez-la.',
  },
  blocked: {
    'drafts-full': 'Trop de texte conservé sur ce PC. Remettez-en ou abandonnez-en une partie ci-dessous.',
    storage: 'Ce PC n’a pas pu conserver votre modification. Copiez ce que vous avez écrit, puis fermez la carte.',
  },
  trouble: {
    notMade: 'Cela n’a pas abouti. Réessayez.',
    languages: 'Un paquet peut avoir jusqu’à 16 langues de réponse.',
    size: 'Le paquet a atteint sa taille maximale.',
    list: 'Cette carte a déjà autant d’exemples que possible.',
    other: 'Cette modification n’a pas pu être faite.',
  },
  draft: {
    kept: 'Conservé d’avant',
    conflict: 'Quelqu’un d’autre a écrit ici en premier. Votre texte :',
    putBack: 'Remettre',
    letGo: 'Abandonner',
  },
  alsoEditing: 'Modifient aussi',
  youElsewhere: 'Vous, sur un autre appareil',
};

const live_es: LiveTexts = {
  opening: 'Abriendo…',
  rebuilding: 'Poniéndose al día con la última versión…',
  saving: 'Guardando…',
  saved: 'Guardado',
  waiting: {
    offline: 'Sin conexión. Podrás editar de nuevo cuando vuelvas; lo que escribiste se guarda en este PC.',
    busy: 'El servidor está ocupado. Volviendo a intentarlo.',
    elsewhere: 'Esta tarjeta sigue abierta para ti en otro lugar. Editar aquí espera a que eso termine.',
  },
  ended: {
    'signed-out': 'Vuelve a iniciar sesión para seguir. No se ha perdido nada.',
    'access-removed': 'Ahora solo puedes estudiar este mazo, así que este cambio no se puede guardar. Cópialo si lo necesitas.',
    'wrong-account': 'Ahora hay otra cuenta iniciada. Cierra esta tarjeta.',
    'instance-limit': 'Demasiados dispositivos están editando como tú. Cierra esta tarjeta en uno de ellos y vuelve a abrirla aquí.',
    'update-required': 'Esta tarjeta necesita un Fernwick más reciente para editarse. Lo que escribiste se guarda en este PC.',
    other: 'Esta tarjeta no se puede editar aquí ahora mismo. Ciérrala y vuelve a abrirla.',
  },
  blocked: {
    'drafts-full': 'Hay demasiado texto guardado en este PC. Recupera o descarta parte de él abajo.',
    storage: 'Este PC no pudo guardar tu cambio. Copia lo que escribiste y luego cierra la tarjeta.',
  },
  trouble: {
    notMade: 'No se ha podido hacer. Inténtalo de nuevo.',
    languages: 'Un mazo puede tener hasta 16 idiomas de respuesta.',
    size: 'El mazo ha alcanzado su límite de tamaño.',
    list: 'Esta tarjeta ya tiene todos los ejemplos que puede tener.',
    other: 'Ese cambio no se pudo hacer.',
  },
  draft: {
    kept: 'Guardado de antes',
    conflict: 'Otra persona escribió aquí primero. Lo tuyo:',
    putBack: 'Recuperar',
    letGo: 'Descartar',
  },
  alsoEditing: 'También editando',
  youElsewhere: 'Tú, en otro dispositivo',
};

const live_ko: LiveTexts = {
  opening: '여는 중…',
  rebuilding: '최신 버전을 가져오는 중…',
  saving: '저장 중…',
  saved: '저장됨',
  waiting: {
    offline: '오프라인입니다. 다시 연결되면 편집할 수 있으며, 작성한 내용은 이 PC에 보관됩니다.',
    busy: '서버가 바쁩니다. 다시 시도하는 중입니다.',
    elsewhere: '이 카드가 다른 곳에서 아직 열려 있습니다. 그쪽이 끝날 때까지 여기서는 편집을 기다립니다.',
  },
  ended: {
    'signed-out': '계속하려면 다시 로그인하세요. 여기서 잃어버린 것은 없습니다.',
    'access-removed': '이제 이 덱은 학습만 할 수 있어 이 변경을 저장할 수 없습니다. 필요하면 복사해 두세요.',
    'wrong-account': '지금은 다른 계정으로 로그인되어 있습니다. 이 카드를 닫으세요.',
    'instance-limit': '내 계정으로 편집 중인 기기가 너무 많습니다. 그중 하나에서 이 카드를 닫은 뒤 여기서 다시 여세요.',
    'update-required': '이 카드를 편집하려면 더 새로운 Fernwick이 필요합니다. 작성한 내용은 이 PC에 보관됩니다.',
    other: '지금은 여기서 이 카드를 편집할 수 없습니다. 닫았다가 다시 여세요.',
  },
  blocked: {
    'drafts-full': '이 PC에 보관된 글이 너무 많습니다. 아래에서 일부를 되돌리거나 버리세요.',
    storage: '이 PC에 변경을 보관하지 못했습니다. 작성한 내용을 복사한 뒤 카드를 닫으세요.',
  },
  trouble: {
    notMade: '처리되지 않았습니다. 다시 시도하세요.',
    languages: '덱에는 답 언어를 16개까지 둘 수 있습니다.',
    size: '덱이 크기 한도에 도달했습니다.',
    list: '이 카드에는 더 이상 예문을 추가할 수 없습니다.',
    other: '그 변경을 할 수 없었습니다.',
  },
  draft: {
    kept: '이전에 보관한 내용',
    conflict: '다른 사람이 먼저 여기에 썼습니다. 내 내용:',
    putBack: '되돌리기',
    letGo: '버리기',
  },
  alsoEditing: '함께 편집 중',
  youElsewhere: '다른 기기의 나',
};

const live_ja: LiveTexts = {
  opening: '開いています…',
  rebuilding: '最新の版に追いついています…',
  saving: '保存しています…',
  saved: '保存しました',
  waiting: {
    offline: 'オフラインです。接続が戻れば再び編集できます。書いた内容はこのPCに保管されています。',
    busy: 'サーバーが混み合っています。再試行しています。',
    elsewhere: 'このカードは別の場所でまだ開かれています。そちらが終わるまで、ここでの編集は待機します。',
  },
  ended: {
    'signed-out': '続けるにはもう一度サインインしてください。ここで失われたものはありません。',
    'access-removed': 'このデッキは学習のみになったため、この変更は保存できません。必要ならコピーしてください。',
    'wrong-account': '現在は別のアカウントでサインインしています。このカードを閉じてください。',
    'instance-limit': 'あなたとして編集している端末が多すぎます。いずれかでこのカードを閉じてから、ここで開き直してください。',
    'update-required': 'このカードを編集するには新しいFernwickが必要です。書いた内容はこのPCに保管されています。',
    other: '今はここでこのカードを編集できません。閉じてから開き直してください。',
  },
  blocked: {
    'drafts-full': 'このPCに保管された文章が多すぎます。下でいくつか戻すか手放してください。',
    storage: 'このPCに変更を保管できませんでした。書いた内容をコピーしてからカードを閉じてください。',
  },
  trouble: {
    notMade: 'うまくいきませんでした。もう一度お試しください。',
    languages: 'デッキの答えの言語は16までです。',
    size: 'デッキがサイズの上限に達しました。',
    list: 'このカードにはこれ以上例文を追加できません。',
    other: 'その変更はできませんでした。',
  },
  draft: {
    kept: '前から保管していた内容',
    conflict: '他の人が先にここに書きました。あなたの内容:',
    putBack: '戻す',
    letGo: '手放す',
  },
  alsoEditing: '一緒に編集中',
  youElsewhere: '別の端末のあなた',
};

export const LIVE_TEXTS = { en: live_en, de: live_de, fr: live_fr, es: live_es, ko: live_ko, ja: live_ja } as const;
