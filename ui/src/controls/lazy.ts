// Parts of the interface that the first screen does not show are built as scripts of their own
// and loaded on first use. A view keeps its component once loaded, so that every later opening
// draws it at once; a load that failed is tried again at the next opening.
import { load_once } from '../lib/load_once';

export interface LazyView<C> {
  /** The component, once loaded; null before. */
  readonly current: C | null;
  /** Loads the component, once; answers the same promise while a load is under way. */
  load(): Promise<C>;
}

export function lazy_view<C>(load: () => Promise<{ default: C }>): LazyView<C> {
  let current: C | null = null;
  return {
    get current() {
      return current;
    },
    load: load_once(() => load().then((module) => (current = module.default))),
  };
}

/** Starts loading `views`, in that order; a view that fails to load here is left for its first
 * opening to try again. */
export function prefetch(views: readonly LazyView<unknown>[]): void {
  for (const view of views) view.load().catch(() => {});
}
