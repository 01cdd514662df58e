// Setting up a clean machine from the window: sign-in, organization and workspace, scan,
// registration, confirmation and the first recorded run.

import { agentRow, errorNotice, hostRecord, SIGNED_IN, signInConfig, statusNotice, TWO_AGENTS } from './helpers';
import { expect, expectAccessible, keepScreenshot, test } from './world';

test.describe('first start on a clean machine', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_LOGIN_WAIT_MS: '800', PELLIX_SIM_LOGIN_LINGER_MS: '6000' } });

  test('sign in, pick the target, register two agents, run the prompt, and land on a healthy status screen', async ({ page, world }) => {
    await page.goto(world.url);
    await expect(page.locator('li.step.active')).toContainText('Authenticate with Pellix');
    await expectAccessible(page, 'wizard step 1');

    // the probe notices the sign-in while the tool still runs
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect(page.getByRole('button', { name: 'Waiting for the browser…' })).toBeVisible();
    await expect(statusNotice(page)).toHaveText('Signed in.');
    await expect(page.locator('#out pre.log')).not.toContainText('Signed in as');
    expect(signInConfig(world).token).toBeTruthy();

    // step 2: the lists come from the stand-in service
    await expect(page.locator('li.step.active')).toContainText('Select an organization and workspace');
    const org = page.getByLabel('Organization');
    await expect(org.locator('option')).toHaveText([/ \(acme\)$/, / \(globex\)$/, / \(initech\)$/]);
    await expect(page.getByLabel('Workspace')).toBeEnabled();
    await expectAccessible(page, 'wizard step 2');
    await page.getByRole('button', { name: 'Continue', exact: true }).click();

    // step 3: two installed agents are found and ticked
    await expect(page.locator('#register-claude-code')).toBeChecked();
    await expect(page.locator('#register-codex')).toBeChecked();
    await expectAccessible(page, 'wizard step 3');
    await page.getByRole('button', { name: 'Yes, register Claude Code and Codex with Pellix' }).click();

    // step 4: the key the tool wrote
    await expect(page.locator('li.step.active')).toContainText('This machine now reports to Pellix as');
    const record = hostRecord(world);
    expect(record?.harnesses).toEqual(['claude-code', 'codex']);
    await expect(page.locator('li.step.active code').first()).toHaveText(String(record?.agent_key));
    await expectAccessible(page, 'wizard step 4');
    await page.getByRole('button', { name: 'Continue', exact: true }).click();

    // step 5: the first run through both agents
    await page.getByRole('button', { name: 'Yes, run the connect prompt' }).click();
    await expect(page.locator('li.step.active .agent', { hasText: 'Claude Code' })).toContainText(/recorded · \d+ events sealed/);
    await expect(page.locator('li.step.active .agent', { hasText: 'Codex' })).toContainText(/recorded · \d+ events sealed/);
    await expectAccessible(page, 'wizard step 5');
    await page.getByRole('button', { name: 'Finish' }).click();

    // the status screen: a green light and both agents healthy once the collector delivered
    await expect(page.locator('#host h3')).toHaveText(String(record?.agent_key));
    await expect(page.getByRole('img', { name: 'Status light: Sending' })).toBeVisible({ timeout: 40_000 });
    await expect(agentRow(page, 'Claude Code').locator('.badge')).toHaveText('Healthy', { timeout: 40_000 });
    await expect(agentRow(page, 'Codex').locator('.badge')).toHaveText('Healthy', { timeout: 40_000 });
    await expect(errorNotice(page)).toHaveText('');
    await expectAccessible(page, 'status screen');
    await keepScreenshot(page, 'first-start');
  });
});

