// Fields of a live card that have no shared text yet: the learner's text waits on the device as a
// pending value while a structure command makes the field (or a new answer language) exist, then
// moves into the field's shared text.
import * as Y from 'yjs';
import type { CardSnapshot, CommandResult, LiveCard } from './card';
import { leafIn, readRegistry, type Registry } from './registry';
import { fieldKey, type FieldAddress, type Seed } from './store';

export const LONGEST_INITIAL = 2000;

export interface EnsureField {
  type: 'ensure_field';
  row: string;
  field: string;
  language?: string;
}

export type PendingState =
  | { kind: 'empty' }
  | { kind: 'making' }
  | { kind: 'made'; leaf: string }
  | { kind: 'refused'; code: string };

/** The first 2000 code points of a text, shortened until its NFC form has at most 2000. */
export function initialText(text: string): string {
  let points = [...text].slice(0, LONGEST_INITIAL);
  while ([...points.join('').normalize('NFC')].length > LONGEST_INITIAL) points = points.slice(0, -1);
  return points.join('');
}

function registryOf(snapshot: CardSnapshot): Registry | null {
  try {
    return snapshot.meta ? readRegistry(snapshot.meta.registry) : null;
  } catch {
    return null;
  }
}

export class PendingField {
  state: PendingState = { kind: 'empty' };
  readonly field: FieldAddress;
  readonly scratch: Y.Text;
  readonly writesLanguage: boolean;
  joined = false;
  /** The field's first text was written by this field's own language write. */
  private wroteInitial = false;
  private readonly scratchDoc = new Y.Doc();
  private lastTried: string | null = null;
  private trying = false;
  private waitingForLeaf = false;
  private disposed = false;
  private unsubscribe: (() => void) | null = null;
  private readonly listeners = new Set<(state: PendingState) => void>();

  constructor(
    readonly card: LiveCard,
    readonly command: EnsureField,
    first: string,
    private readonly definition: unknown | null,
    private readonly keeps: () => boolean,
  ) {
    this.field = { row: command.row, field: command.field, language: command.language ?? null };
    this.writesLanguage = card.seedOf(this.field) !== null || definition !== null;
    this.scratch = this.scratchDoc.getText('scratch');
    if (first !== '') this.scratch.insert(0, first);
    this.scratch.observe(() => this.changed());
    if (this.ready()) this.start();
  }

