// Korean texts of the sharing screens.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { SharingMessages } from './en';

export function sharing_ko(): SharingMessages {
  const n = counter('ko-KR');
  const site = SITE_NAME;
  return {
    cards: (count) => `카드 ${n(count)}장`,
    fileDiffers: '이 덱의 파일이 Fernwick 밖에서 바뀌어 그대로 두고 업데이트하지 않습니다.',
    fileOpenElsewhere: '다른 프로그램이 이 덱의 파일을 사용 중입니다. 그 프로그램이 놓아 주면 업데이트됩니다.',
    fileIdentity: 'Fernwick이 이 라이브러리 폴더를 확인할 수 없어 이 덱의 파일을 업데이트하지 않습니다.',
    fileCleanup: '이 덱 파일의 이전 사본을 아직 치우지 못해 파일이 업데이트되지 않습니다.',
    fileCleanupHere: (kept) => `이 덱 파일의 이전 사본이 ${kept}에 있습니다. 그 사본이 있는 동안 파일은 업데이트되지 않습니다.`,
    fileError: (detail) => `이 덱의 파일을 업데이트하지 못했습니다: ${detail}`,
    fileUnaffected: 'Fernwick에서의 학습과 편집에는 영향이 없습니다.',
    fileSync: {
      section: '이 PC에서',
      title: '이 파일의 변경 사항 공유',
      explain:
        'Fernwick이 열려 있는 동안 이 파일의 새 카드와 바뀐 카드를 자동으로 공유할 수 있습니다. 삭제된 카드와 다른 사람이 바꾼 카드는 검토를 기다립니다.',
      scope: '이 PC와 이 계정에만 적용됩니다.',
      where: (file) => `라이브러리 폴더: ${file}`,
      status: {
        watching: '파일의 변경을 지켜보는 중',
        checking: '파일을 확인하는 중…',
        sharing: '변경 사항을 공유하는 중…',
        review: '일부 변경 사항이 검토를 기다립니다',
        paused: '잠시 멈췄습니다. 파일의 내용은 사라지지 않습니다.',
      },
      pausedSignIn: '이 덱에 참여한 계정으로 로그인할 때까지 멈춤.',
      pausedRole: '멈춤: 이제 이 덱은 학습만 할 수 있습니다.',
      pausedServer: `멈춤: ${site}이(가) 지금은 파일의 변경 사항을 받을 수 없습니다.`,
      shared: (count) => `변경 ${n(count)}개 공유함`,
      seeChanges: '변경 사항 보기',
      changed: '그 사이 이 PC에서 바뀌었습니다. 지금 상태로 보여 줍니다.',
      signInToChange: '이것을 바꾸려면 이 덱에 참여한 계정으로 로그인하세요.',
    },
  };
}
