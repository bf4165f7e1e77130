// Where a pop-over opens beside its anchor: as wide as asked (at most the window less 24 px),
// its left edge at the anchor's but at least 12 px inside the window, below the anchor when there
// is the minimum room there (or at least as much as above), else above; at most 400 px high.

export interface PopoverPlace {
  left: number;
  width: number;
  /** The top edge when it opens below; the bottom edge's distance from the window's bottom
   * when it opens above. */
  top: number | null;
  bottom: number | null;
  maxHeight: number;
}

const EDGE = 12;
const GAP = 6;
const MAX_HEIGHT = 400;

export function place_popover(
  anchor: Pick<DOMRect, 'left' | 'top' | 'bottom'>,
  view: { width: number; height: number },
  width: number,
  minRoom: number,
): PopoverPlace {
  const used = Math.max(0, Math.min(width, view.width - 2 * EDGE));
  const left = Math.max(EDGE, Math.min(anchor.left, view.width - EDGE - used));
  const below = view.height - anchor.bottom - GAP - EDGE;
  const above = anchor.top - GAP - EDGE;
  if (below >= minRoom || below >= above) {
    return { left, width: used, top: anchor.bottom + GAP, bottom: null, maxHeight: Math.max(0, Math.min(MAX_HEIGHT, below)) };
  }
  return { left, width: used, top: null, bottom: view.height - anchor.top + GAP, maxHeight: Math.max(0, Math.min(MAX_HEIGHT, above)) };
}

/** Where a pop-over of `width` opens beside `anchor` in the window as it is now. */
export function place_beside(anchor: Element, width: number, minRoom: number): PopoverPlace {
  return place_popover(anchor.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }, width, minRoom);
}

/** Keeps a pop-over placed while the window resizes or anything scrolls, and closes it on a
 * pointer press outside it and its anchor. Answers the function that stops watching. */
export function follow_anchor(
  popover: HTMLElement,
  anchor: HTMLElement,
  place: () => void,
  close: () => void,
): () => void {
  const press = (event: PointerEvent) => {
    const target = event.target as Node | null;
    if (target && (popover.contains(target) || anchor.contains(target))) return;
    close();
  };
  window.addEventListener('resize', place);
  window.addEventListener('scroll', place, true);
  document.addEventListener('pointerdown', press, true);
  return () => {
    window.removeEventListener('resize', place);
    window.removeEventListener('scroll', place, true);
    document.removeEventListener('pointerdown', press, true);
  };
}
