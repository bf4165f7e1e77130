// Two documents that exchange every update, as two learners on one card: what one changes shows in
// the other, with the origin "remote".
import * as Y from 'yjs';

export function synced_docs(): { local: Y.Doc; remote: Y.Doc } {
  const local = new Y.Doc();
  const remote = new Y.Doc();
  local.on('update', (update: Uint8Array, origin: unknown) => {
    if (origin !== 'remote') Y.applyUpdate(remote, update, 'remote');
  });
  remote.on('update', (update: Uint8Array, origin: unknown) => {
    if (origin !== 'remote') Y.applyUpdate(local, update, 'remote');
  });
  return { local, remote };
}
