// The results of leave and stop requests that finish later ("sharing-retained"). A dialog that is
// showing the outcome itself registers its deck, so that the result goes to it rather than to a
// notification; whatever no dialog takes is shown as a notification.
import { BackendError } from '../lib/backend';

export interface RetirementResult {
  /** "complete", or a state in which the native side still holds the request open. */
  state: string;
  /** The id of the native side's leave or stop record. */
  retention: string;
  /** Library paths of the file copies kept. */
  kept: string[];
}

const is_record = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A stop or leave answer, checked field by field. */
export function read_retirement_result(value: unknown): RetirementResult {
  if (
    !is_record(value) ||
    typeof value.state !== 'string' ||
    typeof value.retention !== 'string' ||
    !Array.isArray(value.kept) ||
    !value.kept.every((path) => typeof path === 'string')
  ) {
    throw new BackendError('The answer to the sharing request could not be read.', 'invalid-response');
  }
  return { state: value.state, retention: value.retention, kept: [...value.kept] as string[] };
}

export class RetirementReports {
  /** Decks whose dialog shows the outcome itself. */
  private readonly registered = new Set<string>();
  /** Results that arrived for a registered deck, by deck and retention id. */
  private readonly held = new Map<string, Map<string, RetirementResult>>();
  /** Retention ids whose result a dialog has shown already, so their event is ignored. */
  private readonly reported = new Set<string>();
  private readonly callbacks = new Map<string, (result: RetirementResult) => void>();

  /** `show` puts a result of a deck into a notification. */
  constructor(private readonly show: (deck: string, result: RetirementResult) => void) {}

  reporting(deck: string, on: boolean): void {
    if (on) {
      this.registered.add(deck);
      return;
    }
    this.registered.delete(deck);
    this.showHeld(deck, null);
  }

  /** The dialog showed the result of `retention` itself. Results of the deck's other requests
   * that arrived meanwhile are shown now; nothing else would ever show them. */
  reportedResult(deck: string, retention: string): void {
    this.registered.delete(deck);
    if (!this.held.get(deck)?.delete(retention)) this.reported.add(retention);
    this.showHeld(deck, null);
  }

  /** Hands the result for `retention` to `callback`, at once when it arrived already; answers the
   * function that withdraws the callback. */
  waitFor(deck: string, retention: string, callback: (result: RetirementResult) => void): () => void {
    this.registered.delete(deck);
    const result = this.held.get(deck)?.get(retention);
    this.held.get(deck)?.delete(retention);
    this.showHeld(deck, retention);
    if (result !== undefined) {
      callback(result);
      return () => {};
    }
    this.callbacks.set(retention, callback);
    return () => {
      if (this.callbacks.get(retention) === callback) this.callbacks.delete(retention);
    };
  }

  /** A result from "sharing-retained". */
  arrived(deck: string, result: RetirementResult): void {
    const retention = result.retention;
    if (this.reported.delete(retention)) return;
    const callback = this.callbacks.get(retention);
    if (callback !== undefined) {
      this.callbacks.delete(retention);
      callback(result);
    } else if (this.registered.has(deck)) {
      let results = this.held.get(deck);
      if (results === undefined) this.held.set(deck, (results = new Map()));
      results.set(retention, result);
    } else {
      this.show(deck, result);
    }
  }

  /** Shows the deck's held results, except the one for `except`. */
  private showHeld(deck: string, except: string | null): void {
    const results = this.held.get(deck);
    if (results === undefined) return;
    for (const [retention, result] of [...results]) {
      if (retention === except) continue;
      results.delete(retention);
      this.show(deck, result);
    }
    if (results.size === 0) this.held.delete(deck);
  }
}
