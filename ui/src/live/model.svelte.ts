// The model the card editor binds to while it edits a shared card live: the registry read from the
// card's metadata, the card projected for the form, a text for every field, and the structure
// commands behind choices, examples and new answer languages.
import type * as Y from 'yjs';
import type { CardSnapshot, LiveCard } from './card';
import { LiveFields, type KeepLanguage } from './fields';
import { projectCard, readRegistry, type Registry, type RegistryRow } from './registry';
import type { FieldAddress } from './store';
import type { Trouble } from './status';

export interface FieldBinding {
  text: Y.Text;
  readonly: boolean;
  oncomposing(flag: boolean): void;
  /** An attempt to change a read-only field; `typed` when it came from a keystroke. */
  onwithheld(value: string, typed: boolean): void;
}

export class LiveCardModel {
  snapshot = $state.raw<CardSnapshot>(null as unknown as CardSnapshot);
  changes = $state(0);
  problem = $state.raw<Trouble | null>(null);
  choices = $state.raw<Record<string, unknown>>({});
  readonly fields: LiveFields;
  private parsedFrom: unknown = undefined;
  private parsed: Registry | null = null;
  private parsedEpoch: number | null = null;
  private watchedDoc: Y.Doc | null = null;
  private readonly bump = () => this.changes++;
  private readonly unsubscribe: () => void;

  constructor(
    readonly card: LiveCard,
    keep: KeepLanguage | null = null,
  ) {
    this.fields = new LiveFields(card, keep);
    this.unsubscribe = card.subscribe((snapshot) => {
      this.snapshot = snapshot;
      this.follow();
      this.settleChoices();
      this.changes++;
    });
  }

  private follow(): void {
    if (this.watchedDoc === this.card.doc) return;
    this.watchedDoc?.off('update', this.bump);
    this.watchedDoc = this.card.doc;
    this.watchedDoc.on('update', this.bump);
  }

  /** The card's structure. While the card has no metadata (a lost connection clears it until
   * the service sends it again) the one last read stays, so that the fields keep showing their
   * text; a rebuild may change the structure and drops it. */
  get registry(): Registry | null {
    const meta = this.snapshot.meta;
    if (meta === null && this.snapshot.epoch === this.parsedEpoch) return this.parsed;
    const raw = meta?.registry ?? null;
    if (raw !== this.parsedFrom) {
      this.parsedFrom = raw;
      try {
        this.parsed = raw === null ? null : readRegistry(raw);
      } catch {
        this.parsed = null;
      }
    }
    this.parsedEpoch = this.snapshot.epoch;
    return this.parsed;
  }

  get root(): RegistryRow | null {
    const registry = this.registry;
    return registry ? registry.rows[registry.root] : null;
  }

  get examples(): RegistryRow[] {
    const registry = this.registry;
    const ids = this.root?.lists.examples?.ids ?? [];
    return ids.map((id) => registry!.rows[id]).filter((row) => row && !row.removed && !row.purged);
  }

  /** The card for the editor's form: the projection with defaults and the local choices. */
  get projected(): Record<string, unknown> | null {
    void this.changes;
    const registry = this.registry;
    if (!registry) return null;
    const card = projectCard(registry, (leaf) => this.card.text(leaf).toString());
    if (!card) return null;
    card.text ??= '';
    card.meaning ??= {};
    if (Array.isArray(card.examples)) {
      for (const example of card.examples as Record<string, unknown>[]) {
        example.text ??= '';
        example.meaning ??= {};
      }
    }
    return { ...card, ...this.choices };
  }

  get trouble(): Trouble | null {
    if (this.problem) return this.problem;
    const code = this.fields.firstRefusal();
    return code === null ? null : { kind: 'refused', code };
  }

  private leaf(address: FieldAddress): string | null {
    const row = this.registry?.rows[address.row];
    if (!row) return null;
    return address.language ? (row.localized[address.field]?.[address.language] ?? null) : (row.text[address.field] ?? null);
  }

