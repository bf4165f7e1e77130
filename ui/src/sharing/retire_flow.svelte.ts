// Ending one's part in a shared deck: stopping sharing (the owner), leaving it (a member), or
// removing it from the library (access has ended, or leaving without a copy). Before the request
// goes out, the flow makes sure no edit made on this PC is lost silently: unsent changes are sent,
// kept as drafts, or let go of. The share panel and the deck page host it and draw its text,
// details and buttons from the rules below.
import { BackendError } from '../lib/backend';
import type { SharingMessages } from '../lib/i18n/sharing';
import type { HeldCommandCopy } from '../live/held';
import { read_retirement_result, type RetirementResult } from './retirement_reports';
import { held_text } from './share_panel';

/** What this PC holds for the deck that the service has not received. */
export interface RetireCounts {
  changes: number;
  drafts: number;
  documents: string[];
}

/** A stored structure change of a live card, which holds no text and so can't become a draft. */
export type HeldCommand = HeldCommandCopy;

export type RetireStep =
  | { name: 'idle' }
  | { name: 'checking' }
  | { name: 'unsent'; counts: RetireCounts; tried: boolean }
  | { name: 'sending'; counts: RetireCounts }
  | { name: 'keeping'; counts: RetireCounts }
  | { name: 'commands'; counts: RetireCounts; commands: HeldCommand[] }
  | { name: 'confirm'; drafts: number }
  | { name: 'ending'; drafts: number }
  | { name: 'result'; result: RetirementResult }
  | { name: 'held'; state: string; kept: string[]; retention: string | null }
  | { name: 'failed'; message: string };

export type RetireAction = 'stop' | 'leave';
export type Unsendable = 'ended' | 'study' | 'here' | null;

/** The deck's current role (null once access has ended) and whether it is edited live. */
export interface RetireSource {
  role: string | null;
  live: boolean;
}

/** What the flow needs from the application controller. */
export interface RetireHost {
  backend: {
    retirementCheck(deck: string): Promise<unknown>;
    stopSharing(deck: string, accepted: unknown): Promise<unknown>;
    leaveDeck(deck: string, keep: boolean, accepted: unknown): Promise<unknown>;
    sharing(deck: string): Promise<unknown>;
  };
  account: { state: string };
  /** Whether live editing is available in this interface. */
  liveEditing: boolean;
  closeLive(): Promise<void>;
  sendHeld(documents: string[]): Promise<void>;
  keepHeld(documents: string[]): Promise<HeldCommand[]>;
  letGoOf(documents: string[], commands: HeldCommand[]): Promise<HeldCommand[]>;
  reportingRetirement(deck: string, on: boolean): void;
  reportedRetirement(deck: string, retention: string): void;
  heldRetirement(deck: string, retention: string, callback: (result: RetirementResult) => void): () => void;
  refreshSharing(): Promise<void>;
  explain(error: unknown): string;
}

const BUSY = new Set<RetireStep['name']>(['checking', 'sending', 'keeping', 'ending']);

const is_record = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const is_count = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

/** The retirement check's answer, checked field by field. */
export function read_counts(value: unknown): RetireCounts {
  if (
    !is_record(value) ||
    !is_count(value.changes) ||
    !is_count(value.drafts) ||
    !Array.isArray(value.documents) ||
    !value.documents.every((document) => typeof document === 'string')
  ) {
    throw new BackendError('The answer to "retirement-check" could not be read.', 'invalid-response');
  }
  return { changes: value.changes, drafts: value.drafts, documents: [...value.documents] as string[] };
}

/** The counts an "unsent-changes" failure carries: numbers `changes` and `drafts` and a list
 * `documents`, of which only the texts are kept; null for any other failure. */
