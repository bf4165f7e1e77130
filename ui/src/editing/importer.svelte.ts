// The import sheet's state: a source read into a reviewable import on the native side, options
// revised 250 ms after the last change, rows paged in, and the commit. Every piece of work runs
// in one queue, in arrival order; closing lets the queue finish and then cancels the import.
import type { CardRecord } from '../controls/card_record';
import { BackendError } from '../lib/backend';
import type { AppController } from '../lib/controller.svelte';

export const REVISE_DELAY_MS = 250;
const LISTED_ROWS = 12;

export interface TableOptions {
  delimiter: 'comma' | 'semicolon' | 'tab';
  header: boolean;
  html: boolean;
  spreadsheet_literals: boolean;
  kind: 'basic' | 'word';
  columns: Record<'front' | 'back' | 'tags' | 'note' | 'reading' | 'examples', number | null>;
}

export interface ImportOptions {
  title: string;
  language: string;
  answer_language: string;
  custom_languages: Record<string, { name: string }>;
  table: TableOptions | null;
}

export interface PreviewRow {
  row: number;
  card: CardRecord | null;
  skipped: string | null;
  detail: unknown;
}

export interface Preview {
  handle: unknown;
  revision: number;
  options: ImportOptions;
  target: string | null;
  total_rows: number;
  added: number;
  skipped: number;
  rows: PreviewRow[];
  skips: { reason: string; rows: number[] }[];
  conversions: { notice: string; rows: number[] }[];
  columns: { index: number; name: string | null; sample: string }[];
  problems: unknown[];
}

const is_record = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const is_count = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value) && value >= 0;
const is_rows = (value: unknown): value is number[] => Array.isArray(value) && value.every(is_count);

function read_table(value: unknown): TableOptions | null | undefined {
  if (value === null) return null;
  if (!is_record(value) || !is_record(value.columns)) return undefined;
  const { delimiter, header, html, spreadsheet_literals, kind, columns } = value;
  if (!['comma', 'semicolon', 'tab'].includes(delimiter as string) || !['basic', 'word'].includes(kind as string)) return undefined;
  if (typeof header !== 'boolean' || typeof html !== 'boolean' || typeof spreadsheet_literals !== 'boolean') return undefined;
  const fields = ['front', 'back', 'tags', 'note', 'reading', 'examples'] as const;
  if (!fields.every((field) => columns[field] === null || columns[field] === undefined || is_count(columns[field]))) return undefined;
  return {
    delimiter: delimiter as TableOptions['delimiter'],
    header,
    html,
    spreadsheet_literals,
    kind: kind as TableOptions['kind'],
    columns: Object.fromEntries(fields.map((field) => [field, (columns[field] as number | null | undefined) ?? null])) as TableOptions['columns'],
  };
}

function read_options(value: unknown): ImportOptions | null {
  if (!is_record(value) || typeof value.title !== 'string' || typeof value.language !== 'string') return null;
  if (typeof value.answer_language !== 'string') return null;
  const table = read_table(value.table ?? null);
  if (table === undefined) return null;
  const custom: Record<string, { name: string }> = {};
  if (is_record(value.custom_languages)) {
    for (const [id, definition] of Object.entries(value.custom_languages)) {
      if (is_record(definition) && typeof definition.name === 'string') custom[id] = { name: definition.name };
    }
  }
  return { title: value.title, language: value.language, answer_language: value.answer_language, custom_languages: custom, table };
}

/** Rows as the sheet shows them; malformed ones are left out. */
export function read_rows(value: unknown): PreviewRow[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(
      (row): row is Record<string, unknown> =>
        is_record(row) &&
        is_count(row.row) &&
        (row.card === null || (is_record(row.card) && typeof row.card.text === 'string')) &&
        (row.skipped === null || row.skipped === undefined || typeof row.skipped === 'string'),
    )
    .map((row) => ({
      row: row.row as number,
      card: (row.card as CardRecord | null) ?? null,
      skipped: (row.skipped as string | null | undefined) ?? null,
      detail: row.detail ?? null,
    }));
}

function read_groups<K extends string>(value: unknown, key: K): ({ [P in K]: string } & { rows: number[] })[] {
  if (!Array.isArray(value)) return [];
  return value.filter((group) => is_record(group) && typeof group[key] === 'string' && is_rows(group.rows)) as ({
    [P in K]: string;
  } & { rows: number[] })[];
}

