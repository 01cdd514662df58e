// An enrolled machine: linking the tools, de-registering agents, moving to another workspace,
// and what the screen says when the collector is down or the service refuses events.

import { existsSync, lstatSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { agentRow, confirm, ENROLLED, errorNotice, hostRecord, signInConfig, statusNotice, TWO_AGENTS } from './helpers';
import { expect, expectAccessible, keepScreenshot, test } from './world';

test.describe('linking into PATH', () => {
  test.use({ sim: TWO_AGENTS, before: ENROLLED });

  test('links both tools, then takes the links back', async ({ page, world }) => {
    const bin = join(world.home, '.local/bin');
    await page.goto(world.url);
    const panel = page.locator('#cli');
    await expect(panel.getByRole('button', { name: 'Remove links' })).toBeDisabled();
    await panel.getByRole('button', { name: `Link into ${bin}` }).click();
    await expect(statusNotice(page)).toHaveText(/^Linked 2 tools into /);
    for (const tool of ['pellix', 'kesto']) {
      expect(lstatSync(join(bin, tool)).isSymbolicLink(), `${tool} is a link`).toBe(true);
      expect(existsSync(readlinkSync(join(bin, tool))), `${tool} points at a file`).toBe(true);
    }
    await expect(panel.locator('dl')).toContainText(join(bin, 'pellix'));
    await expect(panel.getByRole('button', { name: `Relink ${bin}` })).toBeEnabled();
    await expectAccessible(page, 'linked');

    await panel.getByRole('button', { name: 'Remove links' }).click();
    // the folder goes too when linking made it
    await expect(statusNotice(page)).toHaveText(`Removed PATH links: ${join(bin, 'pellix')}, ${join(bin, 'kesto')}, ${bin}.`);
    expect(existsSync(join(bin, 'pellix'))).toBe(false);
    expect(existsSync(join(bin, 'kesto'))).toBe(false);
    await expect(panel.locator('dl')).toHaveText('pellixnot on PATHkesto (older name)not on PATH');
    await keepScreenshot(page, 'links');
  });
});

test.describe('de-registering', () => {
  test.use({ sim: TWO_AGENTS, before: ENROLLED });

  test('one of two agents, then the last one', async ({ page, world }) => {
    await page.goto(world.url);
    const codex = agentRow(page, 'Codex');
    await codex.getByRole('button', { name: 'De-register… Codex' }).click();
    await confirm(codex.getByRole('button', { name: 'Confirm de-register' }));
    await expect(statusNotice(page)).toHaveText('Codex de-registered; its hooks are removed.');
    expect(hostRecord(world)?.harnesses).toEqual(['claude-code']);
    await expect(codex.locator('.badge')).toHaveText('Not wrapped');
    await expectAccessible(page, 'one agent left');

    const claude = agentRow(page, 'Claude Code');
    await claude.getByRole('button', { name: 'De-register… Claude Code' }).click();
    await confirm(claude.getByRole('button', { name: 'Confirm de-register' }));
    await expect(page.getByRole('heading', { name: 'Pellix is no longer set up on this machine' })).toBeVisible();
    await expect(page.locator('main')).toContainText('Claude Code was the last wrapped agent: hooks, service and credentials removed.');
    expect(hostRecord(world)).toBeNull();
    await expectAccessible(page, 'not set up');
    await keepScreenshot(page, 'de-registered');
  });
});

test.describe('reassigning', () => {
  test.use({ sim: TWO_AGENTS, before: ENROLLED });

  test('to another workspace with the CLI default, then to another organization without it', async ({ page, world }) => {
    const start = hostRecord(world);
    await page.goto(world.url);
    const panel = page.locator('#ws');
    const workspace = panel.getByLabel('Workspace');
    // the select holds the current workspace before the service's list arrives
    let other: string | undefined;
    await expect
      .poll(
        async () =>
          (other = await workspace.locator('option').evaluateAll(
            (options, current) => (options as HTMLOptionElement[]).map((o) => o.value).find((v) => v !== '' && v !== current),
            String(start?.workspace_slug),
          )),
        { message: 'the organization has a second workspace' },
      )
      .toBeTruthy();
    await workspace.selectOption(String(other));
    await expect(panel.getByLabel('also make it the CLI default')).toBeChecked();
    await panel.getByRole('button', { name: `Reassign to ${String(start?.org_slug)}/${String(other)}` }).click();
    await expect(statusNotice(page)).toHaveText('Reassigned; the device key was kept.');
    expect(hostRecord(world)).toMatchObject({ org_slug: start?.org_slug, workspace_slug: other, agent_key: start?.agent_key, port: start?.port });
    expect(signInConfig(world).workspaceSlug).toBe(other);
    await expect(page.locator('#host dl')).toContainText(`${String(start?.org_slug)}/${String(other)}`);

    await panel.getByLabel('Organization').selectOption('globex');
    await expect(panel.getByText('pick a workspace in globex')).toBeVisible();
    await expect(panel.getByRole('button', { name: 'Reassign to globex/…' })).toBeDisabled();
    // the stand-in service's workspaces of globex
    const globexWorkspace = 'ml-ops';
    await expect(panel.getByLabel('Workspace').locator(`option[value="${globexWorkspace}"]`)).toHaveCount(1);
    await panel.getByLabel('Workspace').selectOption(globexWorkspace);
    await panel.getByLabel('also make it the CLI default').uncheck();
    await panel.getByRole('button', { name: `Reassign to globex/${String(globexWorkspace)}` }).click();
    await expect(statusNotice(page)).toHaveText('Reassigned; the device key was kept.');
    expect(hostRecord(world)).toMatchObject({ org_slug: 'globex', workspace_slug: globexWorkspace, agent_key: start?.agent_key });
    expect(signInConfig(world).workspaceSlug).toBe(other);
    await expectAccessible(page, 'reassigned');
    await keepScreenshot(page, 'reassigned');
  });
});

test.describe('the collector down', () => {
  test.use({ sim: TWO_AGENTS, before: ENROLLED });

  test('turns the light red and the agents "Collector down"', async ({ page, world }) => {
    await page.goto(world.url);
    // green: ready before the first delivery, sending after it
    await expect(page.getByRole('img', { name: /^Status light: (Ready|Sending)$/ })).toBeVisible();
    const pid = Number(readFileSync(findPidFile(world.kestoHome), 'utf8').trim());
    process.kill(pid, 'SIGTERM');
    await expect(page.getByRole('img', { name: 'Status light: Collector down' })).toBeVisible();
    await expect(page.locator('header .version')).toContainText('enrolled · collector not answering');
    await expect(agentRow(page, 'Claude Code').locator('.badge')).toHaveText('Collector down');
    await expect(agentRow(page, 'Codex').locator('.badge')).toHaveText('Collector down');
    await expectAccessible(page, 'collector down');
    await keepScreenshot(page, 'collector-down');

    // the connect prompt's failure stands in the row whose button was pressed, not only in a list
    // the status screen does not draw
    const codex = agentRow(page, 'Codex');
    await codex.getByRole('button', { name: 'Run connect prompt for Codex' }).click();
    const told = codex.locator('.place-notice');
    await expect(told).toHaveText(/^The connect prompt through Codex was not recorded: .+\. Fix that, then Run connect prompt again\.$/, {
      timeout: 30_000,
    });
    await expect(told).toBeInViewport();
    await expect(errorNotice(page)).toHaveText(await told.innerText());
  });
});

test.describe('the service unreachable', () => {
  test.use({ sim: TWO_AGENTS, before: ENROLLED });

  test('the machine panel says so, and a de-register that needs it says why beside the row', async ({ page, world }) => {
    // the sign-in now names a service nobody answers for
    const file = join(world.home, '.config/pellix/config.json');
    writeFileSync(file, JSON.stringify({ ...signInConfig(world), apiUrl: 'http://127.0.0.1:9' }, null, 2));
    await page.goto(world.url);
    await expect(page.locator('#host dd.unreachable')).toHaveText(/^Cannot be reached: .+\. The organization and workspace lists/);

    const codex = agentRow(page, 'Codex');
    await codex.getByRole('button', { name: 'De-register… Codex' }).click();
    await confirm(codex.getByRole('button', { name: 'Confirm de-register' }));
    const told = codex.locator('.place-notice');
    await expect(told).toHaveText(/^Could not reach Pellix to check your sign-in: .+\. Nothing was changed\.$/);
    await expect(told).toBeInViewport();
    expect(hostRecord(world)?.harnesses).toEqual(['claude-code', 'codex']);
    await expectAccessible(page, 'service unreachable');
    await keepScreenshot(page, 'service-unreachable');
  });
});

test.describe('a link folder that is a file', () => {
  test.use({ sim: TWO_AGENTS, before: ENROLLED, ownFiles: { '.local/bin': 'not a folder\n' } });

  test('says why beside the Command line panel', async ({ page, world }) => {
    await page.goto(world.url);
    const panel = page.locator('#cli');
    await panel.getByRole('button', { name: `Link into ${join(world.home, '.local/bin')}` }).click();
    const told = panel.locator('.place-notice');
    await expect(told).not.toHaveText('');
    await expect(told).toBeInViewport();
    await expect(errorNotice(page)).toHaveText(await told.innerText());
    expect(readFileSync(join(world.home, '.local/bin'), 'utf8')).toBe('not a folder\n');
  });
});

test.describe('refused events', () => {
  test.use({
    sim: { ...TWO_AGENTS, PELLIX_SIM_DELIVERY: 'refuse-once', PELLIX_SIM_SEED_EVENTS: '3' },
    before: ENROLLED,
  });

  test('turn the light yellow once later events are accepted', async ({ page, world }) => {
    await page.goto(world.url);
    await expect(page.getByRole('img', { name: 'Status light: Not sending' })).toBeVisible();
    const verified = await world.tool(['agent', 'verify', '--harness', 'codex', '--json']);
    expect(verified.code, verified.stderr).toBe(0);
    await expect(page.getByRole('img', { name: 'Status light: Recent refusals' })).toBeVisible();
    await expect(page.locator('#host dd.delivery')).toContainText('Pellix refused events');
    await expect(page.locator('#host dd.delivery')).toContainText('refused events held');
    await expect(page.locator('header .version .dot')).toHaveClass('dot light-yellow');
    await expectAccessible(page, 'recent refusals');
    await keepScreenshot(page, 'refusals');
  });
});

function findPidFile(kestoHome: string): string {
  const agents = join(kestoHome, 'agents');
  for (const name of readdirSync(agents)) {
    const file = join(agents, name, 'kestod.pid');
    if (existsSync(file)) return file;
  }
  throw new Error('no collector pid file');
}
