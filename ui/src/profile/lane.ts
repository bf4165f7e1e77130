// A request lane: a few slots for jobs that run at once and a bounded list of jobs waiting for a
// slot. A waiting job carries a test of whether it is still wanted; jobs no longer wanted are
// dropped whenever the lane is used, and fail when their turn comes.
import { ProfileFailure } from './reasons';

interface Waiting {
  start: () => void;
  fail: (error: ProfileFailure) => void;
  wanted: () => boolean;
}

const full = () => new ProfileFailure('busy', 'Too many profile requests are waiting.');
const unwanted = () => new ProfileFailure('account-changed', 'The profile request was no longer wanted.');

export class RequestLane {
  private free: number;
  private readonly waiting: Waiting[] = [];

  constructor(
    slots: number,
    private readonly maxWaiting: number,
  ) {
    this.free = slots;
  }

  run<T>(job: () => Promise<T>, wanted: () => boolean = () => true): Promise<T> {
    this.dropUnwanted();
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        let settled: Promise<T>;
        try {
          settled = job();
        } catch (error) {
          settled = Promise.reject(error);
        }
        settled.then(resolve, reject).finally(() => this.next());
      };
      if (this.free > 0) {
        this.free -= 1;
        start();
      } else if (this.waiting.length >= this.maxWaiting) {
        reject(full());
      } else {
        this.waiting.push({ start, fail: reject, wanted });
      }
    });
  }

  private dropUnwanted(): void {
    for (let i = this.waiting.length - 1; i >= 0; i -= 1) {
      if (!this.waiting[i].wanted()) this.waiting.splice(i, 1)[0].fail(unwanted());
    }
  }

  /** A finished job hands its slot to the first waiting job that is still wanted. */
  private next(): void {
    for (let job = this.waiting.shift(); job; job = this.waiting.shift()) {
      if (job.wanted()) {
        job.start();
        return;
      }
      job.fail(unwanted());
    }
    this.free += 1;
  }
}
