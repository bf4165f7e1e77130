// Japanese texts of the deck page, the card viewer, the deck menu and the export sheet.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import { deck_en, type DeckMessages } from './en';

export function deck_ja(): DeckMessages {
  const n = counter('ja-JP');
  const en = counter('en-GB');
  const site = SITE_NAME;
  const cards = (count: number) => `${n(count)} 枚`;
  return {
    page: {
      label: (count) => `デッキ · ${cards(count)}`,
      study: '学習',
      studyCount: (count) => `${n(count)} 枚を学習`,
      nothingDue: '復習なし',
      addCard: 'カードを追加',
      share: '共有',
      reverse: '逆向き',
      reverseOn: (answer, deck) => `表に${answer}：${deck}で答えます`,
      reverseOff: (answer, deck) => `${answer}を表にして${deck}で答える`,
      learned: '習得',
      learning: '学習中',
      fresh: '新規',
      dueNow: '復習待ち',
      direction: (front, back) => `表は${front}、思い出すのは${back}`,
      progress: '進み具合',
      emptyTitle: 'カードはまだありません',
      emptyText: '最初のカードを追加するか、AI チャットでメモからカードを作りましょう。',
      search: 'カードと答えを検索',
      show: '表示',
      all: 'すべて',
      noMatch: (query) => `「${query}」に一致するカードはありません。`,
      statusNew: '新規',
      statusDue: '復習',
      waitingLabel: '共有デッキ',
      waitingTitle: '確認済みのコピーを待っています',
      endedTitle: 'アクセスは終了しました',
      waitingSignIn: `共有されたアカウントでサインインすると、Fernwick が ${site} から確認済みのコピーを受け取れます。ライブラリ内のファイルはそのままです。`,
      waitingEnded: 'この共有デッキへのアクセスは終了したため、Fernwick は確認済みのコピーを受け取れません。ライブラリ内のファイルはそのままです。',
      waitingConnection: `いまは Fernwick が ${site} に接続できないため、このデッキの確認済みのコピーはまだありません。ライブラリ内のファイルはそのままです。`,
      waitingCopy: `Fernwick は ${site} から確認済みのコピーを受け取りしだい、このデッキを学習用に開きます。ライブラリ内のファイルはそのままです。`,
      signIn: 'サインイン',
    },
    viewer: {
      label: (title) => `${title} のカード`,
      untitled: 'デッキ',
      previous: '前のカード',
      previousTip: '前へ · ←',
      next: '次のカード',
      nextTip: '次へ · →',
      turn: '裏返す',
      edit: '編集',
      delete: '削除',
      confirm: 'このカードを削除しますか？',
      deleted: 'カードを削除しました',
    },
    menu: {
      trigger: 'デッキの操作',
      rename: '名前を変更',
      editDetails: '詳細を編集…',
      languages: '言語…',
      arrange: 'カードを並べ替え',
      trash: '削除したカード',
      history: '編集履歴',
      suggestions: '提案',
      showFile: 'ファイルを表示',
      importFile: 'ファイルからカードを追加…',
      export: '書き出す…',
      deleteDeck: 'デッキを削除',
      nameLabel: 'デッキ名',
      renamed: 'デッキ名を変更しました',
      deleteTitle: (title) => `${title} を削除しますか？`,
      deleteText: (file) =>
        `${file} はライブラリの .deleted フォルダーに移ります。学習の記録は残るため、ファイルを戻せばデッキも戻ります。`,
      deletedDeck: (title) => `${title} を削除しました`,
    },
    export: {
      title: (deck) => `${deck} を書き出す`,
      label: '書き出し',
      formats: '形式',
      json: { name: 'Fernwick デッキ', text: 'アプリが保存しているすべての項目。別のコンピューター用やバックアップに。' },
      csv: {
        name: 'スプレッドシート',
        text: 'カード 1 枚に 1 行：表、裏、読み、メモ、例文、タグを 1 つの答えの言語で。Opens in Excel.',
      },
      anki: { name: 'Anki', text: 'カード 1 枚に Basic ノート 1 つ。Anki で ファイル → 読み込む を選びます。' },
      answerLanguage: '答えの言語',
      coverage: (have, total) => `${en(total)} 枚中 ${en(have)} 枚`,
      incomplete: 'すべてのカードに、書き出す言語の答えが必要です。',
      details: '裏に読み、メモ、例文を加える',
      cardsOnly: 'カードのみ：学習の記録は Fernwick に残ります。',
      formula: '数式のように始まるテキストにはアポストロフィを付け、Excel がテキストとして表示するようにします。',
      tags: 'タグの空白は、スプレッドシートや Anki に合わせてアンダースコアになります。',
      run: '書き出す…',
      saved: (file, count) => `${file} を保存しました · ${cards(count)}`,
      showInFolder: 'フォルダーで表示',
    },
    // The agents page is not translated yet: its English texts stand in.
    agents: deck_en.agents,
  };
}
