// The learner's reduced-motion preference on this device, and the system's. The choice is kept
// in local storage under "fernwick-motion" ("reduced" or "system"); while it is chosen the
// document root carries data-motion-preference="reduced", which the styles follow. Another
// page's choice arrives through the storage event. Made once per page (`motion`).

export const MOTION_KEY = 'fernwick-motion';
const QUERY = '(prefers-reduced-motion: reduce)';

export interface MotionPlace {
  /** The page's local storage; null when it cannot be reached. */
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  /** The media query list of the system's reduced-motion setting; null when there is none. */
  media: Pick<MediaQueryList, 'matches' | 'addEventListener' | 'removeEventListener'> | null;
  root: HTMLElement;
  /** Where storage events of other pages arrive. */
  events: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
}

function read_stored(storage: MotionPlace['storage']): string | null {
  try {
    return storage?.getItem(MOTION_KEY) ?? null;
  } catch {
    return null;
  }
}

export class MotionPreference {
  chosen = $state(false);
  system = $state(false);
  unsaved = $state(false);
  reduced = $derived(this.chosen || this.system);

  private readonly stops: (() => void)[] = [];

  constructor(private readonly place: MotionPlace) {
    this.heard(read_stored(place.storage));
    const media = place.media;
    if (media) {
      this.system = media.matches;
      const follow = () => (this.system = media.matches);
      media.addEventListener('change', follow);
      this.stops.push(() => media.removeEventListener('change', follow));
    }
    const events = place.events;
    if (events) {
      // A null key is a clear of the whole storage.
      const listen = (event: StorageEvent) => {
        if (event.key === MOTION_KEY || event.key === null) this.heard(event.key === null ? null : event.newValue);
      };
      events.addEventListener('storage', listen);
      this.stops.push(() => events.removeEventListener('storage', listen));
    }
  }

  /** Applies a value stored by this or another page: "reduced" chooses reduced motion, anything
   * else (another value, none) does not. */
  heard(value: string | null): void {
    this.apply(value === 'reduced');
  }

  /** The learner's choice: applied at once and stored; `unsaved` tells when it could not be. */
  choose(reduced: boolean): void {
    this.apply(reduced);
    try {
      if (!this.place.storage) throw new Error('no storage');
      this.place.storage.setItem(MOTION_KEY, reduced ? 'reduced' : 'system');
      this.unsaved = false;
    } catch {
      this.unsaved = true;
    }
  }

  stop(): void {
    for (const stop of this.stops.splice(0)) stop();
  }

  private apply(chosen: boolean): void {
    this.chosen = chosen;
    if (chosen) this.place.root.dataset.motionPreference = 'reduced';
    else delete this.place.root.dataset.motionPreference;
  }
}

function page_place(): MotionPlace {
  let storage: Storage | null = null;
  try {
    storage = window.localStorage;
  } catch {
    storage = null;
  }
  return {
    storage,
    media: typeof matchMedia === 'function' ? matchMedia(QUERY) : null,
    root: document.documentElement,
    events: window,
  };
}

let made: MotionPreference | null = null;

/** The page's motion preference, made on first use. */
export function motion(): MotionPreference {
  return (made ??= new MotionPreference(page_place()));
}

/** A duration of the interface: 0 under reduced motion, else as given. */
export function duration(ms: number): number {
  return motion().reduced ? 0 : ms;
}
