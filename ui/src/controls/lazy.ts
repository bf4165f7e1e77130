// Parts of the interface that the first screen does not show are built as scripts of their own
// and loaded on first use. A view keeps its component once loaded, so that every later opening
// draws it at once; a load that failed is tried again at the next opening.

export interface LazyView<C> {
  /** The component, once loaded; null before. */
  readonly current: C | null;
  /** Loads the component, once; answers the same promise while a load is under way. */
  load(): Promise<C>;
}

export function lazy_view<C>(load: () => Promise<{ default: C }>): LazyView<C> {
  let current: C | null = null;
  let loading: Promise<C> | null = null;
  return {
    get current() {
      return current;
    },
    load() {
      loading ??= load().then(
        (module) => (current = module.default),
        (error: unknown) => {
          loading = null;
          throw error;
        },
      );
      return loading;
    },
  };
}

interface IdleWindow {
  requestIdleCallback?: (callback: () => void, options?: { timeout: number }) => number;
  setTimeout: (callback: () => void, ms: number) => unknown;
}

/** How long a prefetch step waits for an idle moment at most, where the page can say when it is
 * idle; where it cannot, the pause between steps. */
export const PREFETCH_PAUSE_MS = 200;

/** Loads `views` one after another in the page's idle moments, so that the views a learner is
 * likely to open next are ready by then. A view that fails to load here is left for its first
 * opening to try again. */
export function prefetch(views: readonly LazyView<unknown>[], page: IdleWindow = window): void {
  const idle = (step: () => void) => {
    if (page.requestIdleCallback) page.requestIdleCallback(step, { timeout: PREFETCH_PAUSE_MS });
    else page.setTimeout(step, PREFETCH_PAUSE_MS);
  };
  const next = (index: number) => {
    if (index >= views.length) return;
    idle(() => {
      views[index].load().then(
        () => next(index + 1),
        () => next(index + 1),
      );
    });
  };
  next(0);
}
