// Builds the web interface into dist-native: the host page, its module script, the scripts of the
// views loaded on first use (dynamic import, each a file of its own beside the first), one
// stylesheet for all of them, plus the files of public/. The desktop program embeds that folder as
// it is, so the output must live with the window's content security policy: no inline script, no
// fonts or other files inlined as data addresses. A view's scripts are announced as module
// preloads when it loads, so that they come in parallel; every browser we run in has those, so no
// stand-in for them is bundled. The fonts that come from Debian's packages are prepared by
// tools/system_fonts.mjs.
//
// The unit tests (tests/*.test.ts) run in Vitest with a DOM, so that components and runes are
// compiled for the browser as in the real page.
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';
import { SYSTEM_FONT_CACHE, system_fonts } from './tools/system_fonts.mjs';

declare const process: { env: Record<string, string | undefined> };

export default defineConfig({
  plugins: [svelte(), system_fonts()],
  base: './',
  server: { port: 5190, strictPort: true },
  build: {
    outDir: 'dist-native',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    reportCompressedSize: false,
    rollupOptions: {
      input: { native: 'native.html' },
      // The one stylesheet of all views is the page's own, named as its script is.
      output: {
        assetFileNames: (asset) =>
          asset.names.includes('style.css') ? 'assets/native-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  resolve: {
    alias: { '@system-fonts': SYSTEM_FONT_CACHE },
    ...(process.env.VITEST ? { conditions: ['browser'] } : {}),
  },
  test: {
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/dom_setup.ts'],
    environment: 'jsdom',
    // One test file a processor: a file spends most of its time setting up its DOM, and Vitest's
    // own default of one processor fewer left a processor of a two-processor machine idle a third
    // of the run.
    maxWorkers: '100%',
  },
});
