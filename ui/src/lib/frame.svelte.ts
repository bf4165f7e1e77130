// The interface's view of its own window: whether it is maximized, which backdrop material it
// has, and the operations of the page's own window buttons.
import type { Bridge } from '../native/bridge';

export type Material = 'translucent' | 'opaque';

/** "native" inside the desktop program; "preview" when the interface is shown outside it. */
export type FrameKind = 'native' | 'preview';

export class WindowFrame {
  maximized = $state(false);
  material = $state<Material>('opaque');

  private stops: (() => void)[] = [];

  constructor(
    private readonly bridge: Bridge,
    readonly kind: FrameKind = 'native',
  ) {}

  /** Reads the window's state now and after every resize, and follows its material. */
  start(target: Pick<Window, 'addEventListener' | 'removeEventListener'>): () => void {
    const readMaximized = () => {
      this.bridge.windowOperation('isMaximized').then(
        (value) => (this.maximized = value === true),
        () => {},
      );
    };
    readMaximized();
    target.addEventListener('resize', readMaximized);
    this.stops.push(() => target.removeEventListener('resize', readMaximized));

    let eventArrived = false;
    this.bridge
      .listen('material-changed', (payload) => {
        eventArrived = true;
        this.material = payload === true ? 'translucent' : 'opaque';
      })
      .then(
        (stop) => {
          this.stops.push(stop);
          return this.bridge.invoke('translucent').then((translucent) => {
            if (!eventArrived) this.material = translucent === true ? 'translucent' : 'opaque';
          });
        },
        () => {},
      )
      .catch(() => {});
    return () => {
      for (const stop of this.stops.splice(0)) stop();
    };
  }

  minimize = () => this.bridge.windowOperation('minimize').catch(() => {});
  toggleMaximize = () => this.bridge.windowOperation('toggleMaximize').catch(() => {});
  close = () => this.bridge.windowOperation('close').catch(() => {});
  startDragging = () => this.bridge.windowOperation('startDragging').catch(() => {});
}
