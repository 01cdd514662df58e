import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../../src/app';
import { Bridge } from '../../src/bridge';
import { Page } from '../../src/page';
import { flush } from '../fakeTransport';
import { enrolledReport, notSetUpReport } from '../fixtures';
import { DETECTION, ServiceProgram, signedInConfig } from '../serviceProgram';
import { onAFixedClock } from '../drawPage';

const signedOut = () =>
  notSetUpReport({ config: { ...signedInConfig(), logged_in: false, org_slug: null, workspace_slug: null } });
const signedInNoHost = () => notSetUpReport({ config: signedInConfig() });

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
    await flush(40);
  });
}

async function start(program: ServiceProgram) {
  const page = new Page(new Bridge(program.fake));
  const view = render(<App bridge={new Bridge(program.fake)} page={page} />);
  await settle();
  return { page, ...view };
}

function steps(): string[] {
  return [...document.querySelectorAll('ol.steps > li')].map((item) => item.className);
}

function badges(): string[] {
  return [...document.querySelectorAll('ol.steps > li > .n')].map((item) => item.textContent ?? '');
}

/** The content of one step, without its badge and headline. */
function stepText(n: number): string {
  const body = document.querySelectorAll('ol.steps > li .step-body')[n - 1] as HTMLElement;
  return [...body.children]
    .slice(1)
    .map((child) => child.textContent)
    .join('|');
}

function button(name: string): HTMLButtonElement {
  return screen.getByRole('button', { name }) as HTMLButtonElement;
}

function checkbox(id: string): HTMLInputElement {
  return document.getElementById(id) as HTMLInputElement;
}

function select(id: string): HTMLSelectElement {
  return document.getElementById(id) as HTMLSelectElement;
}

function rowMeta(): string[] {
  return [...document.querySelectorAll('ol.steps li.agent')].map(
    (row) => `${row.querySelector('.agent-name')?.textContent}: ${row.querySelector('.meta')?.textContent}`,
  );
}

async function click(name: string) {
  fireEvent.click(button(name));
  await settle();
}

onAFixedClock();

