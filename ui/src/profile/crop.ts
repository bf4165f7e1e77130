// The geometry of the round crop window over a picture: views (centre and zoom, in picture
// pixels), the square that a view crops, panning and zooming about a point.

export interface CropView {
  cx: number;
  cy: number;
  zoom: number;
}

export interface Crop {
  x: number;
  y: number;
  size: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The largest zoom of a w × h picture: the window never shows fewer than 64 pixels, nor zooms
 * past 4. */
export function max_zoom(w: number, h: number): number {
  return Math.max(1, Math.min(4, Math.min(w, h) / 64));
}

/** The window's side in picture pixels at a zoom. */
export function window_side(w: number, h: number, zoom: number): number {
  return Math.min(w, h) / zoom;
}

/** A view with its zoom within 1..maximum and its centre where the window stays inside the
 * picture; a missing value becomes the picture's centre or zoom 1. */
export function normalize_view(view: Partial<CropView>, w: number, h: number): CropView {
  const zoom = clamp(Number.isFinite(view.zoom) ? view.zoom! : 1, 1, max_zoom(w, h));
  const half = window_side(w, h, zoom) / 2;
  const cx = clamp(Number.isFinite(view.cx) ? view.cx! : w / 2, half, w - half);
  const cy = clamp(Number.isFinite(view.cy) ? view.cy! : h / 2, half, h - half);
  return { cx, cy, zoom };
}

/** The square a view crops, in whole picture pixels inside the picture. */
export function crop_of(view: CropView, w: number, h: number): Crop {
  const m = Math.min(w, h);
  const size = clamp(Math.round(m / view.zoom), Math.min(64, m), m);
  return {
    x: clamp(Math.round(view.cx - size / 2), 0, w - size),
    y: clamp(Math.round(view.cy - size / 2), 0, h - size),
    size,
  };
}

/** The view moved by a screen distance, the window being `windowPx` screen pixels wide: the
 * picture follows the pointer, so the centre moves the other way. */
export function pan(view: CropView, dx: number, dy: number, windowPx: number, w: number, h: number): CropView {
  const scale = window_side(w, h, view.zoom) / windowPx;
  return normalize_view({ cx: view.cx - dx * scale, cy: view.cy - dy * scale, zoom: view.zoom }, w, h);
}

/** The view zoomed by `factor` about a point given in screen pixels from the window's centre,
 * which stays over the same picture pixel (as far as the limits allow). */
export function zoom_about(
  view: CropView,
  factor: number,
  px: number,
  py: number,
  windowPx: number,
  w: number,
  h: number,
): CropView {
  const zoom = clamp(view.zoom * factor, 1, max_zoom(w, h));
  const before = window_side(w, h, view.zoom) / windowPx;
  const after = window_side(w, h, zoom) / windowPx;
  return normalize_view({ cx: view.cx + px * (before - after), cy: view.cy + py * (before - after), zoom }, w, h);
}

/** The wheel's zoom factor for a wheel event's vertical delta and delta mode (0 pixels, 1
 * lines, 2 pages). */
export function wheel_factor(deltaY: number, deltaMode: number): number {
  const unit = deltaMode === 1 ? 16 : deltaMode === 2 ? 400 : 1;
  return Math.exp(-deltaY * unit * 0.0015);
}

/** The view after a key of the crop editor, or null when the key does nothing there. */
export function key_view(
  view: CropView,
  key: string,
  shift: boolean,
  w: number,
  h: number,
): CropView | null {
  const step = window_side(w, h, view.zoom) * (shift ? 0.1 : 0.01);
  const moved = (dx: number, dy: number) => normalize_view({ ...view, cx: view.cx + dx, cy: view.cy + dy }, w, h);
  const zoomed = (factor: number) => normalize_view({ ...view, zoom: view.zoom * factor }, w, h);
  switch (key) {
    // The picture moves the way the arrow points, as when it is dragged.
    case 'ArrowLeft':
      return moved(step, 0);
    case 'ArrowRight':
      return moved(-step, 0);
    case 'ArrowUp':
      return moved(0, step);
    case 'ArrowDown':
      return moved(0, -step);
    case '+':
    case '=':
      return zoomed(1.1);
    case '-':
    case '_':
      return zoomed(1 / 1.1);
    case '0':
      return normalize_view({}, w, h);
    default:
      return null;
  }
}