test.describe('setting up with the keyboard', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_LOGIN_WAIT_MS: '1500' }, viewport: { width: 480, height: 600 } });

  test('focus waits in the step that works and moves to the title of the next one', async ({ page, world }) => {
    const title = page.locator('li.step.active .step-title');
    /** Presses a button with Enter, as a keyboard user does. */
    const enter = async (name: string) => {
      await page.getByRole('button', { name, exact: true }).focus();
      await page.keyboard.press('Enter');
    };
    await page.goto(world.url);

    await enter('Sign in');
    await expect(page.getByRole('button', { name: 'Waiting for the browser…' })).toBeDisabled();
    await expect(title).toHaveText('Authenticate with Pellix');
    await expect(title).toBeFocused();

    // not "Sign out", which comes first in the step while the lists load
    await expect(title).toHaveText('Select an organization and workspace');
    await expect(title).toBeFocused();
    await expect(page.getByLabel('Workspace')).toBeEnabled();
    await enter('Continue');

    // not the link to wrapping an agent of one's own, far below
    await expect(title).toHaveText('Register the agents on this machine');
    await expect(title).toBeFocused();
    await expect(title).toBeInViewport();
    await enter('Yes, register Claude Code and Codex with Pellix');
    await expect(title).toBeFocused();

    await expect(page.locator('li.step.active')).toContainText('This machine now reports to Pellix as');
    await expect(title).toBeFocused();
    await enter('Continue');

    await enter('Yes, run the connect prompt');
    await expect(title).toBeFocused();
    await expect(page.getByRole('button', { name: 'Run again' })).toBeFocused({ timeout: 30_000 });

    // the status screen starts at its top, not on the first agent's De-register…
    await enter('Finish');
    await expect(page.locator('#host')).toBeVisible();
    await expect(page.locator('main')).toBeFocused();
  });
});

test.describe('an expired session', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_SESSION_TTL_S: '0' }, before: SIGNED_IN });

  test('returns the wizard to step 1 naming the organization', async ({ page, world }) => {
    const org = String(signInConfig(world).orgSlug);
    await page.goto(world.url);
    await expect(page.locator('li.step.active')).toContainText(`The saved session for ${org} has expired.`);
    await expect(page.getByRole('button', { name: 'Sign in', exact: true })).toBeEnabled();
    await expectAccessible(page, 'expired session');
    await keepScreenshot(page, 'expired-session');
  });
});

test.describe('a failing registration', () => {
  test.use({
    sim: {
      ...TWO_AGENTS,
      PELLIX_SIM_FAIL: 'agent enroll',
      PELLIX_SIM_FAIL_STDERR: 'checking the organization…\\nthe role "agent-admin" is missing in acme\\nenrolment refused: ask an owner of acme for the agent-admin role\\n',
    },
    before: SIGNED_IN,
  });

  test('shows the failure box with the last line and the error notice', async ({ page, world }) => {
    await page.goto(world.url);
    await page.getByRole('button', { name: 'Continue', exact: true }).click();
    await page.getByRole('button', { name: 'Yes, register Claude Code and Codex with Pellix' }).click();
    const box = page.locator('[role=alert] > .result.fail');
    await expect(box).toContainText('Registration failed');
    await expect(box).toContainText('enrolment refused: ask an owner of acme for the agent-admin role');
    await expect(box).not.toContainText('checking the organization');
    await expect(errorNotice(page)).toHaveText('pellix agent enroll exited 1. See the output below.');
    await expect(page.locator('#out pre.log')).toContainText('the role "agent-admin" is missing in acme');
    expect(hostRecord(world)).toBeNull();
    await expectAccessible(page, 'registration failed');
    await keepScreenshot(page, 'registration-failed');
  });
});

test.describe('Stop during the sign-in', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_LOGIN_WAIT_MS: '120000' } });

  test('ends the tool and stays on step 1', async ({ page, world }) => {
    await page.goto(world.url);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect(page.locator('#out pre.log')).toContainText('Waiting for the browser');
    await page.getByRole('button', { name: 'Stop' }).click();
    await expect(statusNotice(page)).toHaveText('Stopped before it finished.');
    await expect(page.getByRole('button', { name: 'Stop' })).toHaveCount(0);
    await expect(page.locator('li.step.active')).toContainText('Authenticate with Pellix');
    await expect(page.getByRole('button', { name: 'Sign in', exact: true })).toBeEnabled();
    await expectAccessible(page, 'stopped sign-in');
    await keepScreenshot(page, 'stopped-sign-in');
  });
});
