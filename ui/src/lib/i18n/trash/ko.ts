// Korean texts of a shared deck's deleted cards.
import { counter } from '../counts';
import type { TrashMessages } from './en';

export function trash_ko(): TrashMessages {
  const n = counter('ko-KR');
  return {
    title: '삭제된 카드',
    lead: '이 덱의 모든 사람을 위해 카드를 복원하세요. 삭제된 카드는 30일 동안 보관됩니다.',
    full: '복구 저장 공간이 가득 찼습니다. 더 삭제하기 전에 카드를 복원하거나 영구 삭제하세요.',
    empty: '복구할 삭제된 카드가 없습니다.',
    availableUntil: '보관 기한',
    previousPage: '이전 페이지',
    nextPage: '다음 페이지',
    page: (page) => `${n(page)}페이지`,
    reviewAll: '영구 삭제 검토',
    backToCards: '← 카드 목록으로',
    deleted: '삭제됨',
    deletedUnknown: '삭제 날짜를 알 수 없음',
    deletedBy: '삭제한 사람',
    draft: '마지막으로 유효한 미리보기입니다. 복원하면 완료되지 않은 편집도 함께 복구됩니다.',
    answerLanguage: '답 언어',
    cardPreview: '카드 미리보기',
    deletePermanently: '영구 삭제',
    tryAgain: '다시 시도',
    restore: '카드 복원',
    refresh: '목록 새로 고침',
    close: '닫기',
    review: {
      title: '이 카드를 영구 삭제할까요?',
      lead: '복구 가능한 사본과 완료되지 않은 편집이 제거됩니다. 되돌릴 수 없습니다. 다른 곳에 저장된 사본에는 영향이 없습니다.',
      selected: '선택한 카드',
      onlyThese: '이 선택에 있는 카드만 삭제됩니다. 이 검토를 연 뒤에 삭제된 카드는 포함되지 않습니다.',
      newest: '이 선택에는 전체가 아니라 가장 최근의 카드 10,000장이 들어 있습니다.',
      keep: '카드 유지',
    },
    status: {
      loading: '불러오는 중…',
      'signed-out': '카드를 복구하려면 다시 로그인하세요.',
      unsent: '확인을 받지 못했습니다. 다시 시도하면 똑같은 요청을 보냅니다.',
      unknown: '카드를 불러오지 못했습니다. 다시 시도하세요.',
      conflict: '하나 이상의 카드가 바뀌었거나 만료되었습니다. 목록을 새로 고친 뒤 다시 검토하세요.',
      denied: '이 덱에서 카드를 복구할 권한이 더 이상 없습니다.',
      gone: '이 덱이나 계정이 바뀌었습니다. 닫았다가 다시 여세요.',
      wait: '잠시 기다린 뒤 다시 시도하세요.',
      invalid: '요청이 받아들여지지 않았습니다. 목록을 새로 고친 뒤 다시 검토하세요.',
      failed: '카드를 불러오지 못했습니다. 다시 시도하세요.',
    },
    results: {
      restored: '카드를 복원했습니다.',
      refreshing: '카드를 복원했습니다. 이 PC의 사본을 맞추는 중입니다.',
      'changed-again': '복원이 확인되었습니다. 이 카드는 그 뒤에 다시 삭제되었습니다.',
      purged: '선택한 복구 가능한 사본을 삭제했습니다.',
    },
    closing: {
      title: '닫기',
      text: '이 요청은 아직 적용될 수 있습니다. 닫아도 취소되지 않으며, 닫은 뒤에는 이 창에서 다시 시도할 수 없습니다.',
      keep: '열어 두기',
      anyway: '그래도 닫기',
    },
  };
}