/** A preview answer, checked field by field; refused as a whole when its core does not fit. */
export function read_preview(value: unknown): Preview {
  const options = is_record(value) ? read_options(value.options) : null;
  if (
    !is_record(value) ||
    value.handle === null ||
    value.handle === undefined ||
    !is_count(value.revision) ||
    options === null ||
    !(value.target === null || value.target === undefined || typeof value.target === 'string') ||
    !is_count(value.total_rows) ||
    !is_count(value.added) ||
    !is_count(value.skipped)
  ) {
    throw new BackendError('The import preview could not be read.', 'invalid-response');
  }
  const columns = Array.isArray(value.columns)
    ? value.columns
        .filter((column) => is_record(column) && is_count(column.index))
        .map((column) => ({
          index: column.index as number,
          name: typeof column.name === 'string' ? column.name : null,
          sample: typeof column.sample === 'string' ? column.sample : '',
        }))
    : [];
  return {
    handle: value.handle,
    revision: value.revision,
    options,
    target: (value.target as string | null | undefined) ?? null,
    total_rows: value.total_rows,
    added: value.added,
    skipped: value.skipped,
    rows: read_rows(value.rows),
    skips: read_groups(value.skips, 'reason'),
    conversions: read_groups(value.conversions, 'notice'),
    columns,
    problems: Array.isArray(value.problems) ? value.problems : [],
  };
}

/** "Row 3", or "Rows 1, 2, 3", with only the first 12 listed and how many more follow. */
export function rows_text(rows: readonly number[], words: { row: string; rows: string; andMore: (count: number) => string }): string {
  if (rows.length === 1) return `${words.row} ${rows[0]}`;
  const listed = rows.slice(0, LISTED_ROWS).join(', ');
  const more = rows.length > LISTED_ROWS ? words.andMore(rows.length - LISTED_ROWS) : '';
  return `${words.rows} ${listed}${more}`;
}

const copy = (options: ImportOptions): ImportOptions => JSON.parse(JSON.stringify(options));

// The last sheet's closing: the next sheet reads its source only after it.
let lastClosing: Promise<void> = Promise.resolve();

export interface ImportOpening {
  target: string | null;
  text: string | null;
  review: unknown;
}

export class Importer {
  preview = $state.raw<Preview | null>(null);
  rows = $state.raw<PreviewRow[]>([]);
  options = $state<ImportOptions | null>(null);
  target = $state<string | null>(null);
  working = $state<null | 'reading' | 'revising' | 'committing'>(null);
  error = $state<string | null>(null);
  sourceError = $state<string | null>(null);
  problems = $state.raw<unknown[]>([]);
  pending = $state(false);
  loadingMore = $state(false);
  rowsError = $state<string | null>(null);
  text = $state('');
  /** The last revision asked for. */
  counter = 0;
  private queue: Promise<void> = Promise.resolve();
  private closing = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly previous: Promise<void>;
  /** The overlay this sheet was opened as; closing clears only that one. */
  private readonly opened: unknown;

  constructor(
    readonly app: AppController,
    readonly opening: ImportOpening,
  ) {
    this.previous = lastClosing;
    this.opened = app.overlay;
    this.target = opening.target;
  }

  /** Starts as the overlay says: a given preview, a given text, or the choice screen. */
  start(): void {
    if (this.opening.review !== null && this.opening.review !== undefined) {
      try {
        this.adopt(read_preview(this.opening.review));
      } catch (error) {
        this.sourceError = this.app.explain(error);
      }
    } else if (this.opening.text !== null) {
      this.text = this.opening.text;
      this.readText();
    }
  }

  private enqueue(work: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(() => (this.closing ? undefined : work())).catch(() => {});
    return this.queue;
  }

  ready = $derived(
    this.preview !== null && !this.pending && this.working === null && this.error === null && this.preview.added > 0,
  );

  // --- Sources ---

  private read(source: () => Promise<unknown>): Promise<void> {
    return this.enqueue(async () => {
      this.working = 'reading';
      const repeat = this.pending && this.preview !== null;
      try {
        await this.previous;
        const answer = await source();
        if (answer === null) return;
        this.adopt(read_preview(answer));
      } catch (error) {
        this.sourceError = this.app.explain(error);
        this.problems = error instanceof BackendError ? error.problems : [];
      } finally {
        this.working = null;
      }
      if (repeat) this.schedule();
    });
  }

  pickFile(): Promise<void> {
    return this.read(() => this.app.backend.pickImport(this.target));
  }

  readText(): Promise<void> {
    const text = this.text;
    if (text.trim() === '') return Promise.resolve();
    return this.read(() => this.app.backend.beginImport(text, this.target));
  }

