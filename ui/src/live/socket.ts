// A socket of WebSocket shape over the native tunnel: the native side owns the service's socket
// and its credits; this side opens it with `live_context` and `live_open`, hands frames over one
// at a time with `live_send`, acknowledges what it received with `live_ack`, and reads the
// tunnel's events from a channel of its own.
import type { Bridge, PageChannel } from '../native/bridge';
import type { LiveSocketLike } from './transport';
import { isRecord, utf8Length } from './values';

export const MAX_FRAME_BYTES = 262144;
export const MAX_FRAMES_HANDED = 64;
export const MAX_BYTES_HANDED = 1048576;
export const CLOSE_TOO_BIG = 1009;
export const CLOSE_TRY_LATER = 1013;
export const CLOSE_HAND_OVER_FAILED = 1011;
export const CLOSE_OPEN_FAILED = 1006;

const OPEN_FAILURES: Record<string, number> = {
  'wrong-account': 4403,
  'signed-out': 4401,
  busy: CLOSE_TRY_LATER,
};

/** What the socket needs of the desktop shell: commands that fail with the command's error
 * {code, message}, and ordered channels from the native side. */
export type LivePlatform = Pick<Bridge, 'invoke' | 'channel'>;

interface Opened {
  page: string;
  connection: string;
}

/** The close code an opening failure becomes. */
export function openFailureCode(error: unknown): number {
  const code = isRecord(error) ? error.code : undefined;
  return (typeof code === 'string' && OPEN_FAILURES[code]) || CLOSE_OPEN_FAILED;
}

/** A failure marked with the close code it becomes. */
class OpenFailed extends Error {
  constructor(readonly code: number) {
    super('The live connection could not be opened.');
  }
}

export class LiveSocket implements LiveSocketLike {
  readyState = 0;
  protocol = '';
  bufferedAmount = 0;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code: number; reason: string; wasClean?: boolean }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;

  private readonly opened: Promise<Opened | null>;
  private chain: Promise<void> = Promise.resolve();
  private handed = 0;
  private received = -1;
  private acknowledging = false;
  private channel: PageChannel | null = null;

  constructor(
    private readonly platform: LivePlatform,
    account: string,
    page: Promise<string>,
  ) {
    this.opened = this.open(account, page);
  }

  private async open(account: string, pageToken: Promise<string>): Promise<Opened | null> {
    try {
      const channel = await this.platform.channel((text) => this.receive(text));
      this.channel = channel;
      const page = await pageToken.catch((error: unknown) => {
        throw new OpenFailed(openFailureCode(error));
      });
      const connection = await this.platform
        .invoke('live_open', { expectedAccount: account, page, channel: channel.arg })
        .catch((error: unknown) => {
          throw new OpenFailed(openFailureCode(error));
        });
      if (typeof connection !== 'string') throw new OpenFailed(CLOSE_OPEN_FAILED);
      return { page, connection };
    } catch (error) {
      this.report(error instanceof OpenFailed ? error.code : CLOSE_OPEN_FAILED, '');
      return null;
    }
  }

  send(frame: string): void {
    if (this.readyState === 0) throw new DOMException('The socket is not open yet.', 'InvalidStateError');
    if (this.readyState !== 1) return;
    const size = utf8Length(frame);
    if (size > MAX_FRAME_BYTES) {
      this.fail(CLOSE_TOO_BIG);
      return;
    }
    if (this.handed >= MAX_FRAMES_HANDED || this.bufferedAmount + size > MAX_BYTES_HANDED) {
      this.fail(CLOSE_TRY_LATER);
      return;
    }
    this.handed++;
    this.bufferedAmount += size;
    this.chain = this.chain.then(async () => {
      try {
        const opened = await this.opened;
        if (opened && this.readyState === 1) {
          await this.platform.invoke('live_send', { ...opened, frame });
        }
      } catch {
        this.fail(CLOSE_HAND_OVER_FAILED);
      } finally {
        this.handed--;
        this.bufferedAmount -= size;
      }
    });
  }

  close(code = 1000, reason = ''): void {
    if (this.readyState >= 2) return;
    this.readyState = 2;
    void this.opened.then(async (opened) => {
      if (opened) await this.closeNative(opened, code, reason);
      this.report(code, reason);
    });
  }

  private fail(code: number): void {
    if (this.readyState === 3) return;
    this.readyState = 2;
    void this.opened.then((opened) => opened && this.closeNative(opened, code, ''));
    this.report(code, '');
  }

  private async closeNative(opened: Opened, code: number, reason: string): Promise<void> {
    try {
      await this.platform.invoke('live_close', { ...opened, code, reason });
    } catch {
      // The native side ends the connection on its own when the page goes.
    }
  }

  private report(code: number, reason: string): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.channel?.close();
    this.channel = null;
    this.onclose?.({ code, reason, wasClean: code === 1000 });
  }

  private receive(text: string): void {
    let event: unknown;
    try {
      event = JSON.parse(text);
    } catch {
      return;
    }
    if (!isRecord(event)) return;
    switch (event.kind) {
      case 'open':
        if (this.readyState !== 0) return;
        this.readyState = 1;
        this.protocol = typeof event.protocol === 'string' ? event.protocol : '';
        this.onopen?.({});
        return;
      case 'text': {
        if (this.readyState !== 1 || typeof event.sequence !== 'number') return;
        const sequence = event.sequence;
        try {
          this.onmessage?.({ data: event.data });
        } finally {
          this.acknowledge(sequence);
        }
        return;
      }
      case 'closed':
        this.report(
          typeof event.code === 'number' ? event.code : CLOSE_OPEN_FAILED,
          typeof event.reason === 'string' ? event.reason : '',
        );
        return;
    }
  }

  // One acknowledgement at a time, always of the highest sequence handled so far.
  private acknowledge(sequence: number): void {
    if (sequence > this.received) this.received = sequence;
    if (this.acknowledging) return;
    this.acknowledging = true;
    void (async () => {
      try {
        const opened = await this.opened;
        let done = -1;
        while (opened && this.readyState !== 3 && this.received > done) {
          done = this.received;
          try {
            await this.platform.invoke('live_ack', { ...opened, sequence: done });
          } catch {
            // A lost acknowledgement only holds back further frames; the next one covers it.
          }
        }
      } finally {
        this.acknowledging = false;
      }
    })();
  }
}

/** The sockets of one live session: the first asks for the page's token, later ones reuse it; a
 * failed ask is forgotten so that the next socket asks again. */
export function liveSocketFactory(platform: LivePlatform, account: string): () => LiveSocket {
  let page: Promise<string> | null = null;
  return () => {
    const asked = (page ??= platform.invoke('live_context').then((token) => {
      if (typeof token !== 'string') throw new Error('The live page token could not be read.');
      return token;
    }));
    asked.catch(() => {
      if (page === asked) page = null;
    });
    return new LiveSocket(platform, account, asked);
  };
}
