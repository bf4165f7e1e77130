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
    share: '공유',
    shareTitle: (title) => `“${title}” 공유`,
    close: '닫기',
    done: '완료',
    cancel: '취소',
    signInTitle: '로그인하고 공유하기',
    signInBody:
      '공유하려면 계정이 필요합니다. 그래야 초대받은 사람이 당신임을 알 수 있습니다. 덱을 공유하기 전까지 덱과 학습 기록은 이 PC에만 있습니다.',
    signIn: '로그인',
    finishInBrowser: '브라우저에서 마무리하세요',
    finishBody: `${site}에 이 코드가 보이는지 확인한 뒤 연결을 선택하세요.`,
    startLabel: '공유 시작',
    othersSeeYou: '다른 사람에게 보이는 이름',
    nameLabel: '다른 사람이 보는 이름',
    nameHint: '초대장과 사람 목록에 표시됩니다.',
    factUpload: `공유하면 이 덱이 ${site}에 올라갑니다.`,
    factUploadSub: (count) =>
      count === 0
        ? '아직 카드가 없습니다. 추가하는 카드는 뒤따라 올라갑니다.'
        : count === 1
          ? '카드 한 장과 그 단어, 메모, 예문.'
          : `카드 ${n(count)}장과 그 단어, 메모, 예문.`,
    factPrivate: '학습 기록은 이 PC에 남습니다.',
    factPrivateSub: '공유한 사람 누구도 당신의 답이나 진도를 보지 못합니다.',
    factNobody: '초대하기 전에는 아무도 열 수 없습니다.',
    factNobodySub: '한 사람씩 고르고, 학습할지 편집할지도 정합니다.',
    start: '공유 시작하기',
    uploading: '올리는 중…',
    sharedNow: '공유했습니다. 초대하기 전에는 아무도 열 수 없습니다.',
    invitePeople: '사람 초대',
    addByEmail: '이메일로 사람 추가',
    invite: '초대',
    canStudy: '학습 가능',
    canEdit: '편집 가능',
    studyHelp: '덱을 학습하고 모든 업데이트를 받습니다.',
    editHelp: '당신과 함께 카드를 편집합니다. 사람을 초대하거나 권한을 바꿀 수는 없습니다.',
    badEmail: (example) => `${example}처럼 이메일 주소를 입력하세요.`,
    alreadyIn: (email) => `${email}은(는) 이미 권한이 있습니다.`,
    thatsYou: '본인입니다.',
    invitesOnTheirWay: (count) =>
      count === 1
        ? '초대장을 보내는 중입니다. 14일 동안 유효합니다.'
        : `초대장 ${n(count)}개를 보내는 중입니다. 14일 동안 유효합니다.`,
    removeChip: (email) => `${email} 빼기`,
    peopleWithAccess: '권한이 있는 사람',
    you: '(나)',
    owner: '소유자',
    sending: '초대장 보내는 중…',
    invited: '초대됨',
    invitedTitle: (email) => `${email}에게 보냈습니다. 전달은 확인되지 않았습니다.`,
    notSent: '초대장을 보내지 못했습니다',
    resend: '다시 보내기',
    cancelInvite: '초대 취소',
    removeAccess: '권한 삭제',
    removeConfirm: (name) => `${name}님은 더 이상 변경 사항을 받지 않습니다. 그 컴퓨터에 이미 있는 사본은 그대로 남습니다.`,
    roleFor: (name) => `${name}님의 권한`,
    stopSharing: '공유 중지',
    stopped: '공유를 중지했습니다. 덱은 다시 이 PC에만 있습니다.',
    leave: '덱 나가기',
    left: '덱에서 나갔습니다.',
    onlyOwner: (name) => `${name}님만 권한을 바꿀 수 있습니다.`,
    lookAtThem: '살펴보기',
    stopConfirm: `다른 모든 사람의 권한이 사라지고 ${site}의 공유 사본이 삭제됩니다. 그들의 사본은 각자의 컴퓨터에 남지만 더 이상 바뀌지 않습니다. 당신의 사본은 그대로입니다.`,
    leaveConfirm: '라이브러리에서 빠집니다. 파일은 삭제되지 않고 라이브러리의 .retained 폴더로 옮겨집니다.',
    leaveKeep: '더 이상 변경 사항을 받지 않습니다. 사본은 진도와 함께 이 PC에 내 덱으로 남습니다.',
    stopping: '중지하는 중…',
    leaving: '나가는 중…',
    forget: '라이브러리에서 빼기',
    forgetConfirm: '라이브러리에서 빠집니다. 파일은 삭제되지 않고 라이브러리의 .retained 폴더로 옮겨집니다.',
    removed: '더 이상 라이브러리에 없습니다.',
    draftsStay: (count, keepCopy) =>
      `${count === 1 ? '초안 1개가' : `초안 ${n(count)}개가`} 이 PC에 남습니다. ${keepCopy ? '이 덱의 페이지' : '설정의 계정 아래'}에서 찾을 수 있습니다.`,
    unsentSend: (count) => `이 PC에 있는 이 덱의 변경 사항 ${n(count)}개를 아직 보내지 않았습니다. 먼저 보내세요.`,
    unsentStill: (count) => `변경 사항 ${n(count)}개를 아직도 보내지 못했습니다. 다시 보내거나 초안으로 보관하세요.`,
    unsentEnded: (count) =>
      `권한이 끝나서 이 PC에 있는 이 덱의 변경 사항 ${n(count)}개를 더 이상 보낼 수 없습니다. 먼저 초안으로 보관하세요.`,
    unsentStudy: (count) =>
      `이제 이 덱은 학습만 할 수 있어서 이 PC에 있는 변경 사항 ${n(count)}개를 보낼 수 없습니다. 먼저 초안으로 보관하세요.`,
    unsentHere: (count) => `이 PC에 있는 이 덱의 변경 사항 ${n(count)}개를 지금은 여기서 보낼 수 없습니다. 먼저 초안으로 보관하세요.`,
    sendNow: '지금 보내기',
    sendAgain: '다시 보내기',
    sendingHeld: '이 PC가 이 덱에 대해 가진 것을 보내는 중…',
    keepAsDrafts: '초안으로 보관',
    keepingHeld: '초안으로 보관하는 중…',
    commandsLead: (count) =>
      count === 1
        ? '이 변경 사항은 텍스트가 없어서 초안으로 보관할 수 없습니다. 계속하려면 버리고, 남기려면 취소하세요.'
        : `이 변경 사항 ${n(count)}개는 텍스트가 없어서 초안으로 보관할 수 없습니다. 계속하려면 버리고, 남기려면 취소하세요.`,
    letThemGo: (count) => (count === 1 ? '버리기' : '모두 버리기'),
    copyAsText: '텍스트로 복사',
    copied: '복사됨',
    cmdAddRow: '행 추가',
    cmdRemoveRow: '행 삭제',
    cmdRestoreRow: '삭제한 행 복원',
    cmdMoveRow: '행 이동',
    cmdField: (field) => `필드 추가: ${field}`,
    cmdChoice: (field, value) => `${field}을(를) “${value}”(으)로 설정`,
    cmdPurge: '삭제한 행을 완전히 지움',
    cmdReset: '카드를 처음부터 다시 시작함',
    keptFiles: (count) =>
      count === 1 ? '파일 사본 1개를 라이브러리에 보관했습니다:' : `파일 사본 ${n(count)}개를 라이브러리에 보관했습니다:`,
    show: '보기',
    heldConfirming: (action) =>
      action === 'stop'
        ? `공유를 중지하는 중입니다. Fernwick이 ${site}에 연결되면 끝납니다.`
        : `이 덱에서 나가는 중입니다. Fernwick이 ${site}에 연결되면 끝납니다.`,
    heldRetaining: (action) => (action === 'stop' ? '공유를 중지하는 중…' : '이 덱에서 나가는 중…'),
    heldOpenElsewhere: (action) =>
      action === 'stop'
        ? '이 덱의 파일이 다른 프로그램에 열려 있어서, 그 프로그램이 파일을 놓으면 공유 중지가 끝납니다.'
        : '이 덱의 파일이 다른 프로그램에 열려 있어서, 그 프로그램이 파일을 놓으면 나가기가 끝납니다.',
    heldPathOccupied: '방금 이 덱의 경로에 다른 파일이 저장되었습니다. 그 파일은 보관되고 Fernwick이 다시 시도합니다.',
    heldIdentity: (action) =>
      action === 'stop'
        ? 'Fernwick이 이 라이브러리 폴더를 확인할 수 없어 공유 중지를 마칠 수 없습니다. 덱은 그대로 있고 계속 학습할 수 있습니다.'
        : 'Fernwick이 이 라이브러리 폴더를 확인할 수 없어 이 덱에서 나가기를 마칠 수 없습니다. 덱은 그대로 있고 계속 학습할 수 있습니다.',
    heldUnsent: (action) =>
      action === 'stop'
        ? '공유 중지가 이 PC를 기다립니다. 선택할 때 세지 않은 이 덱의 변경 사항이나 초안이 있습니다. 살펴보고 마무리하세요.'
        : '이 덱에서 나가기가 이 PC를 기다립니다. 선택할 때 세지 않은 이 덱의 변경 사항이나 초안이 있습니다. 살펴보고 마무리하세요.',
    sharedWithYou: '나와 공유됨',
    invitedYou: (role) => (role === 'edit' ? '님이 편집하도록 초대했습니다' : '님이 학습하도록 초대했습니다'),
    roleLine: (role, inviter) =>
      role === 'edit'
        ? `${inviter}님과 함께 편집할 수 있습니다. 학습 기록은 이 PC에 남습니다.`
        : '학습할 수 있습니다. 변경 사항은 자동으로 전달됩니다.',
    join: '덱 참여',
    joining: '참여하는 중…',
    notNow: '나중에',
    decline: '초대 거절',
    joined: (title) => `“${title}”이(가) 라이브러리에 있습니다.`,
    declined: '초대를 거절했습니다',
    joinNote: '참여하면 덱이 라이브러리에 추가됩니다. 그 전에는 라이브러리 폴더에 아무것도 쓰지 않습니다.',
    retiredLater: (title, keptFile) =>
      `“${title}”은(는) 이 PC에서 더 이상 공유되지 않습니다.${keptFile ? ' 파일 사본 하나를 라이브러리에 보관했습니다.' : ''}`,
    unavailableStatus: '사용할 수 없음',
    waitingHint: '확인된 사본이 없는 공유 덱',
    newInvite: '새 초대',
    keptDrafts: '이 PC에 보관된 초안',
    keptDraftsLead: `이 덱이 공유되던 동안 쓴 텍스트 중 ${site}에 닿지 못한 것입니다.`,
    keptOn: (text) => `“${text}”에서`,
    copy: '복사',
    sharedByYou: (people) =>
      people <= 1 ? '내가 공유함 · 아직 나만 있음' : `내가 공유함 · ${n(people)}명이 권한을 가짐`,
    sharedBy: (name) => `${name}님이 공유함`,
    youCanStudy: '학습 가능',
    youCanEdit: '편집 가능',
    saved: '저장됨',
    saving: '저장하는 중…',
    offline: '이 PC에 저장됨 · 동기화 대기 중',
    reconnecting: '다시 연결하는 중…',
    signedOut: '동기화하려면 로그인하세요',
    syncError: '동기화되지 않음',
    studyOnly: '이 덱은 학습할 수 있지만 편집할 수는 없습니다.',
    unavailableLabel: '공유 덱',
    unavailableTitle: '확인된 사본을 기다리는 중',
    unavailableEndedTitle: '권한이 끝났습니다',
    unavailableBody: `Fernwick은 ${site}에서 확인된 사본을 받으면 이 덱을 학습용으로 엽니다. 라이브러리의 파일은 그대로 둡니다.`,
    unavailableOffline: `Fernwick이 지금 ${site}에 연결할 수 없어 이 덱의 확인된 사본이 아직 없습니다. 라이브러리의 파일은 그대로 둡니다.`,
    unavailableSignIn: `공유받은 계정으로 로그인하면 Fernwick이 ${site}에서 확인된 사본을 받을 수 있습니다. 라이브러리의 파일은 그대로 둡니다.`,
    unavailableEnded: '이 공유 덱에 대한 권한이 끝나서 Fernwick이 확인된 사본을 받을 수 없습니다. 라이브러리의 파일은 그대로 둡니다.',
    keptLeftTitle: '나간 덱의 초안',
    keptLeftLead: `나간 공유 덱에서 쓴 텍스트 중 ${site}에 닿지 못한 것입니다. 버릴 때까지 이 PC에 남습니다.`,
    keptFrom: (title) => (title === null ? '나간 덱에서' : `“${title}”에서`),
    liveOpening: '여는 중…',
    liveKept: '이전에 보관한 내용',
    liveKeptConflict: '다른 사람이 먼저 여기에 썼습니다. 내 내용:',
    livePutBack: '되돌려 넣기',
    liveLetGo: '버리기',
    livePeople: '함께 편집 중',
    liveYouElsewhere: '다른 기기의 나',
    liveSaved: '저장됨',
    liveSaving: '저장하는 중…',
    liveCatchingUp: '최신 버전을 따라잡는 중…',
    liveBusy: '서버가 바쁩니다. 다시 시도합니다.',
    liveElsewhere: '이 카드가 다른 곳에서 아직 열려 있습니다. 그쪽이 끝날 때까지 여기서는 편집을 기다립니다.',
    liveLanguageLimit: '덱에는 답 언어를 16개까지 둘 수 있습니다.',
    liveDeckFull: '덱이 크기 한도에 이르렀습니다.',
    liveChangeRefused: '그 변경은 할 수 없었습니다.',
    liveChangeAgain: '반영되지 않았습니다. 다시 시도하세요.',
    liveListLimit: '이 카드에는 예문을 더 넣을 수 없습니다.',
    appLiveOffline: '오프라인입니다. 다시 연결되면 편집할 수 있으며, 쓴 내용은 이 PC에 보관됩니다.',
    appLiveOtherAccount: '지금은 다른 계정으로 로그인되어 있습니다. 이 카드를 닫으세요.',
    appLiveDevices: '너무 많은 기기에서 같은 계정으로 편집 중입니다. 그중 한 곳에서 이 카드를 닫고 여기서 다시 여세요.',
    appLiveUpdate: '이 카드를 편집하려면 더 새로운 Fernwick이 필요합니다. 쓴 내용은 이 PC에 보관됩니다.',
    appLiveUnavailable: '지금은 여기서 이 카드를 편집할 수 없습니다. 닫았다가 다시 여세요.',
    appLiveDraftsFull: '이 PC에 보관한 텍스트가 너무 많습니다. 아래에서 일부를 되돌려 넣거나 버리세요.',
    appLiveStorage: '이 PC가 변경 사항을 보관하지 못했습니다. 쓴 내용을 복사한 뒤 카드를 닫으세요.',
    webSignInAgain: '계속하려면 다시 로그인하세요. 잃어버린 것은 없습니다.',
    webNoLongerEdit: '이제 이 덱은 학습만 할 수 있어서 이 변경 사항을 저장할 수 없습니다. 필요하면 복사해 두세요.',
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
