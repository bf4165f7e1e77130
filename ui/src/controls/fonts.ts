// Loading the interface's faces early, so that the first card or title drawn in one does not
// wait for it. The faces themselves are declared by fonts.css; a face that fails to load leaves
// its text in the next family of its stack.

/** [weight, family, sample text] of each face loaded at start. */
export const PRELOADED_FACES: readonly (readonly [number, string, string?])[] = [
  [400, 'Charm Handwriting'],
  [400, 'Fwk Hand Hangul'],
  [700, 'Fwk Hand Hangul'],
  [600, 'Sora Variable'],
  [400, 'Geist Variable'],
  [500, 'JetBrains Mono Variable'],
  [400, 'Pretendard Variable'],
  [400, 'Pretendard Hangul', '가'],
];

/** Asks the page to load every listed face; failures are ignored. */
export function preload_fonts(fonts: Pick<FontFaceSet, 'load'> | undefined): void {
  if (!fonts) return;
  for (const [weight, family, sample] of PRELOADED_FACES) {
    try {
      fonts.load(`${weight} 1em "${family}"`, sample).catch(() => {});
    } catch {
      // A set that refuses the request leaves the face to be loaded on first use.
    }
  }
}
