// The editor of a shared deck's name and description: saves carry the revision they were based on,
// a lost answer is sent again unchanged, and a conflict shows the other version without
// overwriting it.
import { ScopedChannel, type Problem } from './scoped_channel';

export interface Details {
  revision: number;
  title: string;
  description: string | null;
}

export interface DetailsRequest {
  operation_id: string;
  base_revision: number;
  title: string;
  description: string | null;
}

export interface DetailsBackend {
  sharedDetails(deck: string): Promise<unknown>;
  saveSharedDetails(deck: string, fields: Record<string, unknown>): Promise<unknown>;
}

const LIMIT = 2000;

function read_details(answer: unknown): (Details & { refreshing: boolean }) | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { revision, title, description, refreshing } = answer as Record<string, unknown>;
  if (typeof revision !== 'number' || !Number.isSafeInteger(revision) || revision < 0) return null;
  if (typeof title !== 'string' || (description !== null && typeof description !== 'string')) return null;
  return { revision, title, description, refreshing: refreshing === true };
}

/** A form value as it is saved: trimmed of Unicode white space and in NFC. */
function clean(text: string): string {
  return text.replace(/^\s+|\s+$/gu, '').normalize('NFC');
}

function length(text: string): number {
  return [...text].length;
}

export class DetailsEditor {
  base = $state<Details | null>(null);
  title = $state('');
  description = $state('');
  loading = $state(false);
  saving = $state(false);
  problem = $state<Problem | null>(null);
  latest = $state<Details | null>(null);
  unconfirmed = $state<DetailsRequest | null>(null);
  saved = $state(false);
  refreshing = $state(false);
  private closed = false;
  private readonly channel: ScopedChannel;

  constructor(
    backend: DetailsBackend,
    deck: string,
    private readonly uuid: () => string = () => crypto.randomUUID(),
  ) {
    this.channel = new ScopedChannel(
      () => backend.sharedDetails(deck),
      (input) => backend.saveSharedDetails(deck, input),
    );
  }

  private show(details: Details): void {
    this.base = details;
    this.title = details.title;
    this.description = details.description ?? '';
  }

  async open(): Promise<void> {
    this.loading = true;
    const read = await this.channel.read(read_details);
    this.loading = false;
    if (this.closed) return;
    if (read.ok) this.show(read.value);
    else this.problem = read.problem;
  }

  get values(): { title: string; description: string | null } {
    const description = clean(this.description);
    return { title: clean(this.title), description: description === '' ? null : description };
  }

  get titleProblem(): 'empty' | 'long' | null {
    const title = this.values.title;
    return title === '' ? 'empty' : length(title) > LIMIT ? 'long' : null;
  }

  get descriptionProblem(): 'long' | null {
    const description = this.values.description;
    return description !== null && length(description) > LIMIT ? 'long' : null;
  }

  get changed(): boolean {
    const values = this.values;
    return this.base !== null && (values.title !== this.base.title || values.description !== this.base.description);
  }

  get retrying(): boolean {
    const values = this.values;
    return (
      this.unconfirmed !== null &&
      values.title === this.unconfirmed.title &&
      values.description === this.unconfirmed.description
    );
  }

  get ready(): boolean {
    return (
      !this.loading &&
      !this.saving &&
      !this.closed &&
      this.base !== null &&
      this.problem !== 'denied' &&
      this.problem !== 'gone' &&
      this.latest === null &&
      this.titleProblem === null &&
      this.descriptionProblem === null &&
      (this.changed || this.retrying)
    );
  }

  async save(): Promise<void> {
    if (!this.ready || this.base === null) return;
    const request: DetailsRequest = this.retrying
      ? this.unconfirmed!
      : {
          operation_id: this.uuid(),
          base_revision: this.unconfirmed?.base_revision ?? this.base.revision,
          ...this.values,
        };
    this.saving = true;
    this.saved = false;
    this.problem = null;
    const answer = await this.channel.save({ ...request }, read_details);
    this.saving = false;
    if (this.closed) return;
    if (answer.ok) {
      this.unconfirmed = null;
      const value = answer.value;
      const theirs = { revision: value.revision, title: value.title, description: value.description };
      if (value.title !== request.title || value.description !== request.description) {
        this.latest = theirs;
        this.problem = 'conflict';
        return;
      }
      const values = this.values;
      this.base = theirs;
      if (values.title === request.title && values.description === request.description) this.show(theirs);
      this.saved = !this.changed;
      this.refreshing = value.refreshing;
      return;
    }
    if (answer.problem === 'unknown') {
      this.unconfirmed = request;
      this.problem = 'unknown';
      return;
    }
    if (answer.problem !== 'conflict') {
      this.problem = answer.problem;
      return;
    }
    const read = await this.channel.read(read_details);
    if (this.closed) return;
    if (!read.ok) {
      this.problem = ['denied', 'gone', 'signed-out'].includes(read.problem) ? read.problem : 'conflict';
      return;
    }
    this.unconfirmed = null;
    const theirs = { revision: read.value.revision, title: read.value.title, description: read.value.description };
    const values = this.values;
    if (theirs.title === values.title && theirs.description === values.description) {
      this.show(theirs);
      this.saved = true;
    } else {
      this.latest = theirs;
      this.problem = 'conflict';
    }
  }

  useTheirs(): void {
    if (this.latest === null) return;
    this.show(this.latest);
    this.latest = null;
    this.problem = null;
  }

  /** Saves the learner's form over the other version, knowingly: based on their revision. */
  async keepMine(): Promise<void> {
    if (this.latest === null) return;
    this.base = this.latest;
    this.latest = null;
    this.problem = null;
    await this.save();
  }

  close(): void {
    this.closed = true;
  }
}
