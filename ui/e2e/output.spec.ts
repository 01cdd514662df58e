// The Activity panel's output block under a talkative tool: it shows the newest line while the
// user has not scrolled up, and holds the lines they read while older ones make room.

import type { Locator, Page } from '@playwright/test';
import { errorNotice, SIGNED_IN, statusNotice, TWO_AGENTS } from './helpers';
import { expect, expectAccessible, keepScreenshot, test } from './world';

/** The texts of the lines that lie wholly inside the block's visible part. */
function linesInView(block: Locator): Promise<string[]> {
  return block.evaluate((box) => {
    const outer = box.getBoundingClientRect();
    return Array.from(box.querySelectorAll('span'))
      .filter((line) => {
        const inner = line.getBoundingClientRect();
        return inner.top >= outer.top && inner.bottom <= outer.bottom + 1;
      })
      .map((line) => line.textContent?.trimEnd() ?? '');
  });
}

/** The text of the block's last line and whether it lies inside the block's visible part. */
async function lastLine(block: Locator): Promise<{ text: string; inView: boolean }> {
  const text = (await block.locator('span').last().textContent())?.trimEnd() ?? '';
  return { text, inView: (await linesInView(block)).at(-1) === text };
}

/** The first line the block shows (at least half in view), and how far below the block's top it stands. */
function firstLineInView(block: Locator): Promise<{ text: string; top: number }> {
  return block.evaluate((box) => {
    const outer = box.getBoundingClientRect();
    for (const line of Array.from(box.querySelectorAll('span'))) {
      const inner = line.getBoundingClientRect();
      if (inner.top + inner.height / 2 >= outer.top) return { text: line.textContent?.trimEnd() ?? '', top: Math.round(inner.top - outer.top) };
    }
    return { text: '', top: 0 };
  });
}

/** How far the block is scrolled from its end, once a scroll under way has come to rest. */
async function restingDistanceFromEnd(block: Locator): Promise<number> {
  const distance = () => block.evaluate((box) => Math.round(box.scrollHeight - box.scrollTop - box.clientHeight));
  let last = await distance();
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = await distance();
    if (now === last) return now;
    last = now;
  }
}

test.describe('a talkative registration that fails', () => {
  test.use({
    sim: {
      ...TWO_AGENTS,
      PELLIX_SIM_CHATTY_LINES: '5000',
      PELLIX_SIM_FAIL: 'agent enroll',
      // on the stream of the numbered lines, so it comes after all of them (a line on the error
      // stream may overtake thousands of them)
      PELLIX_SIM_FAIL_STDOUT: 'enrolment refused: ask an owner of acme for the agent-admin role',
    },
    before: SIGNED_IN,
  });

  test('ends with its last lines in view', async ({ page, world }) => {
    await page.goto(world.url);
    await page.getByRole('button', { name: 'Continue', exact: true }).click();
    await page.getByRole('button', { name: 'Yes, register Claude Code and Codex with Pellix' }).click();
    await expect(errorNotice(page)).toHaveText('pellix agent enroll exited 1. See the output below.');
    const block = page.locator('#out pre.log');
    await expect(block.locator('span')).toHaveCount(2000);
    expect((await lastLine(block)).inView).toBe(true);
    expect(await linesInView(block)).toContain('enrolment refused: ask an owner of acme for the agent-admin role');
    await expectAccessible(page, 'talkative registration failed');
    await keepScreenshot(page, 'talkative-registration-failed');
  });
});

test.describe('reading back while lines come in', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_LOGIN_WAIT_MS: '120000' } });

  test('the block stays on the lines read until the user is back at the end', async ({ page, world }) => {
    await page.goto(world.url);
    const started = page.waitForRequest((request) => request.url().endsWith('/api/invoke') && request.postDataJSON()?.command === 'run_sidecar');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    const channel = String((await started).postDataJSON().args.onEvent);
    // more lines of the run, handed in on its channel the way the window hands in a batch
    const say = (page: Page, from: number, count: number) =>
      page.evaluate(
        ([channel, from, count]) => {
          const deliver = (window as unknown as { __PELLIX_DELIVER__(channel: string, batch: string): void }).__PELLIX_DELIVER__;
          deliver(channel, JSON.stringify(Array.from({ length: count }, (_, i) => ({ event: 'stdout', data: `line ${from + i}` }))));
        },
        [channel, from, count] as const,
      );
    const block = page.locator('#out pre.log');
    // the tool's own lines are in; it prints nothing more while it waits for the browser
    await expect(block).toContainText('Waiting for the browser...');

    await say(page, 1, 2500);
    await expect(block.locator('span').last()).toHaveText('line 2500');
    expect(await lastLine(block)).toEqual({ text: 'line 2500', inView: true });

    // the user scrolls up; 300 more lines push the 300 oldest out
    await block.hover();
    await page.mouse.wheel(0, -600);
    expect(await restingDistanceFromEnd(block)).toBeGreaterThan(400);
    const read = await firstLineInView(block);
    await say(page, 2501, 300);
    await expect(block.locator('span').last()).toHaveText('line 2800');
    await expect(block.locator('span').first()).toHaveText('line 801');
    expect(await firstLineInView(block)).toEqual(read);
    expect((await lastLine(block)).inView).toBe(false);

    // back at the end, it follows again
    await page.mouse.wheel(0, 100_000);
    expect(await restingDistanceFromEnd(block)).toBeLessThan(2);
    await say(page, 2801, 5);
    await expect(block.locator('span').last()).toHaveText('line 2805');
    expect(await lastLine(block)).toEqual({ text: 'line 2805', inView: true });

    await page.getByRole('button', { name: 'Stop' }).click();
    await expect(statusNotice(page)).toHaveText('Stopped before it finished.');
  });
});
