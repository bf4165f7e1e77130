// The page's own failures as error reports: a script or stylesheet of ours that did not load is a
// "resource-load", any other error event a "runtime-error", a rejection nobody handled (other than
// a command's failure, which the command client records) an "unhandled-rejection".

import { BackendError } from './backend';
import type { ErrorReportOutbox } from './outbox';

// The engines' notice that a resize observer's callback changed a size it observes, so the
// change waits for the next frame. It comes as an error event without an error object, and
// nothing of the page failed: the layout settles a frame later.
const RESIZE_LOOP_NOTICE = /^ResizeObserver loop /;

/** Whether an error event is the engines' resize-observer notice rather than a failure. */
function is_resize_loop_notice(event: ErrorEvent): boolean {
  return event.error == null && RESIZE_LOOP_NOTICE.test(event.message);
}

/** Records the failures of `page` in `outbox` from now on. */
export function record_page_failures(page: Window, outbox: Pick<ErrorReportOutbox, 'capture' | 'captureError'>): void {
  page.addEventListener(
    'error',
    (event) => {
      const target = event.target;
      if (target instanceof HTMLScriptElement || target instanceof HTMLLinkElement) {
        const address = target instanceof HTMLScriptElement ? target.src : target.href;
        if (address && new URL(address, page.location.href).origin === page.location.origin) {
          outbox.capture({ operation: 'resource', code: 'resource-load', kind: 'Error' });
        }
        return;
      }
      if (event instanceof ErrorEvent && !is_resize_loop_notice(event)) {
        outbox.captureError(event.error ?? event.message, { operation: 'runtime', code: 'runtime-error' });
      }
    },
    true,
  );
  page.addEventListener('unhandledrejection', (event) => {
    if (!(event.reason instanceof BackendError)) {
      outbox.captureError(event.reason, { operation: 'runtime', code: 'unhandled-rejection' });
    }
  });
}
