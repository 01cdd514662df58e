// Every shape the tool, its collector and the service may answer, produced by the stand-ins'
// knobs, and what the window makes of each: the service's refusals and odd answers, the delivery
// light's quieter states, agents and records the tool may leave, and an untidy collector log.

import { agentRow, ENROLLED, errorNotice, SIGNED_IN, TWO_AGENTS } from './helpers';
import { expect, expectAccessible, test } from './world';

// The service's own message, not its body, and the advice that fits who failed.
const LISTS_FAIL: Array<{ answer: string; shown: string }> = [
  {
    answer: '403',
    shown: 'Could not list organizations: the service answered 403: your role does not allow listing organizations. Check your connection, then Retry.',
  },
  {
    answer: '429',
    shown: 'Could not list organizations: the service answered 429: too many requests; try again in 30 seconds. The service could not answer; Retry in a moment.',
  },
  {
    answer: 'text',
    shown: 'Could not list organizations: the service answered 502: 502 Bad Gateway. The service could not answer; Retry in a moment.',
  },
];

for (const { answer, shown } of LISTS_FAIL) {
  test.describe(`the organizations route answering ${answer}`, () => {
    test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_SERVICE_ANSWERS: `organizations=${answer}` }, before: SIGNED_IN });

    test('shows the answer in the error notice and offers Retry', async ({ page, world }) => {
      await page.goto(world.url);
      await expect(errorNotice(page)).toHaveText(shown);
      await expect(page.getByRole('button', { name: 'Retry' })).toBeVisible();
    });
  });
}

test.describe('a long error body', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_SERVICE_ANSWERS: 'organizations=long' }, before: SIGNED_IN });

  test('arrives cut, and its message shows as far as it goes', async ({ page, world }) => {
    await page.goto(world.url);
    await expect(errorNotice(page)).toHaveText(
      /^Could not list organizations: the service answered 500: the service failed while listing your organizations:( näive retry after the backend comes back ✓)+ [^.]*…\. The service could not answer; Retry in a moment\.$/,
    );
  });
});

test.describe('the service redirecting, slowly', () => {
  test.use({
    sim: { ...TWO_AGENTS, PELLIX_SIM_SERVICE_ANSWERS: 'organizations=redirect,workspaces=redirect', PELLIX_SIM_SERVICE_DELAY_MS: '2500' },
    before: SIGNED_IN,
  });

  test('still lists the organizations and workspaces', async ({ page, world }) => {
    await page.goto(world.url);
    await expect(page.getByLabel('Organization').locator('option')).toHaveText([/ \(acme\)$/, / \(globex\)$/, / \(initech\)$/], { timeout: 20_000 });
    await expect(page.getByLabel('Workspace')).toBeEnabled({ timeout: 20_000 });
    await expect(errorNotice(page)).toHaveText('');
  });
});

test.describe('empty lists', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_SERVICE_ANSWERS: '*=empty' }, before: SIGNED_IN });

  test('list only the configured target and blame nothing', async ({ page, world }) => {
    await page.goto(world.url);
    await expect(page.getByLabel('Workspace')).toBeEnabled();
    // the sign-in's own organization and workspace stay choosable, as unlisted entries
    await expect(page.getByLabel('Organization').locator('option')).toHaveText(['acme']);
    await expect(page.getByLabel('Workspace').locator('option')).toHaveText(['platform']);
    await expect(errorNotice(page)).toHaveText('');
    await expect(page.getByRole('button', { name: 'Continue', exact: true })).toBeEnabled();
  });
});

test.describe('a delivery failing after an accepted one', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_DELIVERY: 'ok-then-fail', PELLIX_SIM_SEED_EVENTS: '2' }, before: ENROLLED });

  test('keeps the light and says the collector is retrying', async ({ page, world }) => {
    await page.goto(world.url);
    await expect(page.locator('#host')).toContainText(/Last sent \d+s ago\. No events refused\./);
    await world.tool(['agent', 'verify', '--harness', 'codex', '--json'], { PELLIX_SIM_VERIFY_WAIT_MS: '300' });
    await expect(page.locator('#host')).toContainText(
      'Retrying 3 waiting events: Pellix answered 503: ingest is paused for maintenance.',
      { timeout: 20_000 },
    );
    await expect(page.getByRole('img', { name: 'Status light: Sending' })).toBeVisible();
    await expect(agentRow(page, 'Codex').locator('.badge')).toHaveText('Sending');
    await expect(agentRow(page, 'Codex')).toContainText('retrying: Pellix answered 503: ingest is paused for maintenance');
  });
});

