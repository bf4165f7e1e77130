// The interface's fonts that come from Debian's font packages rather than from npm (the
// handwriting faces and the Hanja face): at build time each is read from the system's font folder, cut down to the
// characters its face serves, renamed to the interface's own family name (their licence reserves
// the original names for the unmodified faces) and written as WOFF2 by system_font.py (Debian's
// fontTools) into a cache folder under node_modules, which the stylesheet reaches under the alias
// "@system-fonts". The cache is rebuilt only when a source file, the wanted characters, the
// family name or that script change. The licence texts of all embedded fonts are
// copied into the build as licenses/*.txt.
import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const SYSTEM_FONT_CACHE = join(ui, 'node_modules/.cache/fernwick-fonts');
const FONT_TOOL = join(ui, 'tools/system_font.py');
// Debian's own Python, which has the fontTools and brotli packages; a python3 found earlier on
// the PATH may not.
const PYTHON = '/usr/bin/python3';

/** Every character the Korean handwriting face serves: all but Latin letters, as its face
 * declares, and without the Chinese characters (Hanja), which would make it much larger. */
function hand_hangul_characters() {
  const ranges = [
    [0x0, 0x40], [0x5b, 0x60], [0x7b, 0xbf], [0xd7, 0xd7], [0xf7, 0xf7], [0x2b0, 0x2ff],
    [0x370, 0x1dff], [0x1f00, 0x33ff], [0x4dc0, 0x4dff], [0xa000, 0xd7ff], [0xfb00, 0xfffd],
  ];
  let text = '';
  for (const [first, last] of ranges) {
    for (let code = first; code <= last; code += 1) text += String.fromCharCode(code);
  }
  return text;
}

/** The Chinese characters of Korean writing that the Hanja face keeps: those of the Korean
 * national character set (KS X 1001, rows 42 to 93 of EUC-KR), 4888 in all. Every character of the
 * unified block would make the face more than ten megabytes. */
function hanja_characters() {
  const euc_kr = new TextDecoder('euc-kr');
  let text = '';
  for (let lead = 0xca; lead <= 0xfd; lead += 1) {
    for (let trail = 0xa1; trail <= 0xfe; trail += 1) text += euc_kr.decode(new Uint8Array([lead, trail]));
  }
  return text;
}

// Each font: its file name in the cache (and, with a content hash, in the build), its family name
// in the interface, the Debian package that installs it (scripts/bootstrap), its source and the
// characters to keep (null keeps the whole font); `number` picks a face of a font collection.
const SYSTEM_FONTS = [
  {
    name: 'charm-handwriting.woff2',
    family: 'Charm Handwriting',
    debian: 'fonts-dancingscript',
    source: '/usr/share/fonts/opentype/dancingscript/DancingScript-Regular.otf',
    characters: () => null,
  },
  {
    name: 'hand-hangul-regular.woff2',
    family: 'Fwk Hand Hangul',
    debian: 'fonts-nanum-extra',
    source: '/usr/share/fonts/truetype/nanum/NanumBarunpenR.ttf',
    characters: hand_hangul_characters,
  },
  {
    name: 'hand-hangul-bold.woff2',
    family: 'Fwk Hand Hangul',
    debian: 'fonts-nanum-extra',
    source: '/usr/share/fonts/truetype/nanum/NanumBarunpenB.ttf',
    characters: hand_hangul_characters,
  },
  {
    name: 'noto-serif-kr-hanja.woff2',
    family: 'Hanja',
    debian: 'fonts-noto-cjk',
    source: '/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc',
    number: 1, // Noto Serif CJK KR
    characters: hanja_characters,
  },
];

const npm_license = (name) => join(ui, 'node_modules', name, 'LICENSE');
const LICENSES = [
  { file: 'Sora-OFL.txt', source: npm_license('@fontsource-variable/sora'), from: 'npm' },
  { file: 'Geist-OFL.txt', source: npm_license('@fontsource-variable/geist'), from: 'npm' },
  { file: 'JetBrains-Mono-OFL.txt', source: npm_license('@fontsource-variable/jetbrains-mono'), from: 'npm' },
  { file: 'Pretendard-OFL.txt', source: npm_license('@fontsource/pretendard'), from: 'npm' },
  { file: 'Dancing-Script-OFL.txt', source: '/usr/share/doc/fonts-dancingscript/copyright', from: 'fonts-dancingscript' },
  { file: 'Nanum-OFL.txt', source: '/usr/share/doc/fonts-nanum-extra/copyright', from: 'fonts-nanum-extra' },
  { file: 'Noto-Serif-KR-OFL.txt', source: '/usr/share/doc/fonts-noto-cjk/copyright', from: 'fonts-noto-cjk' },
];

function missing(path, from) {
  const install = from === 'npm' ? 'the npm packages' : `the Debian package ${from}`;
  return new Error(`${path} is missing: install ${install} (scripts/bootstrap does)`);
}

/** Runs system_font.py on one font, writing `target`. */
function run_font_tool(font, characters, target) {
  return new Promise((done, fail) => {
    const face = font.number === undefined ? [] : [String(font.number)];
    const child = execFile(PYTHON, [FONT_TOOL, font.source, target, font.family, ...face], (error, _stdout, stderr) => {
      if (!error) done();
      else if (error.code === 'ENOENT') fail(new Error(`${PYTHON} is missing: install python3 (scripts/bootstrap does)`));
      else fail(new Error(`making ${font.name} from ${font.source} failed: ${stderr.trim() || error.message}`));
    });
    child.stdin.end(characters ?? '*');
  });
}

async function make_font(font) {
  if (!existsSync(font.source)) throw missing(font.source, font.debian);
  const characters = font.characters();
  const { size, mtimeMs } = statSync(font.source);
  const stamp = createHash('sha256')
    .update(`${font.source}\n${font.number ?? ''}\n${size}\n${mtimeMs}\n${font.family}\n${characters ?? '*'}\n`)
    .update(readFileSync(FONT_TOOL))
    .digest('hex');
  const target = join(SYSTEM_FONT_CACHE, font.name);
  const stampFile = `${target}.stamp`;
  if (existsSync(target) && existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp) return;
  mkdirSync(SYSTEM_FONT_CACHE, { recursive: true });
  // Written beside the target and moved over it, so a failed run leaves no half-written font.
  const partial = `${target}.partial`;
  await run_font_tool(font, characters, partial);
  renameSync(partial, target);
  writeFileSync(stampFile, stamp);
}

/** The Vite plugin: makes the cached fonts before the build resolves the stylesheet, and adds
 * the licence texts to the output. */
/** @returns {import('vite').Plugin} */
export function system_fonts() {
  return {
    name: 'fernwick-system-fonts',
    async buildStart() {
      await Promise.all(SYSTEM_FONTS.map(make_font));
    },
    generateBundle() {
      for (const license of LICENSES) {
        if (!existsSync(license.source)) throw missing(license.source, license.from);
        this.emitFile({ type: 'asset', fileName: `licenses/${license.file}`, source: readFileSync(license.source) });
      }
    },
  };
}
