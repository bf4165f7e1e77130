// Set-up of every end-to-end file: each step has its own time limit, and a failed test keeps what
// its open pages showed.
import { afterEach } from 'vitest';
import { ARTIFACTS } from './harness';
import { keep_open_pages, limit_steps } from './open_contexts';

limit_steps();

afterEach(async ({ task }) => {
  if (task.result?.state === 'fail') await keep_open_pages(ARTIFACTS, task.name);
});