describe('the setup wizard from sign-in to the first run', () => {
  it('walks the five steps in order', async () => {
    const program = new ServiceProgram(signedOut());
    const { page } = await start(program);
    expect(steps()).toEqual(['step active', 'step todo', 'step todo', 'step todo', 'step todo']);
    expect(badges()).toEqual(['1', '2', '3', '4', '5']);
    expect(document.getElementById('out')).toBeNull();

    // step 1: the browser sign-in, noticed by the probe while the tool still runs
    fireEvent.click(button('Sign in'));
    await settle();
    expect(program.runs()).toEqual([['login', '--browser']]);
    expect(button('Waiting for the browser…').disabled).toBe(true);
    expect(button('Create an account').disabled).toBe(true);
    program.report = signedInNoHost();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600);
    });
    await settle();
    expect(document.querySelector('main > .notice[role=status]')?.textContent).toBe('Signed in.');
    expect(steps()).toEqual(['step done', 'step active', 'step todo', 'step todo', 'step todo']);
    expect(badges()).toEqual(['✓', '2', '3', '4', '5']);
    expect(stepText(1)).toBe('Signed in · https://api.example.test');

    // step 2: both lists loaded, the sign-in's defaults selected
    expect(select('org').value).toBe('acme');
    expect([...select('org').options].map((option) => option.text)).toEqual(['Acme (acme)', 'Zeta Labs (zeta)']);
    expect(select('workspace').value).toBe('core');
    expect([...select('workspace').options].map((option) => option.text)).toEqual(['Core (core)', 'Docs (docs)']);
    expect(program.fake.callsOf('api_post')).toContainEqual({ path: '/v1/user/workspaces', body: { orgSlug: 'acme' } });
    await click('Continue');

    // step 3: the scan starts by itself and ticks what it found installed
    expect(steps()).toEqual(['step done', 'step done', 'step active', 'step todo', 'step todo']);
    expect(program.runsOf('detect')).toHaveLength(1);
    expect(stepText(2)).toBe('acme/core · change');
    expect(rowMeta()).toEqual([
      'Claude Code: not found by the scan · hooks go into ~/.claude',
      'Codex: 0.30.1 · /usr/bin/codex',
      'Cursor: the editor · /opt/cursor',
      'stella: not found on this machine',
    ]);
    expect([checkbox('register-codex').checked, checkbox('register-cursor').checked, checkbox('register-claude-code').checked]).toEqual([
      true,
      true,
      false,
    ]);
    expect(checkbox('register-claude-code').disabled).toBe(false);
    expect(checkbox('register-stella').disabled).toBe(true);
    expect(checkbox('register-stella').closest('li')?.className).toBe('agent absent off');
    expect(document.getElementById('out')).not.toBeNull();

    program.script = (args) => {
      if (args[1] !== 'enroll') return undefined;
      program.report = enrolledReport({ config: signedInConfig() });
      return { lines: [{ stream: 'stdout', text: 'enrolled ada-laptop-7f3' }], code: 0 };
    };
    await click('Yes, register Codex and Cursor with Pellix');
    expect(program.runsOf('enroll')).toEqual([['agent', 'enroll', '--org', 'acme', '--workspace', 'core', '--harness', 'codex,cursor']]);

    // step 4: the refresh after the action shows the enrolment
    expect(steps()).toEqual(['step done', 'step done', 'step done', 'step active', 'step todo']);
    expect(stepText(2)).toBe('acme/core');
    expect(stepText(3)).toBe('Codex and Cursor · hooks written');
    const confirmation = document.querySelector('.result') as HTMLElement;
    expect(confirmation.getAttribute('role')).toBe('status');
    expect(confirmation.textContent).toBe(
      '✓This machine now reports to Pellix as ada-laptop-7f3Registered Codex and Cursor with Pellix. Reports to acme/core; collector running on 127.0.0.1:7420; enforcement is client-attested (the hooks the agents honour).',
    );
    expect(confirmation.querySelector('code')?.textContent).toBe('ada-laptop-7f3');
    await click('Continue');

    // step 5: only the command line agent can be driven
    expect(steps()).toEqual(['step done', 'step done', 'step done', 'step done', 'step active']);
    expect(badges()).toEqual(['✓', '✓', '✓', '✓', '5']);
    expect(stepText(4)).toBe('Registered as ada-laptop-7f3');
    expect(rowMeta()).toEqual(['Codex: ready', 'Cursor: reports when you use the editor']);
    expect(checkbox('run-codex').checked).toBe(true);
    expect(checkbox('run-cursor')).toBeNull();
    expect(button('Open this workspace in Pellix').disabled).toBe(true);
    expect(button('Skip for now')).toBeTruthy();
    await click('Yes, run the connect prompt');
    expect(program.runsOf('verify')).toEqual([['agent', 'verify', '--harness', 'codex', '--json']]);
    expect(rowMeta()).toEqual(['Codex: recorded · 5 events sealed', 'Cursor: reports when you use the editor']);
    expect(page.state.output[0]).toMatchObject({ text: 'Verifying Codex', err: false });
    expect(button('Run again').className).toBe('');
    expect(button('Open this workspace in Pellix').className).toBe('primary');
    fireEvent.click(button('Open this workspace in Pellix'));
    await settle();
    expect(program.fake.shellCalls).toContainEqual({ operation: 'open_url', argument: 'https://app.example.test/acme/core' });

    await click('Finish');
    expect(page.state.wizardShown).toBe(false);
    expect(document.querySelector('ol.steps')).toBeNull();
    expect(document.getElementById('host')).not.toBeNull();
  });
});

