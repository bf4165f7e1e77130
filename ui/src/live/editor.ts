// The editor's holder of live cards: it starts the account's live session when the first shared
// card is opened and shows one card at a time. It names the session and its cards only as types,
// so that the live documents' code loads with the session, not with the page.
import type { LiveCard } from './card';
import type { LiveSession } from './session';

export class LiveEditor {
  refused = false;
  shown: LiveCard | null = null;
  private shownDocument: string | null = null;
  private session: Promise<LiveSession | null> | null = null;
  private turn = 0;

  constructor(private readonly startSession: () => Promise<LiveSession>) {}

  private sessionNow(): Promise<LiveSession | null> {
    this.session ??= this.startSession().catch(() => {
      this.refused = true;
      return null;
    });
    return this.session;
  }

  async show(document: string): Promise<LiveCard | null> {
    if (this.shownDocument === document && this.shown) return this.shown;
    this.hide();
    const turn = ++this.turn;
    const session = await this.sessionNow();
    if (!session || session.stopped) return null;
    let card: LiveCard;
    try {
      card = await session.open(document);
    } catch {
      return null;
    }
    if (turn !== this.turn) {
      void session.release(document);
      return null;
    }
    this.shown = card;
    this.shownDocument = document;
    return card;
  }

  hide(): void {
    this.turn++;
    const document = this.shownDocument;
    this.shown = null;
    this.shownDocument = null;
    if (document !== null && this.session) {
      void this.session.then((session) => session?.release(document));
    }
  }

  async dispose(): Promise<void> {
    this.hide();
    const session = await this.session;
    await session?.stop();
  }

  async assertDurable(): Promise<void> {
    const session = await this.session;
    await session?.assertDurable();
  }
}
