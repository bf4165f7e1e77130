// Japanese texts of a shared deck's deleted cards.
import { counter } from '../counts';
import type { TrashMessages } from './en';

export function trash_ja(): TrashMessages {
  const n = counter('ja-JP');
  return {
    title: '削除したカード',
    lead: 'このデッキの全員のためにカードを復元します。削除したカードは30日間保管されます。',
    full: '復元用の保存容量がいっぱいです。さらに削除する前に、カードを復元するか完全に削除してください。',
    empty: '復元できる削除済みカードはありません。',
    availableUntil: '保管期限',
    previousPage: '前のページ',
    nextPage: '次のページ',
    page: (page) => `${n(page)}ページ`,
    reviewAll: '完全削除を確認',
    backToCards: '← カード一覧に戻る',
    deleted: '削除日時',
    deletedUnknown: '削除日時は不明です',
    deletedBy: '削除した人',
    draft: 'これは最後の有効なプレビューです。復元すると未完了の編集も復元されます。',
    answerLanguage: '答えの言語',
    cardPreview: 'カードのプレビュー',
    deletePermanently: '完全に削除',
    tryAgain: '再試行',
    restore: 'カードを復元',
    refresh: '一覧を更新',
    close: '閉じる',
    review: {
      title: 'これらのカードを完全に削除しますか?',
      lead: '復元用のコピーと未完了の編集が削除されます。元に戻せません。ほかの場所に保存したコピーには影響しません。',
      selected: '選択したカード',
      onlyThese: 'この選択にあるカードだけが削除されます。この確認を開いた後に削除されたカードは含まれません。',
      newest: 'この選択にはコレクション全体ではなく、最新の10,000枚が含まれています。',
      keep: 'カードを残す',
    },
    status: {
      loading: '読み込み中…',
      'signed-out': 'カードを復元するには、もう一度サインインしてください。',
      unsent: '確認を受け取れませんでした。「再試行」はまったく同じリクエストを送ります。',
      unknown: 'カードを読み込めませんでした。もう一度お試しください。',
      conflict: '1枚以上のカードが変更されたか期限切れになりました。一覧を更新して確認し直してください。',
      denied: 'このデッキでカードを復元する権限がなくなりました。',
      gone: 'このデッキまたはアカウントが変わりました。閉じてから開き直してください。',
      wait: '少し待ってから、もう一度お試しください。',
      invalid: 'リクエストは受け付けられませんでした。一覧を更新して確認し直してください。',
      failed: 'カードを読み込めませんでした。もう一度お試しください。',
    },
    results: {
      restored: 'カードを復元しました。',
      refreshing: 'カードを復元しました。このPCのコピーを更新しています。',
      'changed-again': '復元が確認されました。このカードはその後また削除されました。',
      purged: '選択した復元用コピーを削除しました。',
    },
    closing: {
      title: '閉じる',
      text: 'このリクエストはまだ適用される可能性があります。閉じても取り消されず、閉じた後はこの画面から再試行できません。',
      keep: '開いたままにする',
      anyway: 'それでも閉じる',
    },
  };
}
