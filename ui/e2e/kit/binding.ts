// A page with one text area bound to a shared text, and a second document that exchanges every
// update with the first, for the tests to change the text as another learner would
// (`window.live`).
import { bindText, type BindingEvent } from '../../src/live/binding';
import { synced_docs } from '../../tests/live/synced_docs';

const { local, remote } = synced_docs();

const events: BindingEvent[] = [];
const field = document.getElementById('field') as HTMLTextAreaElement;
let binding = bindText(local.getText('field'), field, Symbol('page'), (event) => events.push(event));

const live = {
  /** The other learner's copy of the text. */
  remote: remote.getText('field'),
  /** The binding's events so far. */
  events,
  /** Starts over with the given text, the caret or selection at the given place. */
  reset(text: string, start: number, end = start): void {
    binding.destroy();
    const shared = local.getText('field');
    local.transact(() => {
      shared.delete(0, shared.length);
      shared.insert(0, text);
    });
    events.length = 0;
    binding = bindText(shared, field, Symbol('page'), (event) => events.push(event));
    field.focus();
    field.setSelectionRange(start, end);
  },
};
(window as unknown as { live: typeof live }).live = live;
document.body.dataset.ready = 'true';
