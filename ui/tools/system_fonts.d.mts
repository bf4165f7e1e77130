// The font build step's interface, for the Vite configuration (the step itself is plain
// JavaScript run by Node, outside the page's type check).
import type { Plugin } from 'vite';

/** The folder the prepared fonts are written to, which the stylesheet reaches as "@system-fonts". */
export const SYSTEM_FONT_CACHE: string;
export function system_fonts(): Plugin;
