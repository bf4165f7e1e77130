// Card texts carry their language and writing direction wherever the sharing dialogs, the
// arranger, the study link and the kept drafts show them: an Arabic card runs right to left there
// and is read out as Arabic, a Hebrew meaning likewise, while the texts around them keep the
// interface's.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import DeckPage from '../src/pages/DeckPage.svelte';
import ArrangeDialog from '../src/review/ArrangeDialog.svelte';
import ReviewDialog from '../src/review/ReviewDialog.svelte';
import HistoryDialog from '../src/sharing/HistoryDialog.svelte';
import StudyLinkHost from '../src/sharing/StudyLinkHost.svelte';
import TrashDialog from '../src/sharing/TrashDialog.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

type Answer = (input: Record<string, unknown>) => unknown;

const identity = { remote: 'r1', context: 'ctx' };
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const SESSION = uuid(1);

// The texts, each found by itself: an Arabic deck's fronts, and a Hebrew meaning.
const FRONT = 'قطة';
const SAVED = 'هرة صغيرة';
const NOW = 'سنور كبير';
const MEANING = 'חתול';
const ARABIC = { lang: 'ar', dir: 'rtl' };

const card = (id: string, text = FRONT, meaning: Record<string, string> = { he: MEANING }) => ({ id, kind: 'word', text, meaning });

const deck_view = {
  summary: {
    id: 'd',
    title: 'Cats',
    file: 'Cats.json',
    language: 'ar',
    cards: 2,
    due: 0,
    fresh: 2,
    reverse: false,
    languages: ['he'],
    custom_languages: {},
    warnings: [],
  },
  cards: ['c1', 'c2'].map((id) => ({ card: card(id), revision: `rev-${id}`, direction: 'forward', progress: { stage: 'new', due_at: null } })),
};

/** An application over a native side answering the sharing actions from `answers`, with the Arabic
 * deck "d" in its library; the component is mounted over it and let settle. */
async function mounted(component: Parameters<typeof mount_component>[0], props: Record<string, unknown>, answers: Record<string, Answer>) {
  const bridge = new FakeBridge()
    .on('sharing_request', (args) => {
      const answer = answers[args.action as string];
      if (!answer) throw { code: 'internal', message: `unexpected ${String(args.action)}` };
      return answer((args.input ?? {}) as Record<string, unknown>);
    })
    .on('deck', () => deck_view);
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'], live: null });
  app.library = { decks: [{ id: 'd', title: 'Cats', language: 'ar' }] };
  const { target } = mount_component(component, { props: props as never, context: app_context(app) });
  flushSync();
  await settle();
  return { app, target };
}

async function click(target: HTMLElement, selector: string) {
  (target.querySelector(selector) as HTMLElement).click();
  await settle();
}

async function press(target: HTMLElement, label: string) {
  const button = [...target.querySelectorAll('button')].find((entry) => entry.textContent?.replace(/\s+/g, ' ').trim() === label);
  if (!button) throw new Error(`no button ${label}`);
  button.click();
  await settle();
}

