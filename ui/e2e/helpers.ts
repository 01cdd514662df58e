// What the flows share: reading the machine's files the way a person would check them, and the
// page's landmarks.

import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { expect, type Locator, type Page } from '@playwright/test';
import type { Home } from './home';

export const SIGNED_IN = { runs: [['login', '--browser']] };
export const ENROLLED = { runs: [['login', '--browser'], ['agent', 'enroll', '--harness', 'claude-code,codex']] };
export const TWO_AGENTS = { PELLIX_SIM_AGENTS: 'claude-code,codex', PELLIX_SIM_LOGIN_WAIT_MS: '300' };

/** The active enrolment record on disk, or null. */
export function hostRecord(world: Home): Record<string, unknown> | null {
  const agents = join(world.kestoHome, 'agents');
  if (!existsSync(agents)) return null;
  for (const name of readdirSync(agents)) {
    const file = join(agents, name, 'host.json');
    if (!existsSync(file)) continue;
    const record = JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>;
    if (record.revoked_at === undefined || record.revoked_at === null) return record;
  }
  return null;
}

export function signInConfig(world: Home): Record<string, unknown> {
  return JSON.parse(readFileSync(join(world.home, '.config/pellix/config.json'), 'utf8')) as Record<string, unknown>;
}

export function agentRow(page: Page, name: string): Locator {
  return page.locator('#agents li.agent').filter({ has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });
}

export function statusNotice(page: Page): Locator {
  return page.locator('main > p.notice[role=status]');
}

export function errorNotice(page: Page): Locator {
  return page.locator('main > p.notice.error[role=alert]');
}

/**
 * Clicks a confirming button until the page takes the click: a confirmation ignores clicks in its
 * first half second (against double clicks), and an ignored click leaves the button in place.
 */
export async function confirm(button: Locator): Promise<void> {
  await button.waitFor();
  await expect(async () => {
    if (await button.isVisible()) await button.click({ timeout: 2000 });
    await expect(button).toBeHidden({ timeout: 250 });
  }).toPass({ timeout: 10_000 });
}
