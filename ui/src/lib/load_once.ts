// A load (a script of the interface, most often) that runs once: later calls share its promise,
// and one that failed runs again at the next call.
export function load_once<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    pending ??= load().catch((error: unknown) => {
      pending = null;
      throw error;
    });
    return pending;
  };
}
