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
