// The language controls' layout in Chromium: the answer-language switch gives way to a drop-down
// when it does not fit, and the language picker opens where there is room for it. The page runs
// under the window's content security policy, which the deck check must live with.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { keep_screenshot } from './harness';
import { use_kit_page } from './kit_page';

let page: Page;
use_kit_page((opened) => (page = opened));

type Kit = {
  validate(value: unknown): boolean;
  violations(): string[];
  switch(width: number, languages: string[], value: string, defaults: string[]): void;
  picker(left: number, top: number): void;
};

describe('answer-language switch', () => {
  it('is a radio group with a highlight under the checked option while it fits', async () => {
    await page.evaluate(() => (window as unknown as { kit: Kit }).kit.switch(400, ['ja', 'en', 'ko'], 'en', ['ko', 'en']));
    const group = page.getByRole('radiogroup', { name: 'Translation' });
    expect(await group.getByRole('radio').allTextContents()).toEqual(['KO', 'EN', 'JA']);
    const checked = await group.getByRole('radio', { name: 'EN, English' }).boundingBox();
    const highlight = await page.locator('.highlight').boundingBox();
    expect(Math.abs(highlight!.x - checked!.x)).toBeLessThan(1);
    expect(Math.abs(highlight!.width - checked!.width)).toBeLessThan(1);
    await keep_screenshot(page, 'answer-language-switch');
  });

  it('becomes a drop-down of full names when too narrow, naming a value it does not list', async () => {
    await page.evaluate(() => (window as unknown as { kit: Kit }).kit.switch(60, ['ja', 'en', 'ko'], 'fr', ['ko', 'en']));
    expect(await page.getByRole('radiogroup').count()).toBe(0);
    const select = page.getByRole('combobox', { name: 'Translation' });
    expect(await select.getAttribute('title')).toBe('Translation · L');
    expect(await select.locator('option').allTextContents()).toEqual(['French', 'Korean', 'English', 'Japanese']);
    expect(await select.locator('option').first().isDisabled()).toBe(true);
    await select.selectOption('ja');
    expect(await page.evaluate(() => (window as unknown as { picked: string }).picked)).toBe('ja');
    // Room again: the group comes back.
    await page.evaluate(() => (document.getElementById('box')!.style.width = '400px'));
    await page.getByRole('radiogroup', { name: 'Translation' }).waitFor();
  });
});

describe('language picker placement', () => {
  async function open(left: number, top: number) {
    await page.evaluate(([l, t]) => (window as unknown as { kit: Kit }).kit.picker(l, t), [left, top]);
    const dialog = page.getByRole('dialog', { name: 'Answer languages' });
    await dialog.waitFor();
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.picker')!).visibility === 'visible');
    return dialog;
  }

  it('opens 6 px below the anchor where there is room, at most 400 px high', async () => {
    const box = await (await open(100, 40)).boundingBox();
    expect(box).toMatchObject({ x: 100, y: 40 + 30 + 6, width: 320 });
    expect(box!.height).toBeLessThanOrEqual(400);
    await keep_screenshot(page, 'language-picker-below');
  });

  it('opens above an anchor near the bottom, and keeps 12 px from the right edge', async () => {
    const box = await (await open(1100, 700)).boundingBox();
    expect(box!.x).toBe(1180 - 12 - 320);
    expect(box!.y + box!.height).toBeCloseTo(700 - 6, 0);
  });

  it('follows a resized window and closes on a press outside', async () => {
    await open(100, 40);
    await page.setViewportSize({ width: 300, height: 760 });
    await expect.poll(async () => (await page.locator('.picker').boundingBox())?.width).toBe(300 - 24);
    expect((await page.locator('.picker').boundingBox())!.x).toBe(12);
    await page.setViewportSize({ width: 1180, height: 760 });
    await page.mouse.click(1000, 700);
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
  });
});

describe('deck check under the content security policy', () => {
  it('checks decks without evaluating code', async () => {
    const deck = { format: 3, id: 'preview', title: 'Preview', language: 'ko', custom_languages: {}, cards: [] };
    const answers = await page.evaluate((value) => {
      const { kit } = window as unknown as { kit: Kit };
      // The one violation expected is the page's own probe of the policy.
      return [kit.validate(value), kit.validate({ ...value, language: 'zh_Hant' }), kit.violations()];
    }, deck);
    // As the page loaded: the policy refused code evaluation, and the check still answered.
    expect(await page.evaluate(() => ({ ...document.body.dataset }))).toMatchObject({ evaluates: 'false', checked: 'true' });
    expect(answers).toEqual([true, false, ['script-src']]);
  });
});