// The dialogs' answers.
const trash_page = () => ({
  ...identity,
  role: 'owner',
  cards: [{ id: 'c1', revision: 3, preview: FRONT, deleted_at: 1, expires_at: 1_800_000_000_000, deleted_by: null, draft: false }],
  next: null,
  usage: { cards: 1, bytes: 100 },
  limits: { cards: 1000, bytes: 1e6, retention_ms: 2_592_000_000 },
});
const trash_preview = () => ({ ...identity, revision: 3, draft: false, card: card('c1', SAVED), format: 3, language: 'ar', custom_languages: {} });
const LIMITS = { retention_ms: 2_592_000_000, bytes: 1, cards: 1, sessions: 1, session_bytes: 1, session_cards: 1, session_ms: 1, idle_ms: 1 };
const sessions = () => ({
  ...identity,
  selection: true,
  sessions: [{ id: SESSION, started: 1000, updated: 2000, expires_at: 3000, kind: 'edit', cards: 1, others: false, redacted: false, changed_by: 'Mina' }],
  next: null,
  usage: { cards: 1, bytes: 10, sessions: 1, trimmed_at: null },
  limits: LIMITS,
});
const current = { deleted: false, draft: false, revision: 4, generation: null, ready: true, preview: NOW };
const history_cards = (selection: boolean) => () => ({
  ...identity,
  session: SESSION,
  cards: [{ id: 'c1', existed: true, deleted: false, draft: false, preview: SAVED, ...(selection ? { current } : {}) }],
  next: null,
});
const history_preview = () => ({
  ...identity,
  session: SESSION,
  card_id: 'c1',
  existed: true,
  deleted: false,
  draft: false,
  card: card('c1', SAVED),
  format: 3,
  language: 'ar',
  custom_languages: {},
  current: { card: card('c1', NOW), deleted: false, draft: false, generation: null, revision: 4, format: 3, language: 'ar', custom_languages: {} },
});
const review_page = () => ({
  token: 'tok',
  items: [{ id: 'c1', change: 'edit', front: FRONT, status: 'eligible', reason: null, selected: true }],
  next: null,
  editable: true,
  total: 1,
  file: 'Cats.json',
  metadata_changed: false,
  format_changed: false,
  order_changed: false,
  direction_changed: false,
});
const review_card = () => ({ base: card('c1'), candidate: card('c1', SAVED), current: card('c1', NOW), custom_languages: {} });

const trash = (answers: Record<string, Answer> = {}) =>
  mounted(TrashDialog, { deck: 'd' }, { 'trash-read': trash_page, 'trash-preview': trash_preview, ...answers });
const history = () =>
  mounted(HistoryDialog, { deck: 'd' }, {
    'history-read': sessions,
    'history-cards': history_cards(false),
    'history-selection': history_cards(true),
    'history-preview': history_preview,
  });
const review = () =>
  mounted(ReviewDialog, { deck: 'd', source: { source: 'mirror' } }, {
    'review-file': review_page,
    'review-card': review_card,
    'review-close': () => null,
    'review-dismiss': () => null,
    view: () => ({ review: null }),
    'review-apply': () => ({
      operation_id: 'op',
      state: 'refused',
      attempts: 1,
      operations: 1,
      receipt: null,
      refusal: 'REVIEW_CONFLICT',
      details: { cards: [{ id: 'c1', reason: 'changed' }] },
      automatic: false,
    }),
  });
const arrange = () => mounted(ArrangeDialog, { deck: 'd' }, { 'order-read': () => ({ revision: 7, cards: ['c1', 'c2'], ...identity }) });

/** The deck page's drafts kept from the time the deck was shared: one, written on a card still in
 * the deck. */
async function kept_drafts(): Promise<HTMLElement> {
  const { app, target } = await mounted(DeckPage, { id: 'd' }, { view: () => ({ state: 'local' }) });
  app.retired = [{ deck: 'd', remote: 'r9', account: 'acct', action: 'leave', title: 'Cats', copy: true }];
  app.kept = [
    { id: 1, account: 'acct', document: 'r9/c1', created: 0, generation: 'g', leaf: 'l', text: SAVED, base: '', server: null, reason: 'withheld', code: null, automatic: false },
  ];
  await settle();
  return target.querySelector<HTMLElement>('[data-kept-drafts]')!;
}

/** The language and direction each showing of `text` under `root` takes from the nearest element
 * that declares them. */
function marks(root: HTMLElement, text: string): { lang: string | null; dir: string | null }[] {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found: { lang: string | null; dir: string | null }[] = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (!node.textContent?.includes(text)) continue;
    const element = node.parentElement!;
    found.push({ lang: element.closest('[lang]')?.getAttribute('lang') ?? null, dir: element.closest('[dir]')?.getAttribute('dir') ?? null });
  }
  return found;
}

