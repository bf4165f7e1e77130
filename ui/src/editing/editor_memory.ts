// What the card editor remembers between sheets, per learner and library folder: the deck a card
// was last added to and, per deck, the answer language last chosen. Kept in the page's local
// storage under "fernwick-editor"; every read is bounded and checked, every storage failure is
// tolerated (the editor then simply remembers nothing).

export const MEMORY_KEY = 'fernwick-editor';
const MAX_ENTRIES = 200;
const MAX_KEY = 1024;
const MAX_VALUE = 128;
const MAX_RECORD = 262_144;

interface Entry {
  value: string;
  at: number;
}

type EntryMap = Map<string, Entry>;

interface Record_ {
  languages: EntryMap;
  decks: EntryMap;
}

/** The scope of a learner: the account id (or "guest") and the library folder. */
export function memory_scope(account: string | null, folder: string | null): string {
  return `${account ?? 'guest'}\n${folder ?? ''}`;
}

const is_object = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function read_map(value: unknown): EntryMap {
  if (!is_object(value)) return new Map();
  const entries: [string, Entry][] = [];
  for (const [key, entry] of Object.entries(value)) {
    if (key.length > MAX_KEY || !is_object(entry)) continue;
    const { value: text, at } = entry;
    if (typeof text !== 'string' || text.length > MAX_VALUE || typeof at !== 'number' || !Number.isFinite(at)) continue;
    entries.push([key, { value: text, at }]);
  }
  entries.sort((a, b) => b[1].at - a[1].at);
  return new Map(entries.slice(0, MAX_ENTRIES));
}

export class EditorMemory {
  constructor(
    private readonly storage: Storage | null,
    private readonly now: () => number = () => Date.now(),
  ) {}

  private read(): Record_ {
    let text: string | null = null;
    try {
      text = this.storage?.getItem(MEMORY_KEY) ?? null;
    } catch {
      text = null;
    }
    if (text === null || text.length > MAX_RECORD) return { languages: new Map(), decks: new Map() };
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = null;
    }
    if (!is_object(parsed)) return { languages: new Map(), decks: new Map() };
    return { languages: read_map(parsed.languages), decks: read_map(parsed.decks) };
  }

  private write(map: 'languages' | 'decks', key: string, value: string): void {
    if (key.length > MAX_KEY || value.length > MAX_VALUE) return;
    const record = this.read();
    const entries = record[map];
    entries.set(key, { value, at: this.now() });
    while (entries.size > MAX_ENTRIES) {
      let oldest: string | null = null;
      for (const [name, entry] of entries) if (oldest === null || entry.at < entries.get(oldest)!.at) oldest = name;
      entries.delete(oldest!);
    }
    try {
      this.storage?.setItem(
        MEMORY_KEY,
        JSON.stringify({ languages: Object.fromEntries(record.languages), decks: Object.fromEntries(record.decks) }),
      );
    } catch {
      // Not remembered; the editor works on without it.
    }
  }

  language(scope: string, deck: string): string | null {
    return this.read().languages.get(`${scope}\n${deck}`)?.value ?? null;
  }

  chooseLanguage(scope: string, deck: string, language: string): void {
    this.write('languages', `${scope}\n${deck}`, language);
  }

  lastDeck(scope: string): string | null {
    return this.read().decks.get(scope)?.value ?? null;
  }

  addedTo(scope: string, deck: string): void {
    this.write('decks', scope, deck);
  }
}

/** The memory over the page's local storage, or over nothing when the page has none. */
export function page_memory(): EditorMemory {
  let storage: Storage | null = null;
  try {
    storage = globalThis.localStorage ?? null;
  } catch {
    storage = null;
  }
  return new EditorMemory(storage);
}
