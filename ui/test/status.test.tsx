import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge } from '../src/bridge';
import { ActivityPanel } from '../src/components/ActivityPanel';
import { CliPanel } from '../src/components/CliPanel';
import { PageContext } from '../src/components/context';
import { NotSetUpScreen } from '../src/components/NotSetUpScreen';
import { UninstallPanel } from '../src/components/UninstallPanel';
import { Page } from '../src/page';
import { signIn } from '../src/signIn';
import { watchServiceLists } from '../src/serviceLists';
import { removeEverything } from '../src/uninstall';
import { FakeTransport, flush, type ScriptedRun } from './fakeTransport';
import { enrolledReport, notSetUpReport, STATUS_JSON } from './fixtures';

const STATUS_RUN: ScriptedRun = { lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 };

function setup(report: unknown = enrolledReport()) {
  const fake = new FakeTransport();
  fake.answer('desktop_state', report).answer('set_busy', null).answer('kill_sidecar', null).answer('update_policy', null);
  fake.answer('api_post', (args: Record<string, unknown>) =>
    args.path === '/v1/user/organizations'
      ? { organizations: [{ id: '1', slug: 'acme', name: 'Acme' }] }
      : { workspaces: [{ slug: 'core', name: 'Core' }] },
  );
  const page = new Page(new Bridge(fake));
  return { fake, page };
}

function draw(page: Page, element: (page: Page) => preact.JSX.Element) {
  const view = render(<PageContext.Provider value={page}>{element(page)}</PageContext.Provider>);
  const unsubscribe = page.subscribe(() =>
    view.rerender(<PageContext.Provider value={page}>{element(page)}</PageContext.Provider>),
  );
  return { ...view, unsubscribe };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-10T12:00:00Z'));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('signing in', () => {
  it('the probe notices the sign-in while the tool still runs', async () => {
    const { fake, page } = setup(notSetUpReport());
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : 'open'));
    await page.refresh({ force: true });
    const unwatch = watchServiceLists(page);
    const done = signIn(page, 'signin');
    await flush();
    expect(fake.callsOf('api_post')).toEqual([]);
    expect(fake.callsOf('run_sidecar')[0]?.args).toEqual(['login', '--browser']);
    await vi.advanceTimersByTimeAsync(1600);
    expect(page.state.action).toBe('signin');
    // the tool saves the sign-in; the next probe sees it
    fake.answer('desktop_state', enrolledReport({ host: null }));
    await vi.advanceTimersByTimeAsync(500);
    await done;
    expect(page.state).toMatchObject({ action: null, statusNotice: 'Signed in.', sessionExpired: false, errorNotice: null });
    expect(fake.callsOf('kill_sidecar')).toEqual([]);
    await flush(30);
    // the refresh that ends the action shows the sign-in, and the organizations load
    expect(fake.callsOf('api_post')).toContainEqual({ path: '/v1/user/organizations', body: {} });
    unwatch();
  });

  it.each([
    ['another organization is a new sign-in', { logged_in: true, org_slug: 'other', workspace_slug: 'core' }, true],
    ['the same sign-in is not', { logged_in: true, org_slug: 'acme', workspace_slug: 'core' }, false],
  ])('when already signed in: %s', async (_name, config, noticed) => {
    const { fake, page } = setup(enrolledReport());
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : 'open'));
    await page.refresh({ force: true });
    void signIn(page, 'signup');
    await flush();
    fake.answer('desktop_state', enrolledReport({ config }));
    await vi.advanceTimersByTimeAsync(600);
    expect(page.state.action).toBe(noticed ? null : 'signup');
    if (noticed) expect(page.state.statusNotice).toBe('Account created and signed in.');
  });

  it('Stop ends the sign-in with the stopped notice', async () => {
    const { fake, page } = setup(notSetUpReport());
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : 'open'));
    await page.refresh({ force: true });
    const view = draw(page, (p) => <ActivityPanel state={p.state} />);
    const done = signIn(page, 'signin');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await done;
    expect(page.state.statusNotice).toBe('Stopped before it finished.');
    expect(page.state.errorNotice).toBeNull();
    expect(fake.callsOf('kill_sidecar')).toHaveLength(1);
    expect(screen.queryByRole('button', { name: 'Stop' })).toBeNull();
    view.unsubscribe();
  });
});

