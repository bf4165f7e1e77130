// Korean texts of the deck page, the card viewer, the deck menu and the export sheet.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import { deck_en, type DeckMessages } from './en';

export function deck_ko(): DeckMessages {
  const n = counter('ko-KR');
  const en = counter('en-GB');
  const site = SITE_NAME;
  const cards = (count: number) => `카드 ${n(count)}장`;
  return {
    page: {
      label: (count) => `덱 · ${cards(count)}`,
      study: '학습',
      studyCount: (count) => `${n(count)}장 학습`,
      nothingDue: '복습할 카드 없음',
      addCard: '카드 추가',
      share: '공유',
      reverse: '뒤집기',
      reverseOn: (answer, deck) => `앞면에 ${answer}: ${deck}(으)로 답합니다`,
      reverseOff: (answer, deck) => `${answer}을(를) 앞면에 두고 ${deck}(으)로 답하기`,
      learned: '익힘',
      learning: '학습 중',
      fresh: '새 카드',
      dueNow: '지금 복습',
      direction: (front, back) => `앞면 ${front}, 떠올릴 말 ${back}`,
      progress: '진행 상황',
      emptyTitle: '아직 카드가 없습니다',
      emptyText: '첫 카드를 추가하거나 AI 채팅으로 노트에서 카드를 만들어 보세요.',
      search: '카드와 답 검색',
      show: '보기',
      all: '전체',
      noMatch: (query) => `“${query}”에 맞는 카드가 없습니다.`,
      statusNew: '새 카드',
      statusDue: '복습',
      waitingLabel: '공유 덱',
      waitingTitle: '확인된 사본을 기다리는 중',
      endedTitle: '접근 권한이 끝났습니다',
      waitingSignIn: `공유받은 계정으로 로그인하면 Fernwick이 ${site}에서 확인된 사본을 받을 수 있습니다. 라이브러리의 파일은 그대로 둡니다.`,
      waitingEnded: '이 공유 덱에 대한 접근 권한이 끝나 Fernwick이 확인된 사본을 받을 수 없습니다. 라이브러리의 파일은 그대로 둡니다.',
      waitingConnection: `지금은 Fernwick이 ${site}에 연결할 수 없어 이 덱의 확인된 사본이 아직 없습니다. 라이브러리의 파일은 그대로 둡니다.`,
      waitingCopy: `Fernwick은 ${site}에서 확인된 사본을 받는 대로 이 덱을 학습용으로 엽니다. 라이브러리의 파일은 그대로 둡니다.`,
      signIn: '로그인',
    },
    viewer: {
      label: (title) => `${title}의 카드`,
      untitled: '덱',
      previous: '이전 카드',
      previousTip: '이전 · ←',
      next: '다음 카드',
      nextTip: '다음 · →',
      turn: '뒤집기',
      edit: '편집',
      delete: '삭제',
      confirm: '이 카드를 삭제할까요?',
      deleted: '카드를 삭제했습니다',
    },
    menu: {
      trigger: '덱 작업',
      rename: '이름 바꾸기',
      editDetails: '세부 정보 편집…',
      languages: '언어…',
      arrange: '카드 정렬',
      trash: '삭제한 카드',
      history: '편집 기록',
      suggestions: '제안',
      showFile: '파일 보기',
      importFile: '파일에서 카드 추가…',
      export: '내보내기…',
      deleteDeck: '덱 삭제',
      nameLabel: '덱 이름',
      renamed: '덱 이름을 바꿨습니다',
      deleteTitle: (title) => `${title}을(를) 삭제할까요?`,
      deleteText: (file) =>
        `${file} 파일은 라이브러리의 .deleted 폴더로 옮겨집니다. 학습 기록은 남아 있으므로 파일을 되돌려 놓으면 덱이 복원됩니다.`,
      deletedDeck: (title) => `${title}을(를) 삭제했습니다`,
    },
    export: {
      title: (deck) => `${deck} 내보내기`,
      label: '내보내기',
      formats: '형식',
      json: { name: 'Fernwick 덱', text: '앱이 저장한 그대로의 모든 항목: 다른 컴퓨터용이나 백업용.' },
      csv: {
        name: '스프레드시트',
        text: '카드마다 한 행: 앞면, 뒷면, 읽기, 메모, 예문, 태그를 한 가지 답 언어로. Opens in Excel.',
      },
      anki: { name: 'Anki', text: '카드마다 Basic 노트 하나. Anki에서 파일 → 가져오기를 고르세요.' },
      answerLanguage: '답 언어',
      coverage: (have, total) => `카드 ${en(total)}장 중 ${en(have)}장`,
      incomplete: '모든 카드에 내보낼 언어의 답이 있어야 합니다.',
      details: '뒷면에 읽기, 메모, 예문 추가',
      cardsOnly: '카드만 내보냅니다. 학습 기록은 Fernwick에 남습니다.',
      formula: '수식처럼 시작하는 텍스트에는 아포스트로피를 붙여 Excel이 텍스트로 보여 줍니다.',
      tags: '태그의 공백은 스프레드시트와 Anki에 맞게 밑줄로 바뀝니다.',
      run: '내보내기…',
      saved: (file, count) => `${file} 저장됨 · ${cards(count)}`,
      showInFolder: '폴더에서 보기',
    },
    // The agents page is not translated yet: its English texts stand in.
    agents: deck_en.agents,
  };
}
