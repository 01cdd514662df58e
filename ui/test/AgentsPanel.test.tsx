import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { useEffect, useState } from 'preact/hooks';
import { describe, expect, it, vi } from 'vitest';
import { Bridge } from '../src/bridge';
import { AgentsPanel } from '../src/components/AgentsPanel';
import { PageContext } from '../src/components/context';
import { ToolsOutOfDate } from '../src/components/ToolsOutOfDate';
import { Page } from '../src/page';
import type { DesktopReport } from '../src/state';
import { FakeTransport, flush } from './fakeTransport';
import { enrolledReport, STATUS_JSON } from './fixtures';
import { onAFixedClock } from './drawPage';

const BIN = '/home/ada/.local/share/pellix/bin/2.1.5';

function withAgents(harnesses: string[], extra: Partial<DesktopReport> = {}, daemon?: unknown): DesktopReport {
  const base = enrolledReport({}, daemon);
  return { ...base, host: { ...base.host, harnesses }, ...extra };
}

function notSignedIn(report: DesktopReport): DesktopReport {
  return { ...report, config: { ...report.config, logged_in: false } };
}

/** The program behind the page: every tool run succeeds, the organization list answers. */
function fakeProgram(report: DesktopReport) {
  const fake = new FakeTransport();
  fake.answer('desktop_state', report).answer('set_busy', null).answer('kill_sidecar', null);
  fake.answer('api_post', (args: Record<string, unknown>) =>
    args.path === '/v1/user/organizations' ? { organizations: [{ id: 'o1', slug: 'acme', name: 'Acme' }] } : { workspaces: [] },
  );
  fake.scriptRuns((args) => (args[1] === 'status' ? { lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 } : { code: 0 }));
  return fake;
}

function Panels({ page }: { page: Page }) {
  const [, redraw] = useState(0);
  useEffect(() => page.subscribe(() => redraw((n) => n + 1)), [page]);
  return (
    <PageContext.Provider value={page}>
      <AgentsPanel state={page.state} now={Date.now()} />
      <ToolsOutOfDate state={page.state} />
    </PageContext.Provider>
  );
}

function setup(report: DesktopReport) {
  const fake = fakeProgram(report);
  const page = new Page(new Bridge(fake));
  page.update({ desktopState: report, wizardShown: false });
  const view = render(<Panels page={page} />);
  return { fake, page, view };
}

function agentRow(name: string): HTMLElement {
  const label = screen.getAllByText(name).find((node) => node.classList.contains('name'));
  return label?.closest('li') as HTMLElement;
}

function button(name: string, within_: HTMLElement = document.body): HTMLButtonElement {
  return within(within_).getByRole('button', { name }) as HTMLButtonElement;
}

/** Lets every promise of the flows, and their timers, run. */
async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
    await flush(30);
  });
}

/** The argument lists of the tool runs other than status readings. */
function actionRuns(fake: FakeTransport): string[][] {
  return fake
    .callsOf('run_sidecar')
    .map((call) => call.args as string[])
    .filter((args) => args[1] !== 'status');
}

async function confirmDeregister(name: string) {
  fireEvent.click(button(`De-register… ${name}`, agentRow(name)));
  await act(async () => {
    await vi.advanceTimersByTimeAsync(500);
  });
  fireEvent.click(button('Confirm de-register', agentRow(name)));
  await settle();
}

onAFixedClock();