describe('the wizard around the happy path', () => {
  it('a 401 answer to the workspace list brings back step 1 with the expired-session sentence', async () => {
    const program = new ServiceProgram(signedInNoHost());
    program.workspaces = () => Promise.reject('401 Unauthorized: token expired');
    const { page } = await start(program);
    expect(steps()[0]).toBe('step active');
    expect(stepText(1)).toBe(
      'The saved session for acme has expired. Sign in opens your browser. Come back here when it says you are done. New to Pellix? Create an account. You name your organization and first workspace, then land back here.|Sign inCreate an account',
    );
    expect(page.state).toMatchObject({ sessionExpired: true, errorNotice: null, listFailed: { orgs: false, workspaces: false } });
  });

  it.each([
    [
      'a failing service with a JSON message: the message, and a moment',
      '503: {"error":{"code":"unavailable","message":"the service is unavailable right now"}}',
      'Could not list organizations: the service answered 503: the service is unavailable right now. The service could not answer; Retry in a moment.',
    ],
    [
      'a failing service without JSON: the start of its body',
      '502: <html>bad gateway</html>',
      'Could not list organizations: the service answered 502: <html>bad gateway</html>. The service could not answer; Retry in a moment.',
    ],
    [
      'a refusal with a message ending in a full stop',
      '403: {"message":"Forbidden."}',
      'Could not list organizations: the service answered 403: Forbidden. Check your connection, then Retry.',
    ],
    [
      'no answer at all: the connection',
      'could not connect to api.pellix.dev: Connection refused',
      'Could not list organizations: could not connect to api.pellix.dev: Connection refused. Check your connection, then Retry.',
    ],
  ])('a list that fails with %s', async (_name, error, notice) => {
    const program = new ServiceProgram(signedInNoHost());
    program.organizations = () => Promise.reject(error);
    const { page } = await start(program);
    expect(page.state.errorNotice).toBe(notice);
  });

  it('going back with "change" and picking another workspace keeps the scan and the ticks', async () => {
    const program = new ServiceProgram(signedInNoHost());
    await start(program);
    await click('Continue');
    fireEvent.click(checkbox('register-cursor'));
    await settle();
    await click('change');
    expect(steps()[1]).toBe('step active');
    fireEvent.change(select('workspace'), { target: { value: 'docs' } });
    await settle();
    await click('Continue');
    expect(program.runsOf('detect')).toHaveLength(1);
    expect([checkbox('register-codex').checked, checkbox('register-cursor').checked]).toEqual([true, false]);
    expect(stepText(2)).toBe('acme/docs · change');
    await click('Yes, register Codex with Pellix');
    expect(program.runsOf('enroll')).toEqual([['agent', 'enroll', '--org', 'acme', '--workspace', 'docs', '--harness', 'codex']]);
  });

  it('never ticks or sends an agent that cannot be registered, and keeps ticks in catalogue order', async () => {
    const program = new ServiceProgram(signedInNoHost());
    program.detection = {
      ...DETECTION,
      harnesses: DETECTION.harnesses.map((agent) =>
        agent.harness === 'codex' ? { ...agent, unavailableReason: 'this Codex is too old for hooks' } : agent,
      ),
    };
    await start(program);
    await click('Continue');
    expect(checkbox('register-codex').checked).toBe(false);
    expect(checkbox('register-codex').disabled).toBe(true);

    // Untick and tick again: the order stays the catalogue's, not the clicks'.
    fireEvent.click(checkbox('register-cursor'));
    await settle();
    fireEvent.click(checkbox('register-claude-code'));
    await settle();
    fireEvent.click(checkbox('register-cursor'));
    await settle();
    await click('Yes, register Claude Code and Cursor with Pellix');
    expect(program.runsOf('enroll')).toEqual([['agent', 'enroll', '--org', 'acme', '--workspace', 'core', '--harness', 'claude-code,cursor']]);
  });

  it('a step that ends hands the keyboard focus to the first control of the next', async () => {
    const program = new ServiceProgram(signedInNoHost());
    await start(program);
    const proceed = screen.getByRole('button', { name: 'Continue' });
    proceed.focus();
    await click('Continue');
    const current = document.querySelector('li[aria-current="step"]') as HTMLElement;
    expect(current.textContent).toContain('Register the agents on this machine');
    expect(current.contains(document.activeElement)).toBe(true);
  });

  it('a failed registration shows only the last error line in its box', async () => {
    const program = new ServiceProgram(signedInNoHost());
    program.script = (args) =>
      args[1] === 'enroll'
        ? {
            lines: [
              { stream: 'stderr', text: 'warning: the config file is old' },
              { stream: 'stderr', text: 'error: enrol refused by the service' },
              { stream: 'stderr', text: 'error: you lack the agent-admin role in acme' },
              { stream: 'stderr', text: '' },
            ],
            code: 1,
          }
        : undefined;
    const { page } = await start(program);
    await click('Continue');
    await click('Yes, register Codex and Cursor with Pellix');
    const box = document.querySelector('.result.fail') as HTMLElement;
    expect(box.parentElement?.getAttribute('role')).toBe('alert');
    expect(box.textContent).toBe(
      '✕Registration failederror: you lack the agent-admin role in acmeFix what the message names (a missing role in the org, no network, an agent not on PATH), then try again. The full output is in Activity below.',
    );
    expect(document.querySelector('main > .notice.error')?.textContent).toBe('pellix agent enroll exited 1. See the output below.');
    expect(page.state.output.filter((line) => line.err).map((line) => line.text)).toEqual([
      'warning: the config file is old',
      'error: enrol refused by the service',
      'error: you lack the agent-admin role in acme',
      '',
    ]);
    expect(steps()[2]).toBe('step active');
  });

  it('Stop during the second of three verifications records it as stopped and never starts the third', async () => {
    const report = enrolledReport({ config: signedInConfig() });
    report.host = { ...report.host, harnesses: ['claude-code', 'codex', 'stella'] };
    const program = new ServiceProgram(report);
    program.script = (args) => (args[1] === 'verify' ? 'open' : undefined);
    const { page } = await start(program);
    act(() => page.update({ wizardShown: true, outcomeSeen: true }));
    await click('Yes, run the connect prompt');
    expect(rowMeta()).toEqual(['Claude Code: running…', 'Codex: running…', 'stella: running…']);
    program.fake.emit(program.fake.lastChannel, 'stdout', JSON.stringify({ ok: true, detail: 'sealed', seq: 9 }));
    program.fake.emit(program.fake.lastChannel, 'terminated', { code: 0 });
    await settle();
    expect(program.runsOf('verify').map((args) => args[3])).toEqual(['claude-code', 'codex']);

    fireEvent.click(within(document.getElementById('out') as HTMLElement).getByRole('button', { name: 'Stop' }));
    await settle();
    expect(program.runsOf('verify').map((args) => args[3])).toEqual(['claude-code', 'codex']);
    expect(program.fake.callsOf('kill_sidecar')).toHaveLength(1);
    expect(page.state.verifyResults).toEqual({
      'claude-code': { ok: true, detail: 'sealed', seq: 9 },
      codex: { ok: false, detail: 'Stopped before it finished.' },
    });
    expect(page.state.action).toBeNull();
    expect(rowMeta()).toEqual(['Claude Code: recorded · 9 events sealed', 'Codex: failed · Stopped before it finished.', 'stella: ready']);
    expect(page.state.output.map((line) => line.text)).toEqual([
      'Verifying Claude Code',
      JSON.stringify({ ok: true, detail: 'sealed', seq: 9 }),
      'Verifying Codex',
    ]);
  });

  it('a failed scan says so, keeps registering off, and Rescan takes back its notice', async () => {
    const program = new ServiceProgram(signedInNoHost());
    program.script = (args) => (args[1] === 'detect' ? { lines: [{ stream: 'stderr', text: 'detect: permission denied' }], code: 2 } : undefined);
    const { page } = await start(program);
    await click('Continue');
    expect(document.querySelector('main > .notice.error')?.textContent).toBe('Could not scan for agents: detect: permission denied');
    expect(stepText(3)).toContain('The scan did not finish, so it is not known which agents are installed. Rescan to try again.');
    expect(button('Yes, register agents with Pellix').disabled).toBe(true);
    program.script = () => undefined;
    await click('Rescan');
    expect(program.runsOf('detect')).toHaveLength(2);
    expect(page.state.errorNotice).toBeNull();
    expect(button('Yes, register Codex and Cursor with Pellix').disabled).toBe(false);
  });

  it('a scan that finds nothing installed lists the install hints and keeps registering off', async () => {
    const program = new ServiceProgram(signedInNoHost());
    program.detection = {
      enrolled: false,
      harnesses: [
        { harness: 'codex', label: 'Codex', installed: false, enrolled: false },
        { harness: 'claude-code', label: 'Claude Code', installed: false, enrolled: false, coverableWhenAbsent: 'hooks go into ~/.claude' },
      ],
    };
    await start(program);
    await click('Continue');
    const hints = [...document.querySelectorAll('ol.steps .notice')].find((node) => node.textContent?.startsWith('None of'));
    expect(hints?.textContent).toBe(
      'None of the agents above was found on this machine. Install one, then rescan: npm i -g @anthropic-ai/claude-code · npm i -g @openai/codex · curl https://cursor.com/install -fsS | bash · curl -fsSL https://stella.sh/install | sh · https://claude.ai/download',
    );
    expect(button('Yes, register agents with Pellix').disabled).toBe(true);
    fireEvent.click(checkbox('register-claude-code'));
    await settle();
    expect(button('Yes, register Claude Code with Pellix').disabled).toBe(false);
  });

  it('tools running from a disk image hold registering until they are kept', async () => {
    const program = new ServiceProgram(notSetUpReport({ config: signedInConfig(), platform: 'macos', sidecar_transient: true, bin_dir: null }));
    program.fake.answer('install_cli', { state: 'linked', files: ['pellix', 'kesto'], dir: '/usr/local/bin', note: '' });
    await start(program);
    await click('Continue');
    const notice = [...document.querySelectorAll('ol.steps .notice')].find((node) => node.textContent?.startsWith('Pellix is running'));
    expect(notice?.textContent).toBe(
      'Pellix is running from the disk image (or where it was downloaded). Move it to Applications and open it again, or keep a copy of the tools. Keep the tools',
    );
    expect(button('Yes, register Codex and Cursor with Pellix').disabled).toBe(true);
    await click('Keep the tools');
    expect(program.fake.callsOf('install_cli')).toHaveLength(1);
  });

  it('with another organization and no workspace picked, Continue stays off', async () => {
    const program = new ServiceProgram(signedInNoHost());
    await start(program);
    fireEvent.change(select('org'), { target: { value: 'zeta' } });
    await settle();
    expect(select('workspace').value).toBe('');
    expect([...select('workspace').options].map((option) => option.text)).toEqual(['Pick a workspace…', 'W1 (w1)']);
    expect(button('Continue').disabled).toBe(true);
    fireEvent.change(select('workspace'), { target: { value: 'w1' } });
    await settle();
    expect(button('Continue').disabled).toBe(false);
  });
});
