// The signed-in learner's own profile: its confirmed state, the picture being cropped, and the
// photo changes sent through the profile lane with their phases. A change whose answer never
// arrived stays `unknown` and can only be sent again unchanged or discarded.
import { crop_of, normalize_view, type CropView } from './crop';
import type { RequestLane } from './lane';
import type { PreparedPicture } from './picture';
import { reason_of, retry_after_of, type Reason } from './reasons';
import { read_state_answer, type ProfileState } from './records';

export type Action = 'save' | 'remove';

export type Phase =
  | { name: 'idle' }
  | { name: 'reading' }
  | { name: 'editing' }
  | { name: 'sending'; action: Action }
  | { name: 'unknown'; action: Action }
  | { name: 'conflict'; action: Action }
  | { name: 'refused'; action: Action; reason: Reason; retryAfter: number | null };

export type ChangeRequest =
  | { kind: 'save'; expected_revision: number; crop: { x: number; y: number; size: number }; image: string }
  | { kind: 'remove'; expected_revision: number };

export interface Settled {
  action: Action;
  ok: boolean;
  reason: Reason | null;
}

export interface ProfileDeps {
  lane: RequestLane;
  request: (request: { kind: 'get' } | ChangeRequest) => Promise<unknown>;
  prepare: (file: Blob) => Promise<PreparedPicture>;
  /** Evicts the learner's cached photos older than a revision. */
  forgetPhotosBefore: (revision: number) => void;
  /** A change settled; `watched` tells whether an overlay was looking. */
  settled: (settled: Settled, watched: boolean) => void;
}

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(text);
}

export class LearnerProfile {
  confirmed = $state<ProfileState | null>(null);
  loading = $state(false);
  loadFailure = $state<Reason | null>(null);
  picture = $state.raw<PreparedPicture | null>(null);
  view = $state<CropView | null>(null);
  refusal = $state<Reason | null>(null);
  phase = $state<Phase>({ name: 'idle' });
  watching = $state(0);
  outcome = $state<{ n: number; settled: Settled | null }>({ n: 0, settled: null });

  /** The revision the next change is based on, when one is remembered. */
  private expected: number | null = null;
  private lastRequest: { request: ChangeRequest; action: Action } | null = null;
  private refreshing = false;
  private again = false;
  /** A revision the running refresh must reach, else it runs once more. */
  private awaited: number | null = null;
  private choices = 0;
  private alive = true;

  constructor(private readonly deps: ProfileDeps) {}

  get locked(): boolean {
    return this.phase.name === 'sending' || this.phase.name === 'unknown';
  }

  /** Reads the profile; calls during a running refresh make it run once more. */
  refresh(): void {
    if (!this.alive) return;
    if (this.refreshing) {
      this.again = true;
      return;
    }
    void this.load();
  }

  private async load(): Promise<void> {
    this.refreshing = true;
    this.loading = true;
    try {
      do {
        this.again = false;
        try {
          const state = read_state_answer(await this.deps.lane.run(() => this.deps.request({ kind: 'get' }), () => this.alive));
          if (!this.alive) return;
          this.loadFailure = null;
          this.accept(state);
          if (this.awaited !== null && state.revision < this.awaited) this.again = true;
          else this.awaited = null;
        } catch (error) {
          if (!this.alive) return;
          this.loadFailure = reason_of(error);
        }
      } while (this.again && this.alive);
    } finally {
      this.refreshing = false;
      this.loading = false;
    }
  }

  /** Refreshes unless the confirmed revision has reached `revision` already. */
  expect(revision: number): void {
    if (this.confirmed !== null && this.confirmed.revision >= revision) return;
    if (this.refreshing) this.awaited = Math.max(this.awaited ?? 0, revision);
    else this.refresh();
  }

  private accept(state: ProfileState): void {
    const current = this.confirmed;
    if (current && (state.revision < current.revision || (state.revision === current.revision && state.photo === current.photo))) {
      return;
    }
    this.confirmed = state;
    if ((this.picture !== null || this.phase.name === 'reading') && this.expected === null) this.expected = state.revision;
    if (state.photo === null) this.deps.forgetPhotosBefore(state.revision);
  }

