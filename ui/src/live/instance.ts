// The device identity a page writes under for one account. A device-wide exclusive lock per
// instance keeps two pages or windows from writing as the same instance at once.
import type { InstanceRecord, LiveStore } from './store';
import type { LiveTransport, RegisterOutcome } from './transport';
import { encodeBase64Url } from './values';

/** The part of the Web Locks API the live cards use. */
export interface LockManagerLike {
  request(
    name: string,
    options: { ifAvailable: true },
    callback: (lock: unknown) => Promise<unknown> | unknown,
  ): Promise<unknown>;
}

export class LocksUnavailable extends Error {
  override name = 'LocksUnavailable';
  constructor() {
    super('This browser can’t keep two tabs from writing as one, so live editing is off.');
  }
}

export interface HeldInstance {
  record: InstanceRecord;
  release(): void;
}

export function lockName(account: string, id: string): string {
  return `fernwick-live/${account}/${id}`;
}

/** Takes the named lock if it is free; answers a release that gives it back once, or null. */
export function tryLock(locks: LockManagerLike, name: string): Promise<(() => void) | null> {
  return new Promise((resolve, reject) => {
    let giveBack = () => {};
    const held = new Promise<void>((done) => (giveBack = done));
    locks
      .request(name, { ifAvailable: true }, async (lock) => {
        if (!lock) {
          resolve(null);
          return;
        }
        let released = false;
        resolve(() => {
          if (released) return;
          released = true;
          giveBack();
        });
        await held;
      })
      .catch(reject);
  });
}

export async function lockInstance(locks: LockManagerLike, record: InstanceRecord): Promise<HeldInstance | null> {
  const release = await tryLock(locks, lockName(record.account, record.id));
  return release ? { record, release } : null;
}

export interface InstanceEnvironment {
  store: LiveStore;
  locks: LockManagerLike | null | undefined;
  now?: () => number;
  uuid?: () => string;
  randomBytes?: (count: number) => Uint8Array;
}

/** Takes the first free stored instance of the account, else makes and stores a new one. */
export async function acquireInstance(account: string, env: InstanceEnvironment): Promise<HeldInstance> {
  const locks = env.locks;
  if (!locks) throw new LocksUnavailable();
  for (const record of await env.store.instances(account)) {
    const held = await lockInstance(locks, record);
    if (held) return held;
  }
  const bytes = (env.randomBytes ?? ((n) => crypto.getRandomValues(new Uint8Array(n))))(32);
  const record: InstanceRecord = {
    account,
    id: (env.uuid ?? (() => crypto.randomUUID()))(),
    proof: encodeBase64Url(bytes),
    registered: false,
    created: (env.now ?? Date.now)(),
  };
  const held = await lockInstance(locks, record);
  if (!held) throw new Error('A new instance’s lock was already held.');
  try {
    await env.store.putInstance(record);
  } catch (error) {
    held.release();
    throw error;
  }
  return held;
}

/** Registers the held instance with the service once; the stored record remembers it. */
export async function registerInstance(
  transport: LiveTransport,
  store: LiveStore,
  held: HeldInstance,
  signal?: AbortSignal,
): Promise<RegisterOutcome> {
  if (held.record.registered) return { status: 'registered' };
  const outcome = await transport.registerInstance({ id: held.record.id, proof: held.record.proof }, signal);
  if (outcome.status === 'registered') {
    const record = { ...held.record, registered: true };
    await store.putInstance(record);
    held.record = record;
  }
  return outcome;
}