  adopt(preview: Preview): void {
    this.counter = preview.revision;
    this.pending = false;
    this.problems = [];
    this.sourceError = null;
    this.error = null;
    this.options = copy(preview.options);
    this.target = preview.target;
    this.preview = preview;
    this.rows = preview.rows;
    const options = this.options;
    const defaults = this.app.defaults;
    if (options.table !== null && this.target === null && this.app.accountId !== null && defaults.ready) {
      const shown = defaults.defaults;
      const language = shown.learning_language ?? options.language;
      const answer = shown.answer_languages[0] ?? options.answer_language;
      if (language !== options.language || answer !== options.answer_language) {
        const known = { ...options.custom_languages, ...shown.custom_languages };
        options.language = language;
        options.answer_language = answer;
        options.custom_languages = Object.fromEntries(
          [language, answer].filter((tag) => Object.hasOwn(known, tag)).map((tag) => [tag, { name: known[tag].name }]),
        );
        this.schedule();
      }
    }
  }

  // --- Revisions ---

  /** Edits the options and schedules a revision. */
  change(edit: (options: ImportOptions) => void): void {
    if (this.options === null) return;
    edit(this.options);
    this.schedule();
  }

  setTarget(target: string | null): void {
    this.target = target;
    const deck = target === null ? null : this.app.library?.decks.find((entry) => entry.id === target);
    if (deck && this.options?.table) this.options.language = deck.language;
    this.schedule();
  }

  private schedule(): void {
    if (this.closing) return;
    this.pending = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.enqueue(() => this.revise());
    }, REVISE_DELAY_MS);
  }

  private async revise(): Promise<void> {
    const preview = this.preview;
    if (preview === null || this.options === null) return;
    const number = ++this.counter;
    this.working = 'revising';
    this.pending = false;
    const options = copy(this.options);
    const target = this.target;
    try {
      const answer = read_preview(await this.app.backend.reviseImport(preview.handle, number, options, target));
      if (number !== this.counter) return;
      this.preview = answer;
      this.rows = answer.rows;
      this.rowsError = null;
      this.error = null;
      if (!this.pending) {
        this.options = copy(answer.options);
        this.target = answer.target;
      }
    } catch (error) {
      if (error instanceof BackendError && error.code === 'busy') {
        this.schedule();
      } else if (number === this.counter) {
        this.error = this.app.explain(error);
        this.pending = true;
      }
    } finally {
      this.working = null;
    }
  }

  // --- Rows ---

  async more(): Promise<void> {
    const preview = this.preview;
    if (preview === null || this.loadingMore || this.rows.length >= preview.total_rows) return;
    this.loadingMore = true;
    this.rowsError = null;
    try {
      const page = read_rows(await this.app.backend.importRows(preview.handle, preview.revision, this.rows.length));
      if (this.preview === preview) this.rows = [...this.rows, ...page];
    } catch (error) {
      if (this.preview === preview) this.rowsError = this.app.explain(error);
    } finally {
      this.loadingMore = false;
    }
  }

  // --- Commit and closing ---

  commit(): Promise<void> {
    if (!this.ready) return Promise.resolve();
    const preview = this.preview!;
    return this.enqueue(async () => {
      if (this.preview !== preview || this.pending || this.error !== null) return;
      this.working = 'committing';
      try {
        const answer = await this.app.backend.commitImport(preview.handle, preview.revision);
        const deck = is_record(answer) && is_record(answer.deck) ? answer.deck : null;
        if (!deck || typeof deck.id !== 'string' || typeof deck.title !== 'string' || !is_count((answer as { added?: unknown }).added)) {
          throw new BackendError('The answer to "commit_import" could not be read.', 'invalid-response');
        }
        const added = (answer as { added: number }).added;
        const words = this.app.m.editing.import;
        this.app.notify(preview.target !== null ? words.added(added, deck.title) : words.imported(deck.title, added));
        this.closing = true;
        this.stopTimer();
        this.app.go({ name: 'deck', id: deck.id });
      } catch (error) {
        this.error = this.app.explain(error);
        if (error instanceof BackendError && error.code === 'conflict') this.schedule();
      } finally {
        this.working = null;
      }
    });
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Closes the sheet: the queued work finishes, then the import is cancelled. */
  close(): Promise<void> {
    if (this.working === 'committing') return lastClosing;
    if (this.app.overlay === this.opened) this.app.overlay = null;
    this.stopTimer();
    if (this.closing) return lastClosing;
    this.closing = true;
    const done = this.queue.then(async () => {
      const handle = this.preview?.handle;
      if (handle !== undefined && handle !== null) await this.app.backend.cancelImport(handle).catch(() => {});
    });
    lastClosing = done;
    return done;
  }
}
