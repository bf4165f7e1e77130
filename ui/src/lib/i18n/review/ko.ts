// Korean texts of file reviews.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { ReviewMessages } from './en';

export function review_ko(): ReviewMessages {
  const n = counter('ko-KR');
  const site = SITE_NAME;
  const changes = (count: number) => `변경 ${n(count)}개`;
  const nothing = '아무것도 적용되지 않았습니다.';
  const stale = '이 비교는 오래되었습니다. 다시 비교하세요.';
  return {
    reviewFile: '변경 사항 검토',
    reviewEarlier: '그 사본 검토',
    title: (title) => `파일의 변경 사항 · ${title}`,
    close: '닫기',
    comparing: `파일을 ${site}와 비교하는 중…`,
    summary: (count) => (count === 0 ? '적용할 것이 없습니다' : `파일에 ${changes(count)}`),
    chosen: (count) => `${n(count)}개 선택됨`,
    noBase: '비교할 이 파일의 이전 버전이 없어 미리 선택된 것이 없습니다. 적용할 것을 선택하세요.',
    apart: (parts) => `파일은 ${parts}도 바꿉니다. 그것은 여기서 적용되지 않습니다.`,
    partMetadata: '덱의 이름, 언어 또는 설명',
    partFormat: '형식',
    partOrder: '카드 순서',
    partDirection: '각자 고르는 학습 방향',
    change: { add: '새 카드', edit: '변경됨', remove: '삭제됨' },
    noFront: '앞면이 없는 카드',
    conflict: `${site}에서도 변경됨`,
    conflictAdded: `이 ID의 카드가 ${site}에 추가됨`,
    unknownBase: '비교할 이전 버전 없음',
    alreadyThere: '이미 공유 덱에 있음',
    alreadyRemoved: '이미 삭제됨',
    blocked: {
      deleted: `${site}에서 삭제됨`,
      'live-draft': `${site}에서 편집 중`,
      format: '더 새로운 덱 형식이 필요함',
      language: '다른 앞면 언어로 작성됨',
      'card-size': '공유하기에 너무 큼',
    },
    choose: (front) => `“${front}” 적용`,
    chooseAll: '모두 선택',
    chooseNone: '선택 해제',
    more: '더 보기',
    pick: '변경 사항을 선택하면 여기에 보입니다.',
    before: '이전',
    inFile: '파일',
    onServer: site,
    absent: '없음',
    same: '파일과 같음',
    fieldWords: '단어',
    fieldPattern: '문형',
    fieldLiteral: '직역',
    fieldTags: '태그',
    fieldReverse: '방향',
    reverseOn: '앞면에 답',
    reverseOff: '앞면 먼저',
    apply: (count) => `${changes(count)} 적용`,
    chooseSome: '적용할 것을 선택하세요',
    readOnly: '이 덱은 학습만 할 수 있어 파일의 변경 사항을 적용할 수 없습니다.',
    ready: '준비 중…',
    sending: (count) => `${changes(count)} 적용 중…`,
    waiting: `${site}의 확인을 기다리는 중입니다. Fernwick이 계속 시도합니다.`,
    tryNow: '지금 다시 시도',
    refreshing: '적용되었습니다. 이 PC의 사본을 업데이트하는 중…',
    complete: (count) =>
      count === 1
        ? '적용되었습니다. 변경 사항이 공유 덱에 있습니다.'
        : count === 2
          ? '적용되었습니다. 두 변경 사항 모두 공유 덱에 있습니다.'
          : `적용되었습니다. 변경 ${n(count)}개 모두 공유 덱에 있습니다.`,
    compareAgain: '다시 비교',
    nothingSent: '아무것도 보내지 않았습니다.',
    openSettings: '설정 열기',
    ok: '확인',
    cancel: '취소',
    stop: '시도 중단…',
    stopConfirm: `Fernwick이 이 변경 사항을 더 이상 보내지 않습니다. 이미 보낸 요청이 아직 ${site}에 도달해 적용될 수 있습니다.`,
    keepTrying: '계속 시도',
    stopNow: '시도 중단',
    unconfirmed: `중단되었습니다. 이 변경 사항은 적용되었을 수도, 아닐 수도 있습니다: 이미 보낸 요청이 아직 ${site}에 도달할 수 있습니다. 파일의 사본은 이 PC에 남습니다.`,
    refused: {
      REVIEW_CONFLICT: `비교한 뒤 일부 카드가 ${site}에서 바뀌었습니다. ${nothing}`,
      REVIEW_BLOCKED: `${site}이(가) 일부 카드를 받을 수 없었습니다. ${nothing}`,
      REVIEW_PREPARATION_LIMIT: `한 번에 적용하기에 변경 사항이 너무 많습니다. ${nothing} 더 적게 선택하세요.`,
      REVIEW_TOO_LARGE: `한 번에 보내기에 변경 사항이 너무 큽니다. ${nothing} 더 적게 선택하세요.`,
      DECK_SIZE_LIMIT: `이 변경 사항을 모두 적용하면 덱이 공유하기에 너무 커집니다. ${nothing} 더 적게 선택하세요.`,
      REVIEW_IDENTITY_CHANGED: `덱의 형식이나 언어가 ${site}에서 바뀌었습니다. ${nothing}`,
      REVIEW_REVISION_LIMIT: `이 공유 덱은 더 이상 변경을 받을 수 없습니다. ${nothing}`,
      ACCESS_DENIED: `더 이상 이 덱을 편집할 수 없습니다. ${nothing}`,
      PERMISSION_DENIED: `더 이상 이 덱을 편집할 수 없습니다. ${nothing}`,
      NOT_FOUND: `${site}은(는) 아직 파일의 변경 사항을 받을 수 없습니다. ${nothing}`,
    },
    refusedOther: `${site}이(가) 이 변경 사항을 받지 않았습니다. ${nothing}`,
    tooManyLanguages: (count, limit) =>
      `이 변경 사항을 모두 적용하면 답 언어가 ${n(count)}개가 되지만, 공유 덱은 ${n(limit)}개까지입니다. ${nothing}`,
    tooManyCards: (count, limit) =>
      `이 변경 사항을 모두 적용하면 카드가 ${n(count)}장이 되지만, 공유 덱은 ${n(limit)}장까지입니다. ${nothing}`,
    cardReason: {
      changed: '비교한 뒤 바뀜',
      deleted: `${site}에서 삭제됨`,
      'live-draft': `${site}에서 편집 중`,
      'live-limit': '바꾸기에 편집 기록이 너무 많음',
      'invalid-result': '올바른 카드가 되지 않음',
      'preparation-failed': '준비가 너무 오래 걸림',
    },
    selection: {
      empty: '적용할 것을 선택하세요.',
      duplicate: stale,
      unknown: stale,
      unavailable: '선택한 변경 중 하나를 더 이상 적용할 수 없습니다. 다시 비교하세요.',
      'too-large': '이 변경 사항을 모두 적용하면 덱이 공유하기에 너무 커집니다. 더 적게 선택하세요.',
      'invalid-result': '이 변경 사항을 모두 적용하면 올바른 덱이 되지 않습니다. 더 적게 선택하세요.',
    },
    selectionLanguages: (count) =>
      `이 변경 사항을 모두 적용하면 답 언어가 ${n(count)}개가 되지만, 공유 덱은 16개까지입니다. 더 적게 선택하세요.`,
    selectionCards: (count) =>
      `이 변경 사항을 모두 적용하면 카드가 ${n(count)}장이 되지만, 공유 덱은 ${n(10_000)}장까지입니다. 더 적게 선택하세요.`,
    unsentChanges: (count) =>
      `이 PC에서 이 덱에 한 변경 ${n(count)}개가 아직 ${site}에 도달하지 않았습니다. 도달한 뒤에 적용하세요.`,
    unsentDrafts: (count) =>
      count === 1
        ? '이 PC가 이 덱의 카드 하나에 초안을 보관하고 있습니다. 먼저 되돌리거나 버리세요.'
        : `이 PC가 이 덱의 카드에 초안 ${n(count)}개를 보관하고 있습니다. 먼저 되돌리거나 버리세요.`,
    pending: '이 파일의 변경 사항이 아직 적용 중입니다. 확인된 뒤 다시 시도하세요.',
    expired: stale,
    storageFull: '이 PC는 파일의 변경 사항을 보관할 수 있는 만큼 보관하고 있습니다. 설정의 파일에서 적용한 변경 사항에서 이전 것을 잊으세요.',
    unreadable: '파일을 덱으로 읽을 수 없습니다:',
    earlierUnreadable: '이전 버전을 덱으로 읽을 수 없습니다:',
    busy: 'Fernwick이 다른 검토나 동기화로 바쁩니다. 잠시 후 다시 시도하세요.',
    deckApplying: '이 덱 파일의 변경 사항을 적용하는 중…',
    deckWaiting: `이 덱 파일의 변경 사항이 ${site}의 확인을 기다리고 있습니다. Fernwick이 계속 시도합니다.`,
    deckRefreshing: '이 덱 파일의 변경 사항이 적용되었습니다. 이 PC의 사본을 업데이트하는 중…',
    editingWaits: '확인될 때까지 편집은 기다립니다.',
    deckApplied: (count) =>
      count === 1
        ? '이 덱 파일의 변경 하나가 적용되었습니다. 공유 덱에 있습니다.'
        : `이 덱 파일의 변경 ${n(count)}개가 적용되었습니다. 공유 덱에 있습니다.`,
    deckRefused: `이 덱 파일의 변경 사항이 적용되지 않았습니다: ${site}이(가) 받지 않았습니다.`,
    deckUnconfirmed: `Fernwick이 이 덱 파일의 변경 사항 보내기를 중단했습니다. 적용되었을 수도, 아닐 수도 있습니다: 이미 보낸 요청이 아직 ${site}에 도달할 수 있습니다. 파일의 사본은 설정에 보관됩니다.`,
    historyTitle: '파일에서 적용한 변경 사항',
    historyLead: '공유 덱의 파일에서 적용한 각 변경은 그 파일의 당시 사본을 이 PC에 보관합니다.',
    historyEarlier: '이전 라이브러리 폴더',
    historyState: {
      ready: '준비 중',
      confirming: `${site} 기다리는 중`,
      refreshing: '적용됨, 업데이트 중',
      complete: '적용됨',
      refused: '적용 안 됨',
      cancelled: '보내지 않음',
      unconfirmed: '중단됨, 확인 안 됨',
    },
    historyChanges: changes,
    exportCopy: '보관된 사본 내보내기…',
    exported: (file) => `${file} 저장됨`,
    forget: '잊기',
    forgetConfirm:
      '함께 보관된 파일 사본이 이 PC에서 삭제됩니다. 그때 파일 내용의 유일한 사본일 수 있으니 필요하면 먼저 내보내세요. 파일 자체는 바뀌지 않습니다.',
    forgetAll: (count) => `끝난 것 모두 잊기 (${n(count)})`,
    forgetAllConfirm: (count) =>
      count === 1
        ? '함께 보관된 파일 사본이 이 PC에서 삭제됩니다. 그때 파일 내용의 유일한 사본일 수 있습니다. 파일 자체는 바뀌지 않습니다.'
        : `이 변경 ${n(count)}개와 함께 보관된 파일 사본이 이 PC에서 삭제됩니다. 그때 파일 내용의 유일한 사본일 수 있습니다. 파일 자체는 바뀌지 않습니다.`,
    forgetCount: (count) => (count === 1 ? '이것 잊기' : `${n(count)}개 잊기`),
  };
}
