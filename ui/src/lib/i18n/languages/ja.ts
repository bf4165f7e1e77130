// Japanese texts of the language controls and of the language defaults' status.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { LanguageMessages } from './en';

export function languages_ja(): LanguageMessages {
  const n = counter('ja-JP');
  const site = SITE_NAME;
  return {
    search: '言語を検索',
    nameIt: '言語の名前を入力',
    inDeck: 'このデッキにある言語',
    yours: 'あなたの言語',
    chosen: '選択済み',
    suggested: 'おすすめ',
    all: 'すべての言語',
    added: '追加済み',
    custom: 'カスタム',
    unnamed: '名前のない言語',
    from: (deck) => `${deck} から`,
    count: (count) => `${n(count)} 言語`,
    none: (text) => `「${text}」という言語はありません。`,
    noneHint: (text) => `「${text}」という言語はありません。独自の言語として追加するには、リストの下のボタンを使ってください。`,
    addCustom: 'カスタム言語を追加…',
    addNamed: (text) => `「${text}」をカスタム言語として追加`,
    add: '言語を追加',
    first: '先頭へ移動',
    remove: '削除',
    removeFromNew: '新しいカードから外す',
    kept: '既存の訳はそのまま残ります。',
    keepOne: '言語を1つ以上残してください。',
    full: '言語は16個までです。',
    inDeckCards: 'このデッキのカードにすでにある言語',
    options: (name) => `${name}、オプション`,
    sync: {
      synced: `プロフィールに保存済み（アプリと ${site}）`,
      saving: 'プロフィールに保存中…',
      unsentOffline: `まだプロフィールに保存されていません: ${site} に接続できません。この PC に保管しています。`,
      unsentUnknown: 'まだプロフィールで確認されていません。この PC に保管し、もう一度送信します。',
      failed: 'プロフィールがこの変更を受け付けませんでした。プロフィールの既定値です。',
      unchecked: 'プロフィールを確認できませんでした。新しいデッキはこの PC の既定値を使います。',
      unkeptWrite: 'この PC が変更を保管できなかったため、プロフィールに送信していません。',
      unkeptRead: 'この PC がプロフィール用に保管した内容を読めないため、ここからは何も送信しません。',
      differs: 'プロフィールとこの PC で新しいデッキの既定値が異なります。',
      conflict: '既定値が別の端末で変更されました。',
      conflictUnread: `既定値が別の端末で変更されました。${site} に接続できるとここに表示されます。`,
      sendAgain: 'もう一度送信',
      checkAgain: 'もう一度確認',
      tryAgain: 'もう一度試す',
      replaceKept: '保管内容を置き換える',
      useProfile: 'プロフィールの既定値を使う',
      saveDevice: 'この PC の既定値をプロフィールに保存',
      useThose: 'そちらを使う',
      keepMine: '自分のものを残す',
    },
  };
}