test.describe('refused events', () => {
  test.describe('that can never be sent again', () => {
    test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_DELIVERY: 'refuse', PELLIX_SIM_SEED_EVENTS: '2', PELLIX_SIM_RETRY_LIMIT: '0' }, before: ENROLLED });

    test('are held with no retry', async ({ page, world }) => {
      await page.goto(world.url);
      await expect(page.locator('#host')).toContainText('4 refused events held. None can be sent again.', { timeout: 20_000 });
      await expect(page.getByRole('img', { name: 'Status light: Not sending' })).toBeVisible();
    });
  });

  test.describe('retried and accepted', () => {
    test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_DELIVERY: 'refuse-once', PELLIX_SIM_SEED_EVENTS: '2', PELLIX_SIM_RETRY_MS: '15000' }, before: ENROLLED });

    test('turn the light from red to recent refusals', async ({ page, world }) => {
      await page.goto(world.url);
      await expect(page.locator('#host')).toContainText(/4 refused events held\. The next retry of 4 is within a minute\./);
      await expect(page.getByRole('img', { name: 'Status light: Recent refusals' })).toBeVisible({ timeout: 30_000 });
      await expect(page.locator('#host')).toContainText('Events sent since then were accepted.');
      await expect(page.locator('#host')).not.toContainText('refused events held');
    });
  });
});

test.describe('a status report with the unusual members', () => {
  test.use({
    sim: {
      PELLIX_SIM_AGENTS: 'claude-code,codex,cursor,claude-desktop',
      PELLIX_SIM_LOGIN_WAIT_MS: '300',
      PELLIX_SIM_REPORT_PATCH: JSON.stringify({
        service: { running: null, detail: 'systemd is not answering' },
        gateway: '(absent)',
        claudeDesktop: { present: false, foreignEnrollment: true, otherServerNames: ['files', 'search'] },
        cursorHooks: [
          { complete: false, present: ['beforeShellExecution'], missing: ['afterFileEdit'], failOpenEnforcement: [] },
          { complete: false, present: ['afterFileEdit'], missing: ['beforeShellExecution'], failOpenEnforcement: ['stop'] },
        ],
        modelCredentials: [
          { harness: 'claude-code', brokered: false, reason: 'symlink' },
          { harness: 'codex', brokered: false, reason: 'no_file' },
        ],
      }),
    },
    before: { runs: [['login', '--browser'], ['agent', 'enroll', '--harness', 'claude-code,codex,cursor,claude-desktop']] },
  });

  test('words each of them', async ({ page, world }) => {
    await page.goto(world.url);
    const host = page.locator('#host');
    await expect(host).toContainText('kestod state unknown: systemd is not answering');
    await expect(host).toContainText('not available on this build');
    const desktop = agentRow(page, 'Claude Desktop');
    await expect(desktop.locator('.badge')).toHaveText('Needs attention');
    await expect(desktop).toContainText('an entry from an earlier enrollment is still in this app; reconnect it');
    await expect(desktop).toContainText('2 other MCP servers in this app that Pellix does not see');
    const cursor = agentRow(page, 'Cursor');
    await expect(cursor.locator('.badge')).toHaveText('Needs attention');
    await expect(cursor).toContainText('3 hooks missing');
    await expect(agentRow(page, 'Claude Code')).toContainText('own credential crosses the proxy (settings file is a symlink)');
    await expect(agentRow(page, 'Codex')).toContainText('own credential crosses the proxy (no settings file yet)');
  });
});

test.describe('collector agents beyond the catalogue and another connected client', () => {
  test.use({
    sim: {
      PELLIX_SIM_AGENTS: 'codex,claude-desktop',
      PELLIX_SIM_LOGIN_WAIT_MS: '300',
      PELLIX_SIM_EXTRA_AGENT: 'codex/codex-ci:Codex CI,mytool:My Tool',
      PELLIX_SIM_CONNECTED_CLIENT: 'cursor-ide',
      PELLIX_SIM_CONNECTED_CALLS: '4/1',
    },
    before: { runs: [['login', '--browser'], ['agent', 'enroll', '--harness', 'codex,claude-desktop']] },
  });

  test('show one row per outside agent and no call from the app', async ({ page, world }) => {
    await page.goto(world.url);
    const mine = agentRow(page, 'My Tool');
    await expect(mine).toContainText('reports its own steps');
    await expect(mine.getByRole('button')).toHaveCount(0);
    await expect(agentRow(page, 'Codex CI')).toHaveCount(0);
    await expect(page.locator('#agents li.agent')).toHaveCount(6);
    const desktop = agentRow(page, 'Claude Desktop');
    await expect(desktop.locator('.badge')).toHaveText('Idle');
    await expect(desktop).toContainText('connected · no tool calls yet.');
  });
});

