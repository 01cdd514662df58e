// Removing Pellix from the window leaves the home as it was before Pellix came.

import { confirm, ENROLLED, TWO_AGENTS } from './helpers';
import { expect, expectAccessible, keepScreenshot, test } from './world';

test.describe('uninstalling', () => {
  test.use({ sim: TWO_AGENTS, ownFiles: { 'projects/notes.txt': 'mine\n', '.profile': 'export EDITOR=vi\n' } });

  test('ends on the "not set up" screen with nothing of Pellix left in the home', async ({ page, world }) => {
    // set up at a terminal while the program runs, as a user might
    for (const args of ENROLLED.runs) expect((await world.tool(args)).code).toBe(0);
    await page.goto(world.url);
    await page.locator('#cli').getByRole('button', { name: /^Link into / }).click();
    await expect(page.locator('#cli').getByRole('button', { name: 'Remove links' })).toBeEnabled();

    await page.getByRole('button', { name: 'Uninstall Pellix…' }).click();
    await expect(page.locator('#rm')).toContainText('including Claude Code and Codex');
    await confirm(page.getByRole('button', { name: 'I am sure' }));
    await confirm(page.getByRole('button', { name: 'Yes, remove Pellix from this machine' }));

    await expect(page.getByRole('heading', { name: 'Pellix was removed from this machine' })).toBeVisible();
    await expect(page.locator('.toast')).toContainText('Pellix was removed from this machine.');
    await expect(page.locator('#rm')).toHaveCount(0);
    await expect(page.locator('#out pre.log')).toContainText('removed ');
    await expectAccessible(page, 'removed');
    await keepScreenshot(page, 'removed');
    expect(world.files()).toEqual(world.filesBeforeStart);

    await page.getByRole('button', { name: 'Set up again' }).click();
    await expect(page.locator('li.step.active')).toContainText('Authenticate with Pellix');
  });
});