  /** Reads a chosen picture; only the latest choice counts. */
  async choose(file: Blob): Promise<void> {
    if (this.locked || !this.alive) return;
    const choice = ++this.choices;
    if (this.picture === null) this.expected = this.confirmed?.revision ?? null;
    this.phase = { name: 'reading' };
    let prepared: PreparedPicture;
    try {
      prepared = await this.deps.prepare(file);
    } catch (error) {
      if (choice !== this.choices || !this.alive) return;
      this.refusal = reason_of(error);
      this.phase = { name: this.picture ? 'editing' : 'idle' };
      return;
    }
    if (choice !== this.choices || !this.alive) {
      prepared.close();
      return;
    }
    this.picture?.close();
    this.picture = prepared;
    this.view = normalize_view({}, prepared.width, prepared.height);
    this.refusal = null;
    this.phase = { name: 'editing' };
  }

  setView(view: CropView): void {
    if (this.picture) this.view = normalize_view(view, this.picture.width, this.picture.height);
  }

  /** Sends the picture with the view's crop. */
  save(): void {
    const { picture, view, confirmed } = this;
    if (!picture || !view || !confirmed || this.locked || this.phase.name === 'reading' || this.phase.name === 'idle') return;
    this.send(
      {
        kind: 'save',
        expected_revision: this.expected ?? confirmed.revision,
        crop: crop_of(view, picture.width, picture.height),
        image: base64(picture.bytes),
      },
      'save',
    );
  }

  /** Removes the confirmed photo. */
  remove(): void {
    const confirmed = this.confirmed;
    if (this.picture || !confirmed || confirmed.photo === null || this.locked) return;
    this.send({ kind: 'remove', expected_revision: confirmed.revision }, 'remove');
  }

  /** Sends the change whose answer never arrived again, exactly as before. */
  retry(): void {
    if (this.phase.name !== 'unknown' || !this.lastRequest) return;
    this.send(this.lastRequest.request, this.lastRequest.action);
  }

  private async send(request: ChangeRequest, action: Action): Promise<void> {
    this.lastRequest = { request, action };
    this.phase = { name: 'sending', action };
    let settled: Settled;
    try {
      const state = read_state_answer(await this.deps.lane.run(() => this.deps.request(request), () => this.alive));
      if (!this.alive) return;
      this.accept(state);
      this.closePicture();
      this.expected = null;
      this.lastRequest = null;
      this.phase = { name: 'idle' };
      settled = { action, ok: true, reason: null };
    } catch (error) {
      if (!this.alive) return;
      const reason = reason_of(error);
      if (reason === 'no-answer') {
        this.phase = { name: 'unknown', action };
      } else if (reason === 'conflict') {
        this.phase = { name: 'conflict', action };
        this.expected = null;
        this.refresh();
      } else {
        this.phase = { name: 'refused', action, reason, retryAfter: retry_after_of(error) };
      }
      settled = { action, ok: false, reason };
    }
    this.outcome = { n: this.outcome.n + 1, settled };
    this.deps.settled(settled, this.watching > 0);
  }

  /** Closes the picture and forgets the change; not while one is being sent. */
  discard(): void {
    if (this.phase.name === 'sending') return;
    const wasUnknown = this.phase.name === 'unknown';
    this.choices += 1;
    this.closePicture();
    this.refusal = null;
    this.lastRequest = null;
    this.expected = null;
    this.phase = { name: 'idle' };
    if (wasUnknown) this.refresh();
  }

  /** An overlay looks at the profile until the answered function is called. */
  watch(): () => void {
    this.watching += 1;
    if (!this.locked) this.refresh();
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.watching -= 1;
    };
  }

  private closePicture(): void {
    this.picture?.close();
    this.picture = null;
    this.view = null;
  }

  dispose(): void {
    this.alive = false;
    this.choices += 1;
    this.closePicture();
  }
}