test.describe('records the tool may leave', () => {
  test.describe('a suspended, managed record with a second one in force', () => {
    test.use({
      sim: {
        ...TWO_AGENTS,
        PELLIX_SIM_RECORD_PATCH: JSON.stringify({ managed: true, wrapper_version: '(absent)', host_status: 'suspended' }),
        PELLIX_SIM_EXTRA_RECORD: 'active',
      },
      before: ENROLLED,
    });

    test('shows the earlier enrolment with its status', async ({ page, world }) => {
      await page.goto(world.url);
      await expect(page.locator('header')).toContainText('collector running · suspended');
      await expect(page.locator('header .dot.half')).toHaveCount(1);
    });
  });

  test.describe('a damaged neighbour left after unenrolling', () => {
    test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_EXTRA_RECORD: 'damaged' }, before: { runs: [...ENROLLED.runs, ['agent', 'unenroll']] } });

    test('shows the unreadable enrolment panel', async ({ page, world }) => {
      await page.goto(world.url);
      await expect(page.getByRole('heading', { name: "This machine's enrollment could not be read" })).toBeVisible();
      await expect(page.getByLabel('Enrollment file unreadable')).toContainText('is not valid JSON');
    });
  });
});

test.describe('an untidy collector log', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_LOG_SHAPE: 'crlf,invalid-utf8' }, before: ENROLLED });

  test('reads without carriage returns and with replacement characters', async ({ page, world }) => {
    await page.goto(world.url);
    const summary = page.locator('summary', { hasText: 'Collector log' });
    await expect(summary).toHaveAttribute('aria-expanded', 'false');
    await summary.click();
    await expect(summary).toHaveAttribute('aria-expanded', 'true');
    const log = page.locator('details.collector-log pre.log');
    await expect(log).toContainText('agent sent a label that is not UTF-8: \ufffd\ufffd\ufffd(');
    await expect(log).toContainText('listening on 127.0.0.1:');
    expect(await log.textContent()).not.toContain('\r');
    await expectAccessible(page, 'collector log open');
  });
});

test.describe('a collector log whose last line has no line feed', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_LOG_SHAPE: 'no-final-newline' }, before: ENROLLED });

  test('shows that last line', async ({ page, world }) => {
    await page.goto(world.url);
    await page.locator('summary', { hasText: 'Collector log' }).click();
    await expect(page.locator('details.collector-log pre.log')).toContainText(/listening on 127\.0\.0\.1:\d+$/);
  });
});

test.describe('empty and zero times in the collector status', () => {
  test.use({
    sim: { ...TWO_AGENTS, PELLIX_SIM_STATUS_PATCH: JSON.stringify({ last_ingest_at: '', last_refused_at: '1970-01-01T00:00:00Z' }) },
    before: ENROLLED,
  });

  test('read as never sent and refused long ago', async ({ page, world }) => {
    await page.goto(world.url);
    const host = page.locator('#host');
    await expect(host).toContainText('last sent never');
    await expect(page.getByRole('img', { name: 'Status light: Not sending' })).toBeVisible();
    await expect(host).toContainText(/Pellix refused events \d{5}d ago and has accepted none since\./);
  });
});

test.describe('a scan with every optional member', () => {
  test.use({
    sim: {
      PELLIX_SIM_AGENTS: 'codex,stella',
      PELLIX_SIM_LOGIN_WAIT_MS: '300',
      PELLIX_SIM_DETECT_FACTS: 'codex.version=0.47.1;codex.path=/opt/codex/bin/codex;stella.unavailableReason=stella 0.3 is older than the hooks need',
    },
    before: SIGNED_IN,
  });

  test('offers the agent found as a program and mutes the one that cannot be covered', async ({ page, world }) => {
    await page.goto(world.url);
    await expect(page.getByLabel('Workspace')).toBeEnabled();
    await page.getByRole('button', { name: 'Continue', exact: true }).click();
    await expect(page.locator('#register-codex')).toBeChecked();
    await expect(page.locator('li.agent', { has: page.locator('#register-codex') })).toContainText('0.47.1 · /opt/codex/bin/codex');
    await expect(page.locator('#register-stella')).toBeDisabled();
    await expect(page.locator('li.agent.absent.off', { has: page.locator('#register-stella') })).toHaveCount(1);
  });
});

test.describe('Claude Desktop with calls but no entry in the status report', () => {
  test.use({
    sim: {
      PELLIX_SIM_AGENTS: 'claude-desktop',
      PELLIX_SIM_LOGIN_WAIT_MS: '300',
      PELLIX_SIM_CONNECTED_CALLS: '2/1',
      PELLIX_SIM_REPORT_PATCH: JSON.stringify({ claudeDesktop: '(absent)' }),
    },
    before: { runs: [['login', '--browser'], ['agent', 'enroll', '--harness', 'claude-desktop']] },
  });

  test('is unknown, with the time of its last call', async ({ page, world }) => {
    await page.goto(world.url);
    const desktop = agentRow(page, 'Claude Desktop');
    await expect(desktop.locator('.badge')).toHaveText('Unknown', { timeout: 30_000 });
    await expect(desktop).toContainText(/entry unknown; last tool call \d+s ago/);
    await expect(desktop).toContainText('2 tool calls through Pellix');
    await expect(desktop).toContainText('1 refused by its mandate');
  });
});
