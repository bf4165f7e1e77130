// Japanese texts of file reviews.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { ReviewMessages } from './en';

export function review_ja(): ReviewMessages {
  const n = counter('ja-JP');
  const site = SITE_NAME;
  const changes = (count: number) => `${n(count)} 件の変更`;
  const nothing = '何も適用されていません。';
  const stale = 'この比較は古くなっています。もう一度比較してください。';
  return {
    reviewFile: '変更を確認',
    reviewEarlier: 'そのコピーを確認',
    title: (title) => `ファイルの変更 · ${title}`,
    close: '閉じる',
    comparing: `ファイルを ${site} と比較しています…`,
    summary: (count) => (count === 0 ? '適用するものはありません' : `ファイルに ${changes(count)}`),
    chosen: (count) => `${n(count)} 件を選択`,
    noBase: '比較できるこのファイルの以前の版がないため、何も選択されていません。適用するものを選んでください。',
    apart: (parts) => `ファイルは${parts}も変えています。それはここからは適用されません。`,
    partMetadata: 'デッキの名前・言語・説明',
    partFormat: '形式',
    partOrder: 'カードの順序',
    partDirection: '各自が選ぶ学習の向き',
    change: { add: '新規', edit: '変更', remove: '削除' },
    noFront: '表面のないカード',
    conflict: `${site} でも変更されています`,
    conflictAdded: `この ID のカードが ${site} で追加されています`,
    unknownBase: '比較できる以前の版がありません',
    alreadyThere: 'すでに共有デッキにあります',
    alreadyRemoved: 'すでに削除されています',
    blocked: {
      deleted: `${site} で削除されています`,
      'live-draft': `${site} で編集中です`,
      format: 'より新しいデッキ形式が必要です',
      language: '別の表面の言語向けです',
      'card-size': '共有するには大きすぎます',
    },
    choose: (front) => `「${front}」を適用`,
    chooseAll: 'すべて選択',
    chooseNone: '選択を解除',
    more: 'さらに表示',
    pick: '変更を選ぶとここに表示されます。',
    before: '以前',
    inFile: 'ファイル',
    onServer: `${site} 上`,
    absent: 'なし',
    same: 'ファイルと同じ',
    fieldWords: '単語',
    fieldPattern: '文型',
    fieldLiteral: '直訳',
    fieldTags: 'タグ',
    fieldReverse: '向き',
    reverseOn: '表面に答え',
    reverseOff: '表面から',
    apply: (count) => `${changes(count)}を適用`,
    chooseSome: '適用するものを選んでください',
    readOnly: 'このデッキは学習のみできるため、ファイルの変更は適用できません。',
    ready: '準備しています…',
    sending: (count) => `${changes(count)}を適用しています…`,
    waiting: `${site} の確認を待っています。Fernwick は試し続けます。`,
    tryNow: '今すぐ再試行',
    refreshing: '適用しました。この PC のコピーを更新しています…',
    complete: (count) =>
      count === 1
        ? '適用しました。変更は共有デッキに入りました。'
        : count === 2
          ? '適用しました。両方の変更が共有デッキに入りました。'
          : `適用しました。${n(count)} 件すべての変更が共有デッキに入りました。`,
    compareAgain: 'もう一度比較',
    nothingSent: '何も送信されていません。',
    openSettings: '設定を開く',
    ok: 'OK',
    cancel: 'キャンセル',
    stop: '試行をやめる…',
    stopConfirm: `Fernwick はこれらの変更の送信をやめます。すでに送ったリクエストが ${site} に届いて適用される可能性があります。`,
    keepTrying: '試し続ける',
    stopNow: '試行をやめる',
    unconfirmed: `停止しました。これらの変更は適用されたかどうか分かりません。すでに送ったリクエストが ${site} に届く可能性があります。ファイルのコピーはこの PC に残ります。`,
    refused: {
      REVIEW_CONFLICT: `比較後に一部のカードが ${site} で変更されました。${nothing}`,
      REVIEW_BLOCKED: `${site} が一部のカードを受け取れませんでした。${nothing}`,
      REVIEW_PREPARATION_LIMIT: `一度に適用するには変更が多すぎます。${nothing}減らして選んでください。`,
      REVIEW_TOO_LARGE: `一度に送るには変更が大きすぎます。${nothing}減らして選んでください。`,
      DECK_SIZE_LIMIT: `これらの変更を合わせるとデッキが共有するには大きすぎます。${nothing}減らして選んでください。`,
      REVIEW_IDENTITY_CHANGED: `デッキの形式または言語が ${site} で変わりました。${nothing}`,
      REVIEW_REVISION_LIMIT: `この共有デッキはこれ以上変更を受け付けません。${nothing}`,
      ACCESS_DENIED: `このデッキはもう編集できません。${nothing}`,
      PERMISSION_DENIED: `このデッキはもう編集できません。${nothing}`,
      NOT_FOUND: `${site} はまだファイルからの変更を受け付けていません。${nothing}`,
    },
    refusedOther: `${site} はこれらの変更を受け付けませんでした。${nothing}`,
    tooManyLanguages: (count, limit) =>
      `これらの変更を合わせると答えの言語が ${n(count)} 個になりますが、共有デッキは ${n(limit)} 個までです。${nothing}`,
    tooManyCards: (count, limit) =>
      `これらの変更を合わせるとカードが ${n(count)} 枚になりますが、共有デッキは ${n(limit)} 枚までです。${nothing}`,
    cardReason: {
      changed: '比較後に変更されました',
      deleted: `${site} で削除されました`,
      'live-draft': `${site} で編集中です`,
      'live-limit': '置き換えるには編集履歴が多すぎます',
      'invalid-result': '有効なカードになりません',
      'preparation-failed': '準備に時間がかかりすぎました',
    },
    selection: {
      empty: '適用するものを選んでください。',
      duplicate: stale,
      unknown: stale,
      unavailable: '選んだ変更の一つがもう適用できません。もう一度比較してください。',
      'too-large': 'これらの変更を合わせるとデッキが共有するには大きすぎます。減らして選んでください。',
      'invalid-result': 'これらの変更を合わせると有効なデッキになりません。減らして選んでください。',
    },
    selectionLanguages: (count) =>
      `これらの変更を合わせると答えの言語が ${n(count)} 個になりますが、共有デッキは 16 個までです。減らして選んでください。`,
    selectionCards: (count) =>
      `これらの変更を合わせるとカードが ${n(count)} 枚になりますが、共有デッキは ${n(10_000)} 枚までです。減らして選んでください。`,
    unsentChanges: (count) =>
      `この PC でのこのデッキへの変更 ${n(count)} 件がまだ ${site} に届いていません。届いてから適用してください。`,
    unsentDrafts: (count) =>
      count === 1
        ? 'この PC はこのデッキのカードに下書きを一つ保持しています。先に戻すか破棄してください。'
        : `この PC はこのデッキのカードに下書きを ${n(count)} 件保持しています。先に戻すか破棄してください。`,
    pending: 'このファイルの変更はまだ適用中です。確認されてから再試行してください。',
    expired: stale,
    storageFull: 'この PC はファイルからの変更を保持できる上限に達しています。設定の「ファイルから適用した変更」で古いものを削除してください。',
    unreadable: 'ファイルをデッキとして読み込めません:',
    earlierUnreadable: '以前の版をデッキとして読み込めません:',
    busy: 'Fernwick は別の確認または同期の処理中です。少ししてから再試行してください。',
    deckApplying: 'このデッキのファイルの変更を適用しています…',
    deckWaiting: `このデッキのファイルの変更は ${site} の確認を待っています。Fernwick は試し続けます。`,
    deckRefreshing: 'このデッキのファイルの変更は適用されました。この PC のコピーを更新しています…',
    editingWaits: '確認されるまで編集は待機します。',
    deckApplied: (count) =>
      count === 1
        ? 'このデッキのファイルの変更が適用されました。共有デッキに入っています。'
        : `このデッキのファイルの変更 ${n(count)} 件が適用されました。共有デッキに入っています。`,
    deckRefused: `このデッキのファイルの変更は適用されませんでした: ${site} が受け付けませんでした。`,
    deckUnconfirmed: `Fernwick はこのデッキのファイルの変更の送信をやめました。適用されたかどうか分かりません。すでに送ったリクエストが ${site} に届く可能性があります。ファイルのコピーは設定に保管されています。`,
    historyTitle: 'ファイルから適用した変更',
    historyLead: '共有デッキのファイルから適用した変更ごとに、その時点のファイルのコピーがこの PC に保管されます。',
    historyEarlier: '以前のライブラリフォルダー',
    historyState: {
      ready: '準備中',
      confirming: `${site} を待機中`,
      refreshing: '適用済み、更新中',
      complete: '適用済み',
      refused: '適用されず',
      cancelled: '未送信',
      unconfirmed: '停止、未確認',
    },
    historyChanges: changes,
    exportCopy: '保管したコピーを書き出す…',
    exported: (file) => `${file} を保存しました`,
    forget: '削除',
    forgetConfirm:
      '一緒に保管したファイルのコピーがこの PC から削除されます。当時のファイルの唯一のコピーかもしれません。必要なら先に書き出してください。ファイル自体は変わりません。',
    forgetAll: (count) => `完了したものをすべて削除 (${n(count)})`,
    forgetAllConfirm: (count) =>
      count === 1
        ? '一緒に保管したファイルのコピーがこの PC から削除されます。当時のファイルの唯一のコピーかもしれません。ファイル自体は変わりません。'
        : `これら ${n(count)} 件の変更と一緒に保管したファイルのコピーがこの PC から削除されます。当時のファイルの唯一のコピーかもしれません。ファイル自体は変わりません。`,
    forgetCount: (count) => (count === 1 ? 'これを削除' : `${n(count)} 件を削除`),
  };
}