  field(row: string, field: string, language: string | null = null): FieldBinding {
    const address: FieldAddress = { row, field, language };
    const leaf = this.leaf(address);
    const given = this.fields.text(address, leaf);
    return {
      text: given.text,
      readonly: !this.snapshot.editable || given.readonly,
      oncomposing: (flag) => this.fields.composing(address, flag),
      onwithheld: (value, typed) => this.fields.withheld(address, leaf, value, typed),
    };
  }

  presence(row: string, field: string, language: string | null = null): { card: LiveCard; text: Y.Text } {
    return { card: this.card, text: this.field(row, field, language).text };
  }

  refusal(row: string, field: string, language: string | null = null): string | null {
    return this.fields.refusal({ row, field, language });
  }

  /** Runs one structure command against the card's structure revision; true when committed. */
  private async run(command: Record<string, unknown>): Promise<boolean> {
    const revision = this.snapshot.meta?.structureRevision;
    if (revision === undefined) return false;
    this.problem = null;
    const result = await this.card.command({ type: 'command', command }, revision);
    if (result.status === 'committed') return true;
    if (result.status === 'refused') this.problem = { kind: 'refused', code: result.code };
    else if (result.status !== 'kept') this.problem = { kind: 'not-made' };
    return false;
  }

  async choose(field: string, value: unknown): Promise<void> {
    const root = this.root;
    if (!root) return;
    this.choices = { ...this.choices, [field]: value };
    const done = await this.run({ type: 'set_choice', row: root.id, field, value });
    if (!done && this.choices[field] === value) {
      const { [field]: _dropped, ...rest } = this.choices;
      this.choices = rest;
    }
  }

  private settleChoices(): void {
    const values = this.root?.values;
    if (!values) return;
    const rest = Object.fromEntries(
      Object.entries(this.choices).filter(([field, value]) => JSON.stringify(values[field]) !== JSON.stringify(value)),
    );
    if (Object.keys(rest).length !== Object.keys(this.choices).length) this.choices = rest;
  }

  async addExample(language: string): Promise<boolean> {
    const root = this.root;
    if (!root) return false;
    const after = this.examples.at(-1)?.id ?? null;
    return this.run({ type: 'add_row', parent: root.id, list: 'examples', after, language });
  }

  async removeExample(row: string): Promise<boolean> {
    return this.run({ type: 'remove_row', row });
  }

  where(row: string): 'card' | { example: number; of: number } | null {
    if (this.root?.id === row) return 'card';
    const examples = this.examples;
    const at = examples.findIndex((example) => example.id === row);
    return at < 0 ? null : { example: at + 1, of: examples.length };
  }

  leafOf(leaf: string): FieldAddress | null {
    for (const row of Object.values(this.registry?.rows ?? {})) {
      for (const [field, value] of Object.entries(row.text)) if (value === leaf) return { row: row.id, field, language: null };
      for (const [field, languages] of Object.entries(row.localized)) {
        for (const [language, value] of Object.entries(languages)) if (value === leaf) return { row: row.id, field, language };
      }
    }
    return null;
  }

  addLanguage(language: string, definition: unknown): void {
    this.fields.addLanguage(language, definition);
  }

  dropLanguage(language: string): void {
    this.fields.dropLanguage(language);
  }

  get keptLanguages(): string[] {
    return [...this.fields.keptLanguageSet];
  }

  keepLanguage(language: string, flag: boolean): void {
    this.fields.keepLanguageFlag(language, flag);
    this.changes++;
  }

  /** The names of the kept custom languages, by tag. */
  get keptNames(): Record<string, string> {
    void this.changes;
    return this.fields.keptNames();
  }

  keeps(language: string): boolean {
    return this.fields.keptLanguageSet.has(language);
  }

  /** Whether any text of the card is written in the language. */
  writtenIn(language: string): boolean {
    for (const row of Object.values(this.registry?.rows ?? {})) {
      for (const languages of Object.values(row.localized)) {
        const leaf = languages[language];
        if (leaf && this.card.text(leaf).toString().trim() !== '') return true;
      }
    }
    return this.card.pendingFields().some((field) => field.language === language);
  }

  value(field: string): unknown {
    return field in this.choices ? this.choices[field] : this.root?.values[field];
  }

  dispose(): void {
    this.unsubscribe();
    this.watchedDoc?.off('update', this.bump);
    this.fields.dispose();
  }
}
