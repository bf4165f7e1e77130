// Where the real-engine tests find the program under test and keep what they leave for the reader
// of a failure: the desktop program (and the programs built beside it) and the artifacts folder.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const PROGRAM = process.env.FERNWICK_PROGRAM ?? join(root, 'build/bin/fernwick');
export const ARTIFACTS = process.env.FERNWICK_WEBKIT_ARTIFACTS ?? join(root, 'build/webkit');
