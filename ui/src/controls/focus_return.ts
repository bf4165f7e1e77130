// Where the focus goes back to when a modal sheet closes. A sheet remembers, when it opens, the
// element that had the focus (or, when the focus had nowhere to be, the target of a sheet that
// closed in the same moment, so that a sheet opened in another's place inherits its target).
// It takes the focus itself once it is in place, and gives it back after it closed.

// Open sheets and their return targets.
const open = new Map<HTMLElement, HTMLElement | null>();
// The target of a sheet that has just closed; kept until the next microtask.
let leftBehind: HTMLElement | null = null;

function usable(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && element.closest('[inert]') === null;
}

function nowhere(element: Element | null): boolean {
  return element === null || element === element.ownerDocument.body;
}

/** The action every modal sheet carries. The sheet must be focusable (tabindex -1). */
export function focus_return(sheet: HTMLElement): { destroy(): void } {
  const document = sheet.ownerDocument;
  const active = document.activeElement;
  let target: HTMLElement | null =
    active instanceof HTMLElement && !nowhere(active) && !sheet.contains(active) ? active : leftBehind;
  // The element itself, kept for a sheet opened over another that stays open (the card editor
  // over the card viewer): when that element is still usable on closing, the focus goes there.
  const own = target;
  for (const [other, itsTarget] of open) {
    if (other !== sheet && target && other.contains(target)) {
      target = itsTarget;
      break;
    }
  }
  open.set(sheet, target);

  queueMicrotask(() => {
    if (sheet.isConnected && usable(sheet) && !sheet.contains(document.activeElement)) {
      sheet.focus({ preventScroll: true });
    }
  });

  return {
    destroy() {
      open.delete(sheet);
      leftBehind = target;
      queueMicrotask(() => {
        if (leftBehind === target) leftBehind = null;
      });
      const view = document.defaultView;
      const giveBack = () => {
        if (!nowhere(document.activeElement)) return;
        const back = usable(own) ? own : target;
        if (usable(back)) back.focus();
      };
      if (view?.requestAnimationFrame) view.requestAnimationFrame(giveBack);
      else setTimeout(giveBack, 0);
    },
  };
}