describe('card texts in their language and direction', () => {
  it.each<{ place: string; open: () => Promise<HTMLElement>; text: string; marked?: { lang: string | null; dir: string } }>([
    { place: 'the deleted cards’ list', open: async () => (await trash()).target, text: FRONT },
    {
      place: 'the one deleted card reviewed for permanent deletion',
      open: async () => {
        const { target } = await trash();
        await click(target, '[data-trash-row="c1"]');
        await click(target, '[data-trash-delete-one]');
        return target.querySelector<HTMLElement>('[data-trash-review]')!;
      },
      text: FRONT,
    },
    {
      place: 'the cards of an editing session',
      open: async () => {
        const { target } = await history();
        await click(target, `[data-history-session="${SESSION}"]`);
        return target;
      },
      text: SAVED,
    },
    {
      place: 'the saved version whose restoration is confirmed',
      open: async () => {
        const { target } = await history();
        await click(target, `[data-history-session="${SESSION}"]`);
        await click(target, '[data-history-row="c1"]');
        await press(target, 'Review restoration');
        return target.querySelector<HTMLElement>('[data-history-confirm]')!;
      },
      text: SAVED,
    },
    ...[SAVED, NOW].map((text) => ({
      place: `the ${text === SAVED ? 'saved' : 'current'} versions of a reviewed selection`,
      open: async () => {
        const { target } = await history();
        await click(target, `[data-history-session="${SESSION}"]`);
        await click(target, '[data-history-select]');
        await click(target, '[data-history-select-page]');
        await press(target, 'Review selected');
        return target.querySelector<HTMLElement>('[data-history-review]')!;
      },
      text,
    })),
    { place: 'the changes of a file', open: async () => (await review()).target.querySelector<HTMLElement>('[data-review-rows]')!, text: FRONT },
    { place: 'the front over a change’s versions', open: async () => (await review()).target.querySelector<HTMLElement>('[data-review-detail] h3')!, text: FRONT },
    { place: 'the versions of a change', open: async () => (await review()).target.querySelector<HTMLElement>('[data-review-detail] table')!, text: NOW },
    { place: 'a change’s translation', open: async () => (await review()).target.querySelector<HTMLElement>('[data-review-detail] table')!, text: MEANING, marked: { lang: 'he', dir: 'rtl' } },
    {
      place: 'the cards a refused change names',
      open: async () => {
        const { target } = await review();
        await click(target, '[data-review-apply]');
        return target.querySelector<HTMLElement>('[data-review-message]')!;
      },
      text: FRONT,
    },
    { place: 'the cards to arrange', open: async () => (await arrange()).target, text: FRONT },
    { place: 'the meanings of the cards to arrange', open: async () => (await arrange()).target, text: MEANING, marked: { lang: 'he', dir: 'rtl' } },
    {
      place: 'the card chosen to move',
      open: async () => {
        const { target } = await arrange();
        await click(target, '[data-arrange-entry="c1"]');
        return target.querySelector<HTMLElement>('[data-arrange-selected]')!;
      },
      text: FRONT,
    },
    {
      place: 'the cards offered and chosen for a study link',
      open: async () => {
        const link = { revision: 2, enabled: false, url: null, preview: null, ...identity };
        const { target } = await mounted(StudyLinkHost, { deck: 'd', remote: 'r1', account: 'acct' }, { 'study-link-read': () => link });
        await press(target, 'Create study link');
        await click(target, '[data-study-link-card="c1"]');
        return target.querySelector<HTMLElement>('.cards')!;
      },
      text: FRONT,
    },
    { place: 'the card a kept draft was written on', open: kept_drafts, text: FRONT },
    // A draft keeps no language, so its text takes the direction of its own letters.
    { place: 'a kept draft', open: kept_drafts, text: SAVED, marked: { lang: null, dir: 'auto' } },
  ])('$place', async ({ open, text, marked = ARABIC }) => {
    const root = await open();
    const found = marks(root, text);
    expect(found).not.toEqual([]);
    expect(found).toEqual(found.map(() => marked));
  });
});
