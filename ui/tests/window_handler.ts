// A stand-in for the desktop window's script message handler that copies every message the way
// the engine does: with the structured clone algorithm. A message the engine cannot copy (a
// reactive state proxy) is never delivered and its promise never settles, as in the window.

export interface WindowHandler {
  /** Every message as the native side received it. */
  readonly received: unknown[];
  postMessage(message: unknown): Promise<unknown>;
}

export function engine_like_handler(answer: (message: unknown) => string = () => '{"ok":true,"value":null}'): WindowHandler {
  const received: unknown[] = [];
  return {
    received,
    postMessage(message: unknown): Promise<unknown> {
      let copy: unknown;
      try {
        copy = structuredClone(message);
      } catch {
        return new Promise(() => {});
      }
      received.push(copy);
      return Promise.resolve(answer(copy));
    },
  };
}
