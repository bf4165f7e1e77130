import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { BackendError } from '../src/lib/backend';
import { record_page_failures } from '../src/lib/page_failures';

// What the page hands to the outbox, as [method, code, error or kind].
const recorded: [string, string, unknown][] = [];

beforeAll(() => {
  record_page_failures(window, {
    capture: (event) => {
      recorded.push(['capture', event.code, event.kind]);
      return null;
    },
    captureError: (error, options) => {
      recorded.push(['captureError', options.code, error]);
      return null;
    },
  });
});

beforeEach(() => {
  recorded.length = 0;
});

describe('error events of the page', () => {
  const thrown = new TypeError('x is undefined');
  it.each([
    // The engines' resize-observer notices (WebKit's and Chromium's wording, and the older one).
    ['the notice of a resize loop', { message: 'ResizeObserver loop completed with undelivered notifications.' }, []],
    ['the older notice of a resize loop', { message: 'ResizeObserver loop limit exceeded' }, []],
    ['a thrown error', { message: 'Uncaught TypeError: x is undefined', error: thrown }, [['captureError', 'runtime-error', thrown]]],
    [
      'an error thrown with the wording of the notice',
      { message: 'ResizeObserver loop completed with undelivered notifications.', error: thrown },
      [['captureError', 'runtime-error', thrown]],
    ],
    ['an error event without an error object', { message: 'Script error.' }, [['captureError', 'runtime-error', 'Script error.']]],
  ])('%s', (_name, init, expected) => {
    window.dispatchEvent(new ErrorEvent('error', init));
    expect(recorded).toEqual(expected);
  });

  it('a script of our own that did not load is a resource failure; one of another origin is nothing', () => {
    for (const source of ['/assets/missing.js', 'https://elsewhere.example/x.js']) {
      const script = document.createElement('script');
      script.src = source;
      document.body.append(script);
      script.dispatchEvent(new Event('error'));
      script.remove();
    }
    expect(recorded).toEqual([['capture', 'resource-load', 'Error']]);
  });
});

describe('rejections nobody handled', () => {
  it.each([
    ['a failed command, which the command client records', new BackendError('Not found', 'not-found'), []],
    ['any other value', new RangeError('out of range'), [['captureError', 'unhandled-rejection', 'RangeError']]],
  ])('%s', (_name, reason, expected) => {
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason }));
    expect(recorded.map(([method, code, error]) => [method, code, (error as Error).name])).toEqual(expected);
  });
});