describe('the panel "AI apps on this machine"', () => {
  it('draws one row per agent, with its badge, tier and records, then the wrap-your-own line', () => {
    const report = withAgents(['codex'], {}, { agents: [{ runtime: 'aider', key: 'aider', label: 'Aider', last_seen_at: '2025-03-10T11:58:00Z' }] });
    const { view } = setup(report);
    const panel = view.container.querySelector('section#agents') as HTMLElement;
    expect(panel.querySelector('.eyebrow')?.textContent).toBe('AI apps on this machine');
    const rows = [...panel.querySelectorAll('li.agent')];
    expect(rows.map((row) => [row.className, row.querySelector('.name')?.textContent])).toEqual([
      ['agent absent', 'Claude Code'],
      ['agent', 'Codex'],
      ['agent absent', 'Cursor'],
      ['agent absent', 'stella'],
      ['agent absent', 'Claude Desktop'],
      ['agent', 'Aider'],
    ]);
    const codex = agentRow('Codex');
    const badge = within(codex).getByRole('img', { name: 'Status: Idle' });
    expect(badge.className).toBe('badge health-idle');
    const pill = codex.querySelector('.pill.tier-harness') as HTMLElement;
    expect(pill.textContent).toBe('Wrapped');
    expect(pill.title).toBe(
      'Every action this agent takes, including the commands it runs and the files it changes. Pellix does not run this agent, so the record is what the agent reported. Remove its hooks and it stops reporting.',
    );
    expect(codex.querySelector('.meta')?.textContent).toBe('wrapped · no runs recorded yet');
    expect(codex.querySelector('.records-yes')?.textContent).toBe(
      'Records: Every action this agent takes, including the commands it runs and the files it changes.',
    );
    // a row not covered says so once: no pill claiming the coverage it lacks
    for (const [name, words] of [
      ['Cursor', 'Not wrapped'],
      ['stella', 'Not wrapped'],
      ['Claude Desktop', 'Not connected'],
    ] as const) {
      expect(within(agentRow(name)).getByRole('img').getAttribute('aria-label'), name).toBe(`Status: ${words}`);
      expect(agentRow(name).querySelector('.pill'), name).toBeNull();
    }
    expect(panel.querySelector('.sub')?.textContent).toContain('A wrapped agent runs a Pellix hook, so every action');
    // an agent outside the catalogue reports its own steps and has no buttons
    const aider = agentRow('Aider');
    expect(within(aider).queryAllByRole('button')).toHaveLength(0);
    expect(within(aider).getByText('reports its own steps', { selector: '.pill' })).toBeTruthy();
    expect(panel.lastElementChild?.textContent).toBe('Running something else? Wrap your own agent with pellix agent run. No new install is needed.');
  });

  it('de-registering the last agent unenrols it without a sign-in check', async () => {
    const { fake, page } = setup(notSignedIn(withAgents(['codex'])));
    expect(button('De-register… Codex', agentRow('Codex')).disabled).toBe(false);
    await confirmDeregister('Codex');
    expect(actionRuns(fake)).toEqual([['agent', 'unenroll', '--harness', 'codex']]);
    expect(fake.callsOf('api_post')).toEqual([]);
    expect(page.state.statusNotice).toBe('Codex was the last wrapped agent: hooks, service and credentials removed.');
  });

  it('de-registering one of two checks the sign-in, then reassigns the machine to the other', async () => {
    const { fake, page } = setup(withAgents(['codex', 'cursor']));
    await confirmDeregister('Codex');
    const order = fake.calls.filter((call) => call.command === 'api_post' || (call.command === 'run_sidecar' && (call.args.args as string[])[1] !== 'status'));
    expect(order.map((call) => (call.command === 'api_post' ? call.args.path : call.args.args))).toEqual([
      '/v1/user/organizations',
      ['agent', 'reassign', '--harness', 'cursor'],
    ]);
    expect(page.state.statusNotice).toBe('Codex de-registered; its hooks are removed.');
  });

  it('an expired sign-in stops the reassignment before anything runs', async () => {
    const { fake, page } = setup(withAgents(['codex', 'cursor']));
    fake.fail('api_post', '401 Unauthorized');
    await confirmDeregister('Codex');
    expect(actionRuns(fake)).toEqual([]);
    expect(page.state.errorNotice).toBe('Sign in again first. Nothing was changed.');
    expect(page.state.action).toBeNull();
  });

  it.each([
    ['others would remain', ['codex', 'cursor'], true, 'Sign in first'],
    ['it is the last agent', ['codex'], false, ''],
  ])('while not signed in, "De-register…" is disabled only when %s', (_name, harnesses, disabled, title) => {
    setup(notSignedIn(withAgents(harnesses)));
    const deregister = button('De-register… Codex', agentRow('Codex'));
    expect(deregister.disabled).toBe(disabled);
    expect(deregister.title).toBe(title);
  });

  it('the confirming button ignores a click within 500 ms of opening; Cancel closes it', async () => {
    const { fake, page } = setup(withAgents(['codex']));
    fireEvent.click(button('De-register… Codex', agentRow('Codex')));
    expect(page.state.confirmStage).toBe('dereg-codex');
    expect(within(agentRow('Codex')).queryByRole('button', { name: 'De-register… Codex' })).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(499);
    });
    fireEvent.click(button('Confirm de-register', agentRow('Codex')));
    await settle();
    expect(actionRuns(fake)).toEqual([]);
    fireEvent.click(button('Cancel', agentRow('Codex')));
    expect(page.state.confirmStage).toBeNull();
    expect(button('De-register… Codex', agentRow('Codex'))).toBeTruthy();
  });

  it('Register checks the sign-in and reassigns the machine with the new agent', async () => {
    const { fake, page } = setup(withAgents(['codex', 'cursor']));
    fireEvent.click(button('Register Claude Code', agentRow('Claude Code')));
    await settle();
    expect(fake.callsOf('api_post').map((call) => call.path)).toEqual(['/v1/user/organizations']);
    expect(actionRuns(fake)).toEqual([['agent', 'reassign', '--harness', 'codex,cursor,claude-code']]);
    expect(page.state.statusNotice).toBe('Claude Code is now wrapped.');
  });

  it('Register waits for a sign-in', () => {
    setup(notSignedIn(withAgents(['codex'])));
    const register = button('Register stella', agentRow('stella'));
    expect(register.disabled).toBe(true);
    expect(register.title).toBe('Sign in first');
    // A disabled button is never focused: the reason stands beside it in words.
    expect(agentRow('stella').querySelector('.agent-buttons')?.textContent).toBe('Register stellaSign in first');
  });

  it('every row button is disabled while an action runs', () => {
    const { page, view } = setup(withAgents(['codex', 'claude-desktop']));
    act(() => page.update({ action: 'reapply' }));
    const buttons = [...view.container.querySelectorAll<HTMLButtonElement>('li.agent button')];
    // each says, to a screen reader, which agent it acts on
    expect(buttons.map((node) => node.textContent)).toEqual([
      'Register Claude Code',
      'Run connect prompt for Codex',
      'De-register… Codex',
      'Register Cursor',
      'Register stella',
      'Disconnect… Claude Desktop',
    ]);
    expect(buttons.every((node) => node.disabled)).toBe(true);
  });
});