  onState(listener: (state: PendingState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(state: PendingState): void {
    this.state = state;
    for (const listener of [...this.listeners]) listener(state);
  }

  private changed(): void {
    if (this.disposed) return;
    void this.card.writePending(this.field, this.scratch.toString());
    if (this.ready()) this.start();
  }

  private ready(): boolean {
    const text = this.scratch.toString();
    if (this.card.seedOf(this.field)) return true;
    return this.writesLanguage ? text.trim() !== '' : text !== '';
  }

  private start(): void {
    if (this.state.kind !== 'empty') return;
    this.set({ kind: 'making' });
    this.unsubscribe = this.card.subscribe((snapshot) => this.consider(snapshot));
  }

  /** Each snapshot is a chance to send the command, at most once per qualifying snapshot. */
  private consider(snapshot: CardSnapshot): void {
    if (this.disposed || this.state.kind !== 'making' || this.trying) return;
    const registry = registryOf(snapshot);
    if (this.waitingForLeaf) {
      const leaf = registry && leafIn(registry, this.field.row, this.field.field, this.field.language);
      if (leaf) this.made(leaf, true, false);
      return;
    }
    const meta = snapshot.meta;
    if (!snapshot.editable || snapshot.commands > 0 || !meta) return;
    if (meta.structureRevision === this.lastTried) return;
    void this.attempt(meta.structureRevision, registry);
  }

  private async attempt(revision: string, registry: Registry | null): Promise<void> {
    this.trying = true;
    let command: Record<string, unknown> = { ...this.command };
    if (this.writesLanguage) {
      const seed = this.card.seedOf(this.field);
      const leaf = registry && leafIn(registry, this.field.row, this.field.field, this.field.language);
      if (leaf && (seed?.accepted || this.card.text(leaf).toString() !== '')) {
        this.trying = false;
        this.made(leaf, seed?.accepted === true, seed?.accepted === true);
        return;
      }
      const kept = seed ?? (await this.makeSeed());
      command = {
        type: 'write_language',
        row: this.field.row,
        field: this.field.field,
        language: this.field.language,
        initial: kept.initial,
      };
      if (kept.definition !== undefined && kept.definition !== null) command.definition = kept.definition;
    }
    let result: CommandResult;
    try {
      result = await this.card.command({ type: 'command', command }, revision);
    } finally {
      this.trying = false;
    }
    if (this.disposed) return;
    this.settled(result, revision);
  }

  private async makeSeed(): Promise<Seed> {
    const seed: Seed = { initial: initialText(this.scratch.toString()), keep: this.keeps() };
    if (this.definition !== null) seed.definition = this.definition;
    await this.card.seedPending(this.field, this.scratch.toString(), seed);
    return seed;
  }

  private settled(result: CommandResult, revision: string): void {
    switch (result.status) {
      case 'committed':
        if (result.leaf) return this.made(result.leaf, this.writesLanguage, this.writesLanguage);
        this.lastTried = revision;
        break;
      case 'refused':
        if (result.code === 'FIELD_CHANGED' && this.writesLanguage) {
          this.waitingForLeaf = true;
          break;
        }
        this.finish();
        this.set({ kind: 'refused', code: result.code });
        return;
      case 'kept':
        this.finish();
        return;
      case 'not-taken':
        this.lastTried = null;
        return;
      case 'unresolved':
      case 'stale':
        this.lastTried = revision;
        break;
    }
    // A later structure revision may already be known; anything else waits for the next snapshot.
    this.consider(this.card.snapshot);
  }

  private made(leaf: string, joined: boolean, wroteInitial: boolean): void {
    this.waitingForLeaf = false;
    this.joined = joined;
    this.wroteInitial = wroteInitial;
    this.finish();
    this.set({ kind: 'made', leaf });
  }

  private finish(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  /** Moves the scratch text into the made field; answers the leaf once it is there. */
  async commit(): Promise<string | null> {
    if (this.state.kind !== 'made') return null;
    const leaf = this.state.leaf;
    // Against the initial text only when this field's own write put it there: when someone else
    // made the field first, the learner's text is not in it and must not be taken as already sent.
    const base = this.wroteInitial ? (this.card.seedOf(this.field)?.initial ?? '') : '';
    if (!(await this.card.movePending(this.field, leaf, this.scratch.toString(), base))) return null;
    this.dispose();
    return leaf;
  }

  dispose(): void {
    this.disposed = true;
    this.finish();
    this.scratchDoc.destroy();
  }
}

interface Entry {
  pending: PendingField;
  composing: boolean;
  leaf: string | null;
  kept: boolean;
  keeping: boolean;
}

export type KeepLanguage = (account: string, language: string, definition: unknown) => Promise<boolean>;

/** Gives every field of a live card a text to type into, also before the field exists. */
export class LiveFields {
  private entries = new Map<string, Entry>();
  private readonly adding = new Map<string, unknown>();
  private readonly keptLanguages = new Set<string>();
  private readonly heldTexts = new Map<string, Y.Text>();
  private epoch: number;
  private readonly unsubscribe: () => void;

  constructor(
    private readonly card: LiveCard,
    private readonly keepLanguage: KeepLanguage | null = null,
  ) {
    this.epoch = card.snapshot.epoch;
    this.unsubscribe = card.subscribe((snapshot) => this.follow(snapshot));
    this.remake();
  }

  private follow(snapshot: CardSnapshot): void {
    if (snapshot.epoch !== this.epoch) {
      this.epoch = snapshot.epoch;
      this.remake();
    }
    if (snapshot.editable) for (const key of [...this.entries.keys()]) void this.commit(key);
  }

  private remake(): void {
    for (const entry of this.entries.values()) entry.pending.dispose();
    this.entries.clear();
    for (const field of this.card.pendingFields()) {
      const value = this.card.pendingFor(field);
      const seed = this.card.seedOf(field);
      if (seed?.keep && field.language) this.keptLanguages.add(field.language);
      if (value) this.make(field, value.text);
    }
  }

  private make(field: FieldAddress, first: string): Entry {
    const command: EnsureField = { type: 'ensure_field', row: field.row, field: field.field };
    if (field.language) command.language = field.language;
    const definition = field.language && this.adding.has(field.language) ? this.adding.get(field.language) : null;
    const language = field.language ?? null;
    const pending = new PendingField(this.card, command, first, definition ?? null, () =>
      language !== null && this.keptLanguages.has(language),
    );
    const entry: Entry = { pending, composing: false, leaf: null, kept: false, keeping: false };
    const key = fieldKey(field);
    this.entries.set(key, entry);
    pending.onState((state) => {
      if (state.kind === 'made') void this.commit(key);
    });
    return entry;
  }

  /** The shared text to bind for a field, in the order: entry, pending value, leaf, held, new. */
  text(field: FieldAddress, leaf: string | null): { text: Y.Text; readonly: boolean } {
    const key = fieldKey(field);
    let entry = this.entries.get(key);
    if (entry && entry.leaf === null && leaf !== null && entry.pending.state.kind === 'empty') {
      entry.pending.dispose();
      this.entries.delete(key);
      entry = undefined;
    }
    if (entry) return { text: entry.leaf ? this.card.text(entry.leaf) : entry.pending.scratch, readonly: false };
    const value = this.card.pendingFor(field);
    if (value && !value.held) return { text: this.make(field, value.text).pending.scratch, readonly: false };
    if (leaf !== null) return { text: this.card.text(leaf), readonly: false };
    if (value?.held) {
      let empty = this.heldTexts.get(key);
      if (!empty) {
        empty = new Y.Doc().getText('held');
        this.heldTexts.set(key, empty);
      }
      return { text: empty, readonly: true };
    }
    return { text: this.make(field, '').pending.scratch, readonly: false };
  }

  state(field: FieldAddress): PendingState | null {
    return this.entries.get(fieldKey(field))?.pending.state ?? null;
  }

  refusals(): number {
    let count = 0;
    for (const entry of this.entries.values()) if (entry.pending.state.kind === 'refused') count++;
    return count;
  }

  composing(field: FieldAddress, flag: boolean): void {
    const key = fieldKey(field);
    const entry = this.entries.get(key);
    if (!entry) return;
    entry.composing = flag;
    if (!flag) void this.commit(key);
  }

  /** Text typed into a read-only field is kept: in the scratch before the field exists, else as a
   * draft; a keystroke's attempt (`typed`) replaces the field's draft of the same read-only spell. */
  withheld(field: FieldAddress, leaf: string | null, value: string, typed = false): void {
    const entry = this.entries.get(fieldKey(field));
    if (leaf === null && entry && entry.leaf === null) {
      const scratch = entry.pending.scratch;
      scratch.doc?.transact(() => {
        scratch.delete(0, scratch.length);
        scratch.insert(0, value);
      });
      return;
    }
    const target = leaf ?? entry?.leaf ?? null;
    if (target === null) return;
    const base = this.card.text(target).toString();
    void (typed ? this.card.keepTyped(target, value, base) : this.card.keep(target, value, base, 'withheld'));
  }

  addLanguage(language: string, definition: unknown): void {
    this.adding.set(language, definition);
    for (const [key, entry] of [...this.entries]) {
      if (entry.pending.field.language === language && entry.leaf === null && !entry.pending.writesLanguage) {
        entry.pending.dispose();
        this.entries.delete(key);
      }
    }
  }

  dropLanguage(language: string): void {
    this.adding.delete(language);
  }

  get keptLanguageSet(): ReadonlySet<string> {
    return this.keptLanguages;
  }

  /** The names of the custom languages kept for new decks, from the definitions they were added
   * with (or that their fields' seeds keep after a rebuild): what the learner's own language list
   * needs beside the tags. */
  keptNames(): Record<string, string> {
    const names: Record<string, string> = {};
    for (const language of this.keptLanguages) {
      let definition = this.adding.get(language);
      for (const field of this.card.pendingFields()) {
        if (definition !== undefined && definition !== null) break;
        if (field.language === language) definition = this.card.seedOf(field)?.definition;
      }
      const name = (definition as { name?: unknown } | null | undefined)?.name;
      if (typeof name === 'string' && name !== '') names[language] = name;
    }
    return names;
  }

  /** How many fields were refused, and the first refusal's code. */
  refusal(field: FieldAddress): string | null {
    const state = this.entries.get(fieldKey(field))?.pending.state;
    return state?.kind === 'refused' ? state.code : null;
  }

  firstRefusal(): string | null {
    for (const entry of this.entries.values()) {
      if (entry.pending.state.kind === 'refused') return entry.pending.state.code;
    }
    return null;
  }

  keepLanguageFlag(language: string, keep: boolean): void {
    if (keep) this.keptLanguages.add(language);
    else this.keptLanguages.delete(language);
    for (const field of this.card.pendingFields()) {
      if (field.language === language && this.card.seedOf(field)) void this.card.keepSeed(field, keep);
    }
  }

  private async gate(entry: Entry): Promise<boolean> {
    const language = entry.pending.field.language;
    if (!language || !this.keptLanguages.has(language) || !entry.pending.joined || !this.keepLanguage) return true;
    if (entry.kept) return true;
    if (entry.keeping) return false;
    entry.keeping = true;
    try {
      entry.kept = await this.keepLanguage(this.card.account, language, this.card.seedOf(entry.pending.field)?.definition);
    } catch {
      entry.kept = false;
    } finally {
      entry.keeping = false;
    }
    return entry.kept;
  }

  private async commit(key: string): Promise<void> {
    const entry = this.entries.get(key);
    if (!entry || entry.leaf !== null || entry.composing || entry.pending.state.kind !== 'made') return;
    if (!(await this.gate(entry))) return;
    const leaf = await entry.pending.commit();
    if (leaf !== null && this.entries.get(key) === entry) entry.leaf = leaf;
  }

  dispose(): void {
    this.unsubscribe();
    for (const entry of this.entries.values()) entry.pending.dispose();
    this.entries.clear();
  }
}