function unsent_counts(error: unknown): RetireCounts | null {
  if (!(error instanceof BackendError) || error.code !== 'unsent-changes') return null;
  const data = error.data;
  if (!is_record(data) || typeof data.changes !== 'number' || typeof data.drafts !== 'number') return null;
  if (!Array.isArray(data.documents)) return null;
  const documents = data.documents.filter((document): document is string => typeof document === 'string');
  return { changes: data.changes, drafts: data.drafts, documents };
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

export class RetireFlow {
  step = $state.raw<RetireStep>({ name: 'idle' });
  shown = $state.raw<RetireStep>({ name: 'idle' });
  private disposed = false;
  private cancelHeld: (() => void) | null = null;

  constructor(
    private readonly host: RetireHost,
    readonly deck: string,
    readonly action: RetireAction,
    readonly keepCopy: boolean,
    private readonly source: RetireSource,
  ) {}

  get busy(): boolean {
    return BUSY.has(this.step.name);
  }

  /** The final request was answered: with its result, or held open by the native side. */
  get asked(): boolean {
    return this.step.name === 'result' || this.step.name === 'held';
  }

  /** Why unsent changes can only be kept as drafts here, or null when they can be sent. */
  get unsendable(): Unsendable {
    if (this.source.role === null) return 'ended';
    if (this.source.role === 'study') return 'study';
    return this.source.live && this.host.account.state === 'signed_in' && this.host.liveEditing ? null : 'here';
  }

  /** A busy step keeps the previous step's text and buttons on the screen until the next one. */
  private set(step: RetireStep): void {
    this.step = step;
    if (!(BUSY.has(step.name) && this.shown.name !== 'idle')) this.shown = step;
  }

  private take(counts: RetireCounts, tried: boolean): void {
    if (counts.changes > 0) this.set({ name: 'unsent', counts, tried });
    else this.set({ name: 'confirm', drafts: counts.drafts });
  }

  private fail(error: unknown): void {
    this.set({ name: 'failed', message: this.host.explain(error) });
  }

  private async recheck(): Promise<void> {
    this.take(read_counts(await this.host.backend.retirementCheck(this.deck)), true);
  }

  async begin(): Promise<void> {
    this.set({ name: 'checking' });
    try {
      await this.host.closeLive();
      this.take(read_counts(await this.host.backend.retirementCheck(this.deck)), false);
    } catch (error) {
      this.fail(error);
    }
  }

  async send(): Promise<void> {
    const step = this.step;
    if (step.name !== 'unsent' || this.unsendable !== null) return;
    this.set({ name: 'sending', counts: step.counts });
    try {
      await this.host.sendHeld(step.counts.documents);
      await this.recheck();
    } catch (error) {
      this.fail(error);
    }
  }

  async keep(): Promise<void> {
    const step = this.step;
    if (step.name !== 'unsent') return;
    this.set({ name: 'keeping', counts: step.counts });
    try {
      const commands = await this.host.keepHeld(step.counts.documents);
      if (commands.length > 0) this.set({ name: 'commands', counts: step.counts, commands });
      else await this.recheck();
    } catch (error) {
      this.fail(error);
    }
  }

  async letGo(): Promise<void> {
    const step = this.step;
    if (step.name !== 'commands') return;
    this.set({ name: 'keeping', counts: step.counts });
    try {
      const left = await this.host.letGoOf(step.counts.documents, step.commands);
      if (left.length > 0) this.set({ name: 'commands', counts: step.counts, commands: left });
      else await this.recheck();
    } catch (error) {
      this.fail(error);
    }
  }

  /** Sends the stop or leave request with the drafts the learner confirmed. */
  async end(): Promise<void> {
    const step = this.step;
    if (step.name !== 'confirm') return;
    const drafts = step.drafts;
    this.set({ name: 'ending', drafts });
    this.host.reportingRetirement(this.deck, true);
    let result: RetirementResult;
    try {
      const backend = this.host.backend;
      result = read_retirement_result(
        this.action === 'stop'
          ? await backend.stopSharing(this.deck, drafts)
          : await backend.leaveDeck(this.deck, this.keepCopy, drafts),
      );
    } catch (error) {
      this.host.reportingRetirement(this.deck, false);
      if (this.disposed) return;
      await this.failedEnd(error);
      void this.host.refreshSharing();
      return;
    }
    if (this.disposed) return;
    if (result.state === 'complete') {
      this.host.reportedRetirement(this.deck, result.retention);
      this.set({ name: 'result', result });
    } else {
      const retention = result.retention;
      this.set({ name: 'held', state: result.state, kept: result.kept, retention });
      this.cancelHeld?.();
      this.cancelHeld = this.host.heldRetirement(this.deck, retention, (final) => {
        const now = this.step;
        if (now.name === 'held' && now.retention === retention) this.set({ name: 'result', result: final });
      });
    }
    void this.host.refreshSharing();
  }

  /** A failed final request: more unsent work than was accepted goes back to the learner's
   * choice; a request the native side recorded anyway shows as held. */
  private async failedEnd(error: unknown): Promise<void> {
    const counts = unsent_counts(error);
    if (counts !== null) {
      this.take(counts, false);
      return;
    }
    let leaving: Record<string, unknown> | null = null;
    try {
      const view = await this.host.backend.sharing(this.deck);
      leaving = is_record(view) && is_record(view.leaving) ? view.leaving : null;
    } catch {
      leaving = null;
    }
    if (this.disposed) return;
    if (leaving !== null) {
      this.set({ name: 'held', state: String(leaving.state), kept: strings(leaving.kept), retention: null });
    } else {
      this.fail(error);
    }
  }

  cancel(): void {
    if (this.busy) return;
    this.set({ name: 'idle' });
  }

  dispose(): void {
    this.disposed = true;
    this.cancelHeld?.();
    this.cancelHeld = null;
    if (this.step.name === 'ending') this.host.reportingRetirement(this.deck, false);
  }
}

// --- What the hosts show ---

function confirmation(flow: RetireFlow, m: SharingMessages): string {
  if (flow.action === 'stop') return m.stopConfirm;
  return flow.keepCopy ? m.leaveKeep : m.leaveConfirm;
}

/** The flow's text for the step on the screen. */
export function flow_text(flow: RetireFlow, m: SharingMessages): string {
  const shown = flow.shown;
  switch (shown.name) {
    case 'idle':
      return '';
    case 'checking':
      return confirmation(flow, m);
    case 'confirm':
    case 'ending':
      return shown.drafts > 0
        ? `${confirmation(flow, m)} ${m.draftsStay(shown.drafts, flow.keepCopy)}`
        : confirmation(flow, m);
    case 'unsent': {
      const count = shown.counts.changes;
      const reason = flow.unsendable;
      if (reason === 'ended') return m.unsentEnded(count);
      if (reason === 'study') return m.unsentStudy(count);
      if (reason === 'here') return m.unsentHere(count);
      return shown.tried ? m.unsentStill(count) : m.unsentSend(count);
    }
    case 'sending':
      return m.sendingHeld;
    case 'keeping':
      return m.keepingHeld;
    case 'commands':
      return m.commandsLead(shown.commands.length);
    case 'result':
      return flow.action === 'stop' ? m.stopped : flow.keepCopy ? m.left : m.removed;
    case 'held':
      return held_text(shown.state, flow.action, m);
    case 'failed':
      return shown.message;
  }
}

export interface FlowButton {
  key: 'done' | 'close' | 'cancel' | 'keep' | 'send' | 'let-go' | 'final';
  label: string;
  variant: 'primary' | 'secondary' | 'ghost' | 'danger';
  disabled: boolean;
}

/** The buttons for the step on the screen. "done" and "close" of an asked flow hand control back
 * to the host; "close" of a failed flow cancels it. */
export function flow_buttons(flow: RetireFlow, m: SharingMessages): FlowButton[] {
  const shown = flow.shown;
  const busy = flow.busy;
  const cancel: FlowButton = { key: 'cancel', label: m.cancel, variant: 'ghost', disabled: busy };
  switch (shown.name) {
    case 'result':
      return [{ key: 'done', label: m.done, variant: 'primary', disabled: false }];
    case 'held':
    case 'failed':
      return [{ key: 'close', label: m.close, variant: 'secondary', disabled: false }];
    case 'unsent': {
      if (flow.unsendable !== null) return [cancel, { key: 'keep', label: m.keepAsDrafts, variant: 'primary', disabled: busy }];
      const buttons = [cancel];
      if (shown.tried) buttons.push({ key: 'keep', label: m.keepAsDrafts, variant: 'secondary', disabled: busy });
      buttons.push({ key: 'send', label: shown.tried ? m.sendAgain : m.sendNow, variant: 'primary', disabled: busy });
      return buttons;
    }
    case 'commands':
      return [cancel, { key: 'let-go', label: m.letThemGo(shown.commands.length), variant: 'danger', disabled: busy }];
    default: {
      const keeps = flow.action === 'leave' && flow.keepCopy;
      const label =
        flow.step.name === 'ending'
          ? flow.action === 'stop'
            ? m.stopping
            : m.leaving
          : flow.action === 'stop'
            ? m.stopSharing
            : keeps
              ? m.leave
              : m.forget;
      return [
        cancel,
        { key: 'final', label, variant: keeps ? 'primary' : 'danger', disabled: busy || shown.name !== 'confirm' },
      ];
    }
  }
}

/** The card editor's labels of a field, as a change description names it. */
export interface FieldLabels {
  front: string;
  translation: string;
  note: string;
  romanization: string;
  lemma: string;
  hanja: string;
  pos: string;
  register: string;
  kind: string;
}

function field_label(command: Record<string, unknown>, labels: FieldLabels, languageName: (tag: string) => string): string {
  const field = typeof command.field === 'string' ? command.field : '';
  const names: Record<string, string> = {
    text: labels.front,
    meaning: labels.translation,
    note: labels.note,
    romanization: labels.romanization,
    lemma: labels.lemma,
    hanja: labels.hanja,
    pos: labels.pos,
    register: labels.register,
    kind: labels.kind,
  };
  const name = Object.hasOwn(names, field) ? names[field] : field;
  return typeof command.language === 'string' && command.language !== ''
    ? `${name} · ${languageName(command.language)}`
    : name;
}

/** One line describing a change that holds no text, from its intent. */
export function describe_command(
  held: HeldCommand,
  m: SharingMessages,
  labels: FieldLabels,
  languageName: (tag: string) => string,
): string {
  const intent = is_record(held.intent) ? held.intent : {};
  if (intent.type === 'purge') return m.cmdPurge;
  if (intent.type === 'reset') return m.cmdReset;
  const command = is_record(intent.command) ? intent.command : {};
  switch (command.type) {
    case 'add_row':
      return m.cmdAddRow;
    case 'remove_row':
      return m.cmdRemoveRow;
    case 'restore_row':
      return m.cmdRestoreRow;
    case 'move_row':
      return m.cmdMoveRow;
    case 'ensure_field':
    case 'write_language':
      return m.cmdField(field_label(command, labels, languageName));
    case 'set_choice':
      return m.cmdChoice(field_label(command, labels, languageName), String(command.value ?? ''));
    default:
      return String(command.type ?? intent.type ?? '');
  }
}

/** "Copy as text": each change's description, a line feed and its intent as JSON, the changes
 * separated by an empty line. */
export function commands_text(
  commands: readonly HeldCommand[],
  describe: (held: HeldCommand) => string,
): string {
  return commands.map((held) => `${describe(held)}\n${JSON.stringify(held.intent)}`).join('\n\n');
}