describe('the panel "Tools out of date"', () => {
  it('stands only when the hooks or the collector are out of step', () => {
    setup(withAgents(['codex'], { bin_dir: BIN, app_version: '2.1.5' }));
    expect(screen.queryByRole('region', { name: 'Tools out of date' })).toBeNull();
  });

  it('shows the failed move and the hooks text; Re-apply runs agent enroll', async () => {
    const report = withAgents(['codex'], {
      bin_dir: BIN,
      cli_install: {
        state: 'failed',
        note: 'Pellix could not move the hooks and the collector to this version. They run the copy that was working.',
        reapply: { state: 'failed', from: [], detail: 'x' },
      },
    });
    const { fake, page } = setup({ ...report, host: { ...report.host, hook_command: "'/opt/Pellix Old/pellix' hook" } });
    const panel = screen.getByRole('region', { name: 'Tools out of date' });
    expect(within(panel).getByRole('alert').textContent).toBe(
      'Pellix could not move the hooks and the collector to this version. They run the copy that was working.',
    );
    expect(within(panel).getByText(/^The hooks run/).textContent).toBe(
      `The hooks run /opt/Pellix Old/pellix, not the tools in this app (${BIN}). Re-apply to point them here.`,
    );
    fireEvent.click(button('Re-apply', panel));
    await settle();
    expect(actionRuns(fake)).toEqual([['agent', 'enroll']]);
    expect(page.state.statusNotice).toBe('Hooks and the collector re-applied from this app.');
  });
});
