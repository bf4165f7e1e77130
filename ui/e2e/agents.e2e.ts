// The agents page in Chromium against the real native side: the request is prepared from the real
// agents' guide, and a pasted answer is read by the native reader.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { go_to, launch_browser, open_page_at, TestHost } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

describe('the agents page', () => {
  it('prepares the request and explains an answer without cards', async () => {
    const host = await TestHost.start({ settings: { languages: ['en', 'de'], learning_language: 'ko' } });
    const { context, page, errors } = await open_page_at(browser, host);
    try {
      await page.locator('[data-page="today"]').waitFor();
      await go_to(page, { name: 'agents' });
      await page.getByRole('button', { name: 'Copy request' }).waitFor();
      await page.getByText('Answers in English and German', { exact: false }).waitFor();

      const box = page.getByRole('textbox', { name: 'The assistant’s answer' });
      await box.fill('Here are some thoughts, but no cards.');
      await page.getByRole('button', { name: 'Preview cards' }).click();
      await page.getByText('That doesn’t look like cards yet.', { exact: true }).waitFor();
      await page.getByRole('button', { name: 'Copy a reply for your AI chat' }).waitFor();
      expect(errors).toEqual([]);
    } finally {
      await context.close();
      await host.stop();
    }
  });
});