describe('the Activity panel', () => {
  it.each([
    ['signin', true],
    ['connect', true],
    ['enroll', false],
    ['reapply', false],
    ['uninstall', false],
  ] as const)('Stop during %s: %s', (action, shown) => {
    const { page } = setup();
    page.update({ action });
    draw(page, (p) => <ActivityPanel state={p.state} />);
    expect(screen.queryByRole('button', { name: 'Stop' }) !== null).toBe(shown);
  });

  it('shows the last 2000 of 2500 lines, error lines marked', () => {
    const { page } = setup();
    const { container } = draw(page, (p) => <ActivityPanel state={p.state} />);
    expect(container.textContent).toContain('Output of the last action appears here.');
    act(() => {
      page.appendOutputLines(Array.from({ length: 2500 }, (_, i) => ({ text: `line ${i}`, err: i % 2 === 1 })));
      vi.advanceTimersToNextFrame();
    });
    const spans = container.querySelectorAll('pre.log span');
    expect(spans).toHaveLength(2000);
    expect(spans[0]?.textContent).toBe('line 500\n');
    expect(spans[1]?.className).toBe('err');
    expect(container.querySelector('pre.log')?.getAttribute('aria-live')).toBe('polite');
  });

  it('reads the log on each opening and keeps the old text until the new one arrives', async () => {
    const { fake, page } = setup(enrolledReport({ log_present: true }));
    await page.refresh({ force: true });
    let answer: Promise<string> = Promise.resolve('first reading');
    fake.answer('log_tail', () => answer);
    const { container } = draw(page, (p) => <ActivityPanel state={p.state} />);
    const details = container.querySelector('details') as HTMLDetailsElement;
    const toggle = async (open: boolean) => {
      await act(async () => {
        details.open = open;
        await vi.advanceTimersByTimeAsync(0);
      });
    };
    expect(container.textContent).toContain('Reading the collector log…');
    await toggle(true);
    expect(container.querySelector('details pre')?.textContent).toBe('first reading');
    await toggle(false);
    expect(fake.callsOf('log_tail')).toHaveLength(1);
    let release!: (text: string) => void;
    answer = new Promise((resolve) => (release = resolve));
    await toggle(true);
    expect(fake.callsOf('log_tail')).toEqual([{ lines: 120 }, { lines: 120 }]);
    expect(container.querySelector('details pre')?.textContent).toBe('first reading');
    await act(async () => {
      release('');
      await flush();
    });
    expect(container.querySelector('details pre')?.textContent).toBe('(empty)');
  });

  it('a failed reading says so', async () => {
    const { fake, page } = setup();
    fake.fail('log_tail', 'cannot read /home/ada/.kesto/kestod.log: permission denied');
    const { container } = draw(page, (p) => <ActivityPanel state={p.state} />);
    await act(async () => {
      (container.querySelector('details') as HTMLDetailsElement).open = true;
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(container.querySelector('details')?.textContent).toContain(
      'Could not read the collector log: cannot read /home/ada/.kesto/kestod.log: permission denied. Close and open this section to try again.',
    );
  });

  it('opens the log file, else reveals it, else names both failures', async () => {
    const { fake, page } = setup(enrolledReport({ log_present: true }));
    await page.refresh({ force: true });
    draw(page, (p) => <ActivityPanel state={p.state} />);
    const open = screen.getByRole('button', { name: 'Open /home/ada/.kesto/kestod.log' });
    fireEvent.click(open);
    await flush();
    fake.failShell('open_path', 'no application for text/plain');
    fireEvent.click(open);
    await flush();
    fake.failShell('reveal', 'no file manager');
    fireEvent.click(open);
    await flush();
    expect(fake.shellCalls.map((call) => call.operation)).toEqual(['open_path', 'open_path', 'reveal', 'open_path', 'reveal']);
    expect(page.state.errorNotice).toBe(
      'Could not open /home/ada/.kesto/kestod.log: no file manager (no application for text/plain). Open it from your file manager or a terminal instead.',
    );
  });

  it('without a log file the open button is disabled and says why', async () => {
    const { page } = setup(enrolledReport({ log_present: false }));
    await page.refresh({ force: true });
    draw(page, (p) => <ActivityPanel state={p.state} />);
    const open = screen.getByRole('button', { name: 'Open /home/ada/.kesto/kestod.log' });
    expect(open.hasAttribute('disabled')).toBe(true);
    expect(open.getAttribute('title')).toBe('The collector has not written a log on this machine yet.');
    // A disabled button is never focused: the reason stands beside it in words.
    expect(open.parentElement?.textContent).toBe(
      'Open /home/ada/.kesto/kestod.log' + 'The collector has not written a log on this machine yet.',
    );
  });
});

describe('the command line panel', () => {
  it('links present false with pellix on PATH: "Link into" and a disabled "Remove links"', async () => {
    const { page } = setup(enrolledReport({ cli_links_present: false, pellix_on_path: '/usr/bin/pellix' }));
    await page.refresh({ force: true });
    const { container } = draw(page, (p) => <CliPanel state={p.state} />);
    expect(screen.getByRole('button', { name: 'Link into /home/ada/.local/bin' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Remove links' }).hasAttribute('disabled')).toBe(true);
    expect(container.querySelector('dl')?.textContent).toBe('pellix/usr/bin/pellixkesto (older name)not on PATH');
  });

  it('linking words the result; a failure keeps the status notice and refreshes without the status report', async () => {
    const { fake, page } = setup(enrolledReport({ cli_links_present: true }));
    fake.scriptRuns(() => STATUS_RUN);
    await page.refresh({ force: true });
    fake.answer('install_cli', { state: 'linked', files: ['pellix', 'kesto'], dir: '/home/ada/.local/bin', note: 'Open a new terminal.' });
    draw(page, (p) => <CliPanel state={p.state} />);
    page.update({ statusNotice: 'old', errorNotice: 'old error' });
    fireEvent.click(screen.getByRole('button', { name: 'Relink /home/ada/.local/bin' }));
    expect(page.state.action).toBe('cli');
    expect(page.state.errorNotice).toBeNull();
    await flush(20);
    expect(page.state).toMatchObject({ action: null, statusNotice: 'Linked 2 tools into /home/ada/.local/bin. Open a new terminal.' });
    fake.fail('uninstall_cli', 'cannot remove /home/ada/.local/bin/pellix: permission denied');
    fireEvent.click(screen.getByRole('button', { name: 'Remove links' }));
    await flush(20);
    expect(page.state.errorNotice).toBe('cannot remove /home/ada/.local/bin/pellix: permission denied');
    expect(page.state.statusNotice).toBe('Linked 2 tools into /home/ada/.local/bin. Open a new terminal.');
    expect(fake.callsOf('run_sidecar')).toEqual([]);
  });
});

describe('uninstalling', () => {
  function unenrolRun(code: number): ScriptedRun {
    return { lines: [{ stream: 'stdout', text: 'Removed hooks from Codex.' }, { stream: 'stderr', text: 'collector: still running' }], code };
  }

  it('the two confirmation steps ignore a click within 500 ms, then remove', async () => {
    const { fake, page } = setup();
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : unenrolRun(0)));
    fake.answer('remove_local_data', { removed: ['/home/ada/.kesto'], left: [], pending_revoke: null });
    await page.refresh({ force: true });
    draw(page, (p) => <UninstallPanel state={p.state} />);
    fireEvent.click(screen.getByRole('button', { name: 'Uninstall Pellix…' }));
    expect(screen.getByText(/including Codex and Cursor/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'I am sure' }));
    expect(page.state.confirmStage).toBe('uninstall-1');
    vi.advanceTimersByTime(500);
    fireEvent.click(screen.getByRole('button', { name: 'I am sure' }));
    expect(page.state.confirmStage).toBe('uninstall-2');
    fireEvent.click(screen.getByRole('button', { name: 'Yes, remove Pellix from this machine' }));
    await flush();
    expect(fake.callsOf('remove_local_data')).toEqual([]);
    vi.advanceTimersByTime(500);
    fireEvent.click(screen.getByRole('button', { name: 'Yes, remove Pellix from this machine' }));
    await flush(30);
    expect(fake.callsOf('remove_local_data')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Uninstall Pellix…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(page.state.confirmStage).toBeNull();
  });

  it('an unenrolment that exits 1 removes nothing else', async () => {
    const { fake, page } = setup();
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : unenrolRun(1)));
    fake.answer('remove_local_data', { removed: [], left: [] });
    await page.refresh({ force: true });
    await removeEverything(page);
    expect(fake.callsOf('remove_local_data')).toEqual([]);
    expect(page.state.errorNotice).toBe(
      'Unenrolling this machine could not finish (exit 1). Nothing else was removed. The output below says what is still in place.',
    );
    expect(page.state.output.map((line) => line.text)).toEqual([
      'Removing Pellix from this machine',
      'Removed hooks from Codex.',
      'collector: still running',
    ]);
    expect(page.state.removed).toBe(false);
  });

  it('leaving one item lists it and keeps the Uninstall panel', async () => {
    const { fake, page } = setup();
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : unenrolRun(0)));
    fake.answer('remove_local_data', () => {
      fake.answer('desktop_state', notSetUpReport());
      return {
        removed: ['/home/ada/.kesto', '/home/ada/.local/bin/pellix'],
        left: ['/home/ada/.config/pellix: permission denied'],
        pending_revoke: { agent_key: 'ada-laptop-7f3', host_enrollment_id: 'h1' },
      };
    });
    await page.refresh({ force: true });
    await removeEverything(page);
    await flush(30);
    expect(page.state.output.slice(-3)).toMatchObject([
      { text: 'removed /home/ada/.kesto', err: false },
      { text: 'removed /home/ada/.local/bin/pellix', err: false },
      { text: 'left: /home/ada/.config/pellix: permission denied', err: true },
    ]);
    expect(page.state.statusNotice).toBe(
      'Removed 2 items from this machine. Still on this machine: /home/ada/.config/pellix: permission denied. The revoke for ada-laptop-7f3 did not reach Pellix, so the Runs page still lists this machine as active. Revoke it there. Remove the package (apt/dnf) or delete the AppImage to finish.',
    );
    expect(page.state.toast).toBeNull();
    page.update({ wizardShown: false });
    const { container } = draw(page, (p) => <NotSetUpScreen state={p.state} />);
    expect(container.querySelector('h2')?.textContent).toBe('Pellix is no longer set up on this machine');
    expect(container.querySelector('#rm')).not.toBeNull();
    // the pending revoke is already in the status text, so it is not said twice
    expect(container.textContent?.split('The revoke for ada-laptop-7f3').length).toBe(2);
  });

  it('leaving nothing shows the toast and hides the Uninstall panel; Set up again shows the wizard', async () => {
    const { fake, page } = setup();
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : unenrolRun(0)));
    fake.answer('remove_local_data', () => {
      fake.answer('desktop_state', notSetUpReport());
      return { removed: ['/home/ada/.kesto'], left: [], pending_revoke: null };
    });
    await page.refresh({ force: true });
    page.update({ targetChosen: true, outcomeSeen: true, ranOnce: true, wizardShown: false });
    await removeEverything(page);
    await flush(30);
    expect(page.state.toast).toBe('Pellix was removed from this machine. Remove the package (apt/dnf) or delete the AppImage to finish.');
    expect(page.state.removed).toBe(true);
    const { container } = draw(page, (p) => <NotSetUpScreen state={p.state} />);
    expect(container.querySelector('h2')?.textContent).toBe('Pellix was removed from this machine');
    expect(container.querySelector('#rm')).toBeNull();
    expect(container.querySelector('[role=status]')?.textContent).toBe(
      'Removed 1 item from this machine. Remove the package (apt/dnf) or delete the AppImage to finish.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Set up again' }));
    expect(page.state).toMatchObject({ removed: false, wizardShown: true, targetChosen: false, outcomeSeen: false, ranOnce: false });
  });
});
