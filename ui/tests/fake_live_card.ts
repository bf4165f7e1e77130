// A live card and live editor for the card editor's tests: a registry and texts set by the test,
// every structure command and draft action recorded, and the snapshot changed on demand.
import * as Y from 'yjs';
import type { CardSnapshot, CommandResult, LiveCard } from '../src/live/card';
import type { LiveEditor } from '../src/live/editor';
import type { Draft, FieldAddress, PendingValue } from '../src/live/store';

/** A live, editable card's snapshot with nothing waiting, and `over` on top. */
export const live_snapshot = (over: Partial<CardSnapshot> = {}): CardSnapshot => ({
  status: { state: 'live' },
  editable: true,
  saving: 0,
  unsent: 0,
  commands: 0,
  pending: 0,
  held: [],
  drafts: [],
  epoch: 0,
  revision: '1',
  meta: null,
  ...over,
});

export const ROOT = '10000000-0000-4000-8000-000000000000';
export const EXAMPLE = '10000000-0000-4000-8000-000000000001';
export const GONE = '10000000-0000-4000-8000-000000000002';
export const leaf = (n: number) => `20000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
export const LEAF = {
  text: leaf(1),
  romanization: leaf(2),
  meaningEn: leaf(3),
  meaningDe: leaf(4),
  exampleText: leaf(5),
  exampleEn: leaf(6),
  goneText: leaf(7),
};

const row = (id: string, kind: string, extra: Record<string, unknown>) => ({
  id,
  kind,
  state: 'published',
  removed: false,
  order: [],
  text: {},
  localized: {},
  lists: {},
  values: {},
  ...extra,
});

/** A word card with a front, a romanization, English and German translations and one example;
 * a removed example row holds a leaf too. */
export function wordRegistry(): Record<string, unknown> {
  return {
    version: 1,
    root: ROOT,
    rows: {
      [ROOT]: row(ROOT, 'Card', {
        order: ['id', 'kind', 'text', 'meaning', 'note', 'romanization', 'examples', 'reverse'],
        text: { text: LEAF.text, romanization: LEAF.romanization },
        localized: { meaning: { en: LEAF.meaningEn, de: LEAF.meaningDe }, note: {} },
        lists: { examples: { ids: [EXAMPLE, GONE], present: true } },
        values: { id: 'c1', kind: 'word', reverse: null },
      }),
      [EXAMPLE]: row(EXAMPLE, 'Example', {
        order: ['text', 'meaning'],
        text: { text: LEAF.exampleText },
        localized: { meaning: { en: LEAF.exampleEn } },
      }),
      [GONE]: row(GONE, 'Example', { removed: true, order: ['text'], text: { text: LEAF.goneText } }),
    },
  };
}

export class FakeLiveCard {
  readonly account = 'acct-1';
  readonly doc = new Y.Doc();
  snapshot: CardSnapshot;
  readonly commands: Record<string, unknown>[] = [];
  /** How a structure command is answered. */
  answer: (command: Record<string, unknown>) => CommandResult | Promise<CommandResult> = () => ({
    status: 'committed',
    changed: true,
  });
  readonly applied: Draft['id'][] = [];
  readonly dismissed: Draft['id'][] = [];
  readonly recovered: FieldAddress[] = [];
  readonly dropped: FieldAddress[] = [];
  private readonly listeners = new Set<(snapshot: CardSnapshot) => void>();

  constructor(
    readonly document: string,
    registry: Record<string, unknown> = wordRegistry(),
  ) {
    this.snapshot = live_snapshot({
      meta: { generation: 'g1', revision: '1', structureRevision: '1', registry, draft: false },
    });
  }

  get live(): LiveCard {
    return this as unknown as LiveCard;
  }

  /** Writes the texts of some leaves, as a remote change would. */
  write(texts: Record<string, string>): void {
    this.doc.transact(() => {
      for (const [name, text] of Object.entries(texts)) {
        const shared = this.doc.getText(name);
        shared.delete(0, shared.length);
        shared.insert(0, text);
      }
    }, 'remote');
  }

  set(change: Partial<CardSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener(this.snapshot);
  }

  text(name: string): Y.Text {
    return this.doc.getText(name);
  }

  subscribe(listener: (snapshot: CardSnapshot) => void): () => void {
    this.listeners.add(listener);
    listener(this.snapshot);
    return () => this.listeners.delete(listener);
  }

  async command(intent: { command: Record<string, unknown> }): Promise<CommandResult> {
    this.commands.push(intent.command);
    return this.answer(intent.command);
  }

  pendingFields(): FieldAddress[] {
    return [];
  }
  pendingFor(): null {
    return null;
  }
  seedOf(): null {
    return null;
  }
  async writePending(): Promise<void> {}
  async seedPending(): Promise<void> {}
  async keepSeed(): Promise<void> {}
  async keep(): Promise<void> {}
  async movePending(): Promise<boolean> {
    return false;
  }
  applyDraft(id: Draft['id']): boolean {
    this.applied.push(id);
    return true;
  }
  async dismissDraft(id: Draft['id']): Promise<void> {
    this.dismissed.push(id);
  }
  async recoverPending(field: FieldAddress): Promise<void> {
    this.recovered.push(field);
  }
  async dropPending(field: FieldAddress): Promise<void> {
    this.dropped.push(field);
  }
}

/** A live editor that gives the card it is handed (or refuses, or gives nothing). */
export class FakeLiveEditor {
  refused = false;
  shown: LiveCard | null = null;
  readonly asked: string[] = [];
  hidden = 0;

  constructor(private readonly give: (document: string) => FakeLiveCard | 'refuse' | null) {}

  get live(): LiveEditor {
    return this as unknown as LiveEditor;
  }

  async show(document: string): Promise<LiveCard | null> {
    this.asked.push(document);
    const given = this.give(document);
    if (given === 'refuse') {
      this.refused = true;
      return null;
    }
    this.shown = given?.live ?? null;
    return this.shown;
  }

  hide(): void {
    this.hidden++;
    this.shown = null;
  }
}

export const draft = (id: number, leafName: string, extra: Partial<Draft> = {}): Draft => ({
  id,
  account: 'acct-1',
  document: 'r1/c1',
  created: 0,
  generation: 'g1',
  leaf: leafName,
  text: `draft ${id}`,
  base: '',
  server: null,
  reason: 'withheld',
  code: null,
  automatic: false,
  ...extra,
});

export const held = (rowId: string, field: string, language: string | null, text: string): PendingValue => ({
  account: 'acct-1',
  instance: 'i1',
  document: 'r1/c1',
  generation: 'g0',
  row: rowId,
  field,
  language,
  text,
  updated: 0,
  seed: null,
});
