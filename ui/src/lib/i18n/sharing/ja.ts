// Japanese texts of the sharing screens.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { SharingMessages } from './en';

export function sharing_ja(): SharingMessages {
  const n = counter('ja-JP');
  const site = SITE_NAME;
  return {
    cards: (count) => `${n(count)} 枚`,
    fileDiffers: 'このデッキのファイルは Fernwick の外で変更されたため、そのままにして更新しません。',
    fileOpenElsewhere: 'このデッキのファイルは別のプログラムが使用中です。そのプログラムが手放すと更新されます。',
    fileIdentity: 'Fernwick はこのライブラリフォルダーを確認できないため、このデッキのファイルを更新しません。',
    fileCleanup: 'このデッキのファイルの以前のコピーをまだ片付けられないため、ファイルは更新されません。',
    fileCleanupHere: (kept) => `このデッキのファイルの以前のコピーが ${kept} にあります。そのコピーがある間、ファイルは更新されません。`,
    fileError: (detail) => `このデッキのファイルを更新できませんでした: ${detail}`,
    fileUnaffected: 'Fernwick での学習と編集には影響しません。',
    share: '共有',
    shareTitle: (title) => `「${title}」を共有`,
    close: '閉じる',
    done: '完了',
    cancel: 'キャンセル',
    signInTitle: '共有するにはサインイン',
    signInBody:
      '共有にはアカウントが必要です。招待した人にあなただと分かるようにするためです。デッキを共有するまで、デッキと学習履歴はこの PC に残ります。',
    signIn: 'サインイン',
    finishInBrowser: 'ブラウザーで完了してください',
    finishBody: `${site} にこのコードが表示されていることを確かめてから、「接続」を選んでください。`,
    startLabel: '共有を始める',
    othersSeeYou: 'ほかの人に見える名前',
    nameLabel: 'ほかの人に表示される名前',
    nameHint: '招待と参加者一覧に表示されます。',
    factUpload: `共有すると、このデッキが ${site} にアップロードされます。`,
    factUploadSub: (count) =>
      count === 0
        ? 'まだカードはありません。追加したカードは後から送られます。'
        : count === 1
          ? '1 枚のカードと、その単語・メモ・例文。'
          : `${n(count)} 枚のカードと、その単語・メモ・例文。`,
    factPrivate: '学習履歴はこの PC に残ります。',
    factPrivateSub: '共有相手にあなたの解答や進み具合は見えません。',
    factNobody: '招待するまで誰も開けません。',
    factNobodySub: '一人ずつ選び、学習か編集かも決められます。',
    start: '共有を開始',
    uploading: 'アップロード中…',
    sharedNow: '共有しました。招待するまで誰も開けません。',
    invitePeople: '人を招待',
    addByEmail: 'メールアドレスで追加',
    invite: '招待',
    canStudy: '学習できる',
    canEdit: '編集できる',
    studyHelp: 'デッキを学習し、すべての更新を受け取ります。',
    editHelp: 'あなたと一緒にカードを編集します。人を招待したり、アクセスを変えたりはできません。',
    badEmail: (example) => `${example} のようなメールアドレスを入力してください。`,
    alreadyIn: (email) => `${email} はすでにアクセスできます。`,
    thatsYou: 'それはあなたです。',
    invitesOnTheirWay: (count) =>
      count === 1
        ? '招待を送信中です。14 日間有効です。'
        : `${n(count)} 件の招待を送信中です。14 日間有効です。`,
    removeChip: (email) => `${email} を削除`,
    peopleWithAccess: 'アクセスできる人',
    you: '(あなた)',
    owner: 'オーナー',
    sending: '招待を送信中…',
    invited: '招待済み',
    invitedTitle: (email) => `${email} に送信しました。配信は確認されていません。`,
    notSent: '招待を送信できませんでした',
    resend: '再送信',
    cancelInvite: '招待を取り消す',
    removeAccess: 'アクセスを削除',
    removeConfirm: (name) => `${name} さんは変更を受け取らなくなります。すでにその人のコンピューターにあるコピーは残ります。`,
    roleFor: (name) => `${name} さんのアクセス`,
    stopSharing: '共有を停止',
    stopped: '共有を停止しました。デッキは再びこの PC だけにあります。',
    leave: 'デッキから抜ける',
    left: 'デッキから抜けました。',
    onlyOwner: (name) => `アクセスできる人を変えられるのは ${name} さんだけです。`,
    lookAtThem: '確認する',
    stopConfirm: `ほかの全員がアクセスできなくなり、${site} の共有コピーは削除されます。各自のコピーはそれぞれのコンピューターに残り、以後変わりません。あなたのコピーはそのままです。`,
    leaveConfirm: 'ライブラリから外れます。ファイルは削除されず、ライブラリ内の .retained フォルダーに移されます。',
    leaveKeep: '変更を受け取らなくなります。あなたのコピーは進み具合とともに、自分のデッキとしてこの PC に残ります。',
    stopping: '停止中…',
    leaving: '抜けています…',
    forget: 'ライブラリから外す',
    forgetConfirm: 'ライブラリから外れます。ファイルは削除されず、ライブラリ内の .retained フォルダーに移されます。',
    removed: 'ライブラリから外れました。',
    draftsStay: (count, keepCopy) =>
      `下書き ${n(count)} 件がこの PC に残ります。${keepCopy ? 'このデッキのページ' : '設定のアカウントの下'}で確認できます。`,
    unsentSend: (count) => `この PC にあるこのデッキの変更 ${n(count)} 件がまだ送信されていません。先に送信してください。`,
    unsentStill: (count) => `変更 ${n(count)} 件がまだ送信されていません。もう一度送信するか、下書きとして残してください。`,
    unsentEnded: (count) =>
      `アクセスが終了したため、この PC にあるこのデッキの変更 ${n(count)} 件はもう送信できません。先に下書きとして残してください。`,
    unsentStudy: (count) =>
      `このデッキは今は学習しかできないため、この PC にある変更 ${n(count)} 件は送信できません。先に下書きとして残してください。`,
    unsentHere: (count) => `この PC にあるこのデッキの変更 ${n(count)} 件は、今はここから送信できません。先に下書きとして残してください。`,
    sendNow: '今すぐ送信',
    sendAgain: 'もう一度送信',
    sendingHeld: 'この PC がこのデッキについて保持している内容を送信中…',
    keepAsDrafts: '下書きとして残す',
    keepingHeld: '下書きとして残しています…',
    commandsLead: (count) =>
      count === 1
        ? 'この変更はテキストを含まないため、下書きとして残せません。続けるには手放し、残すにはキャンセルしてください。'
        : `これら ${n(count)} 件の変更はテキストを含まないため、下書きとして残せません。続けるには手放し、残すにはキャンセルしてください。`,
    letThemGo: (count) => (count === 1 ? '手放す' : 'すべて手放す'),
    copyAsText: 'テキストとしてコピー',
    copied: 'コピーしました',
    cmdAddRow: '行の追加',
    cmdRemoveRow: '行の削除',
    cmdRestoreRow: '削除した行の復元',
    cmdMoveRow: '行の移動',
    cmdField: (field) => `フィールドの追加: ${field}`,
    cmdChoice: (field, value) => `${field} を「${value}」に設定`,
    cmdPurge: '削除した行の完全消去',
    cmdReset: 'カードを最初からやり直し',
    keptFiles: (count) => `ファイルのコピー ${n(count)} 件をライブラリに残しました:`,
    show: '表示',
    heldConfirming: (action) =>
      action === 'stop'
        ? `共有を停止しています。Fernwick が ${site} に接続できると完了します。`
        : `このデッキから抜けています。Fernwick が ${site} に接続できると完了します。`,
    heldRetaining: (action) => (action === 'stop' ? '共有を停止しています…' : 'このデッキから抜けています…'),
    heldOpenElsewhere: (action) =>
      action === 'stop'
        ? 'このデッキのファイルが別のプログラムで開かれているため、そのプログラムが手放すと共有の停止が完了します。'
        : 'このデッキのファイルが別のプログラムで開かれているため、そのプログラムが手放すと抜ける処理が完了します。',
    heldPathOccupied: 'たった今、このデッキのパスに別のファイルが保存されました。そのファイルは残し、Fernwick がもう一度試します。',
    heldIdentity: (action) =>
      action === 'stop'
        ? 'Fernwick はこのライブラリフォルダーを確認できないため、共有の停止を完了できません。デッキはそのままで、引き続き学習できます。'
        : 'Fernwick はこのライブラリフォルダーを確認できないため、このデッキから抜ける処理を完了できません。デッキはそのままで、引き続き学習できます。',
    heldUnsent: (action) =>
      action === 'stop'
        ? '共有の停止はこの PC を待っています。選んだときに数えられていなかった、このデッキの変更や下書きがあります。確認して完了してください。'
        : 'このデッキから抜ける処理はこの PC を待っています。選んだときに数えられていなかった、このデッキの変更や下書きがあります。確認して完了してください。',
    sharedWithYou: 'あなたと共有',
    invitedYou: (role) => (role === 'edit' ? ' さんから編集に招待されました' : ' さんから学習に招待されました'),
    roleLine: (role, inviter) =>
      role === 'edit'
        ? `${inviter} さんと一緒に編集できます。学習履歴はこの PC に残ります。`
        : '学習できます。変更は自動で届きます。',
    join: 'デッキに参加',
    joining: '参加しています…',
    notNow: '今はしない',
    decline: '招待を断る',
    joined: (title) => `「${title}」がライブラリに入りました。`,
    declined: '招待を断りました',
    joinNote: '参加するとデッキがライブラリに追加されます。それまでライブラリフォルダーには何も書き込まれません。',
    retiredLater: (title, keptFile) =>
      `「${title}」はこの PC ではもう共有されていません。${keptFile ? 'ファイルのコピーをライブラリに残しました。' : ''}`,
    unavailableStatus: '利用できません',
    waitingHint: '確認済みのコピーがない共有デッキ',
    newInvite: '新しい招待',
    keptDrafts: 'この PC に残した下書き',
    keptDraftsLead: `このデッキが共有されていた間に書いたテキストのうち、${site} に届かなかったものです。`,
    keptOn: (text) => `「${text}」について`,
    copy: 'コピー',
    sharedByYou: (people) =>
      people <= 1 ? 'あなたが共有 · 今のところあなただけ' : `あなたが共有 · ${n(people)} 人がアクセスできます`,
    sharedBy: (name) => `${name} さんが共有`,
    youCanStudy: '学習できます',
    youCanEdit: '編集できます',
    saved: '保存済み',
    saving: '保存中…',
    offline: 'この PC に保存済み · 同期待ち',
    reconnecting: '再接続中…',
    signedOut: '同期するにはサインイン',
    syncError: '同期されていません',
    studyOnly: 'このデッキは学習できますが、編集はできません。',
    unavailableLabel: '共有デッキ',
    unavailableTitle: '確認済みのコピーを待っています',
    unavailableEndedTitle: 'アクセスが終了しました',
    unavailableBody: `Fernwick は ${site} から確認済みのコピーを受け取ると、このデッキを学習用に開きます。ライブラリ内のファイルはそのままです。`,
    unavailableOffline: `Fernwick は今 ${site} に接続できないため、このデッキの確認済みのコピーがまだありません。ライブラリ内のファイルはそのままです。`,
    unavailableSignIn: `共有されたアカウントでサインインすると、Fernwick が ${site} から確認済みのコピーを受け取れます。ライブラリ内のファイルはそのままです。`,
    unavailableEnded: 'この共有デッキへのアクセスが終了したため、Fernwick は確認済みのコピーを受け取れません。ライブラリ内のファイルはそのままです。',
    keptLeftTitle: '抜けたデッキの下書き',
    keptLeftLead: `抜けた共有デッキで書いたテキストのうち、${site} に届かなかったものです。手放すまでこの PC に残ります。`,
    keptFrom: (title) => (title === null ? '抜けたデッキから' : `「${title}」から`),
    liveOpening: '開いています…',
    liveKept: '以前から残した内容',
    liveKeptConflict: 'ほかの人が先にここに書きました。あなたの内容:',
    livePutBack: '戻す',
    liveLetGo: '手放す',
    livePeople: 'ほかに編集中',
    liveYouElsewhere: '別のデバイスのあなた',
    liveSaved: '保存済み',
    liveSaving: '保存中…',
    liveCatchingUp: '最新の版に追いついています…',
    liveBusy: 'サーバーが混み合っています。もう一度試します。',
    liveElsewhere: 'このカードはほかの場所でまだ開かれています。そちらが終わるまで、ここでの編集は待機します。',
    liveLanguageLimit: 'デッキの解答言語は 16 までです。',
    liveDeckFull: 'デッキがサイズの上限に達しました。',
    liveChangeRefused: 'その変更はできませんでした。',
    liveChangeAgain: '反映されませんでした。もう一度お試しください。',
    liveListLimit: 'このカードにはこれ以上例文を追加できません。',
    appLiveOffline: 'オフラインです。戻れば再び編集できます。書いた内容はこの PC に残っています。',
    appLiveOtherAccount: '別のアカウントでサインインしています。このカードを閉じてください。',
    appLiveDevices: 'あなたとして編集しているデバイスが多すぎます。どれかでこのカードを閉じてから、ここでもう一度開いてください。',
    appLiveUpdate: 'このカードを編集するには新しい Fernwick が必要です。書いた内容はこの PC に残っています。',
    appLiveUnavailable: '今はここでこのカードを編集できません。閉じてから開き直してください。',
    appLiveDraftsFull: 'この PC に残したテキストが多すぎます。下でいくつか戻すか手放してください。',
    appLiveStorage: 'この PC に変更を残せませんでした。書いた内容をコピーしてからカードを閉じてください。',
    webSignInAgain: '続けるにはもう一度サインインしてください。ここでは何も失われていません。',
    webNoLongerEdit: 'このデッキは今は学習しかできないため、この変更は保存できません。必要ならコピーしてください。',
    fileSync: {
      section: 'この PC',
      title: 'このファイルの変更を共有',
      explain:
        'Fernwick が開いている間、このファイルの新しいカードと変更したカードを自動で共有できます。削除したカードと他の人が変更したカードは確認を待ちます。',
      scope: 'この PC とこのアカウントだけの設定です。',
      where: (file) => `ライブラリフォルダー内: ${file}`,
      status: {
        watching: 'ファイルの変更を監視しています',
        checking: 'ファイルを確認しています…',
        sharing: '変更を共有しています…',
        review: '確認を待っている変更があります',
        paused: '一時停止中です。ファイルの内容は失われません。',
      },
      pausedSignIn: 'このデッキに参加したアカウントでサインインするまで一時停止します。',
      pausedRole: '一時停止: このデッキは今は学習のみできます。',
      pausedServer: `一時停止: ${site} は今はファイルからの変更を受け付けられません。`,
      shared: (count) => `${n(count)} 件の変更を共有しました`,
      seeChanges: '変更を見る',
      changed: 'その間にこの PC で変更されました。現在の状態で表示しています。',
      signInToChange: 'これを変更するには、このデッキに参加したアカウントでサインインしてください。',
    },
  };
}
