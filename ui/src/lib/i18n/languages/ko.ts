// Korean texts of the language controls and of the language defaults' status.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { LanguageMessages } from './en';

export function languages_ko(): LanguageMessages {
  const n = counter('ko-KR');
  const site = SITE_NAME;
  return {
    search: '언어 검색',
    nameIt: '언어 이름 입력',
    inDeck: '이 덱에 있음',
    yours: '내 언어',
    chosen: '선택됨',
    suggested: '추천',
    all: '모든 언어',
    added: '추가됨',
    custom: '사용자 지정',
    unnamed: '이름 없는 언어',
    from: (deck) => `${deck}에서`,
    count: (count) => `언어 ${n(count)}개`,
    none: (text) => `“${text}”(이)라는 언어가 없습니다.`,
    noneHint: (text) => `“${text}”(이)라는 언어가 없습니다. 직접 추가하려면 목록 아래 버튼을 사용하세요.`,
    addCustom: '사용자 지정 언어 추가…',
    addNamed: (text) => `“${text}”을(를) 사용자 지정 언어로 추가`,
    add: '언어 추가',
    first: '맨 앞으로 이동',
    remove: '삭제',
    removeFromNew: '새 카드에서 빼기',
    kept: '기존 번역은 그대로 유지됩니다.',
    keepOne: '언어를 하나 이상 남겨 두세요.',
    full: '언어는 16개까지입니다.',
    inDeckCards: '이 덱의 카드에 이미 있음',
    options: (name) => `${name}, 옵션`,
    sync: {
      synced: `프로필에 저장됨 (앱과 ${site})`,
      saving: '프로필에 저장하는 중…',
      unsentOffline: `아직 프로필에 저장되지 않았습니다: ${site}에 연결할 수 없습니다. 이 PC에 보관됩니다.`,
      unsentUnknown: '아직 프로필에서 확인되지 않았습니다. 이 PC에 보관되며 다시 보냅니다.',
      failed: '프로필이 이 변경을 받아들이지 않았습니다. 프로필의 기본값입니다.',
      unchecked: '프로필을 확인할 수 없습니다. 새 덱은 이 PC에 보관된 기본값을 사용합니다.',
      unkeptWrite: '이 PC가 변경을 보관하지 못해 프로필로 보내지 않았습니다.',
      unkeptRead: '이 PC가 프로필용으로 보관한 내용을 읽지 못해 여기서는 아무것도 보내지 않습니다.',
      differs: '프로필과 이 PC의 새 덱 기본값이 다릅니다.',
      conflict: '다른 기기에서 기본값이 변경되었습니다.',
      conflictUnread: `다른 기기에서 기본값이 변경되었습니다. ${site}에 연결되면 여기에 표시됩니다.`,
      sendAgain: '다시 보내기',
      checkAgain: '다시 확인',
      tryAgain: '다시 시도',
      replaceKept: '보관된 내용 바꾸기',
      useProfile: '프로필 기본값 사용',
      saveDevice: '이 PC의 기본값을 프로필에 저장',
      useThose: '그것 사용',
      keepMine: '내 것 유지',
    },
  };
}
