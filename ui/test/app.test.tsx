import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../src/app';
import { Bridge } from '../src/bridge';
import { chooseMainArea } from '../src/components/MainArea';
import { Page } from '../src/page';
import { initialState, type AppState } from '../src/state';
import { deferred, FakeTransport, flush } from './fakeTransport';
import { enrolledReport, notSetUpReport, STATUS_JSON } from './fixtures';
import { onAFixedClock } from './drawPage';

function fakeProgram(report: unknown) {
  const fake = new FakeTransport();
  fake.answer('desktop_state', report).answer('set_busy', null).answer('update_policy', null);
  fake.scriptRuns(() => ({ lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 }));
  return fake;
}

async function renderApp(fake: FakeTransport) {
  const view = render(<App bridge={new Bridge(fake)} />);
  await vi.advanceTimersByTimeAsync(0);
  await flush(30);
  return view;
}

onAFixedClock();

describe('the application component', () => {
  it('before the first report: the busy line and a disabled check', async () => {
    const fake = fakeProgram(null);
    const pending = deferred<unknown>();
    fake.answer('desktop_state', () => pending.promise);
    const { container } = await renderApp(fake);
    expect(container.querySelector('main .busy')?.textContent).toBe('Reading this machine…');
    expect(container.querySelector('.version')?.textContent).toBe('not set up');
    expect(screen.getByRole('button', { name: 'Check for updates' }).hasAttribute('disabled')).toBe(true);
  });

  it('with a first report of a machine that is not set up: the header and the wizard', async () => {
    const { container } = await renderApp(fakeProgram(notSetUpReport()));
    const header = container.querySelector('header.masthead') as HTMLElement;
    expect(within(header).getByRole('img', { name: 'pellix' })).toBeTruthy();
    expect(header.querySelectorAll('.lockup img.mark-dark, .lockup img.mark-light')).toHaveLength(2);
    expect(header.querySelector('.version')?.textContent).toBe('not set up · v2.1.5');
    expect(header.querySelector('.version .dot')?.getAttribute('aria-hidden')).toBe('true');
    expect(within(header).getByText('Desktop app guide').className).toBe('guide-link');
    const check = within(header).getByRole('button', { name: 'Check for updates' });
    expect(check.hasAttribute('disabled')).toBe(false);
    expect(check.className).toBe('quiet');
    expect(container.querySelector('main h1.headline')?.textContent).toBe('Put your agents under Pellix control');
    // the header holds its parts in this order
    expect([...header.children].map((child) => child.className)).toEqual(['lockup', 'spacer', 'version', 'guide-link', 'updates']);
  });

  it('Escape steps back out of an open confirmation, and only then', async () => {
    const fake = fakeProgram(enrolledReport({}, { last_ingest_at: '2025-03-10T11:59:00Z' }));
    render(<App bridge={new Bridge(fake)} />);
    await vi.advanceTimersByTimeAsync(0);
    await flush(30);
    fireEvent.click(screen.getByRole('button', { name: 'Uninstall Pellix…' }));
    await flush();
    expect(screen.getByRole('button', { name: 'I am sure' })).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Enter' });
    await flush();
    expect(screen.queryByRole('button', { name: 'I am sure' })).not.toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await flush();
    expect(screen.queryByRole('button', { name: 'I am sure' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Uninstall Pellix…' })).toBeTruthy();
  });

  it('an enrolled machine shows the status screen with its panels in order', async () => {
    const { container } = await renderApp(fakeProgram(enrolledReport({}, { last_ingest_at: '2025-03-10T11:59:00Z' })));
    expect(container.querySelector('.version')?.textContent).toBe('collector running · sending · v2.1.5');
    expect(container.querySelector('.version .dot')?.className).toBe('dot light-green');
    const eyebrows = [...container.querySelectorAll('main .panel > .eyebrow')].map((node) => node.textContent);
    expect(eyebrows).toEqual(['This machine', 'AI apps on this machine', 'Workspace', 'Command line', 'Activity', 'Uninstall']);
    expect(container.querySelector('#host .eyebrow')?.className).toBe('eyebrow first');
    // a screen reader moves by headings: the panels, the machine, each agent
    const headings = (level: number) => screen.getAllByRole('heading', { level }).map((node) => node.textContent);
    expect(headings(2)).toEqual(eyebrows);
    expect(headings(3)).toEqual(['ada-laptop-7f3', 'Claude Code', 'Codex', 'Cursor', 'stella', 'Claude Desktop']);
  });

  it('the guide link opens the documentation through the shell', async () => {
    const fake = fakeProgram(notSetUpReport());
    await renderApp(fake);
    fireEvent.click(screen.getByText('Desktop app guide'));
    await flush();
    expect(fake.shellCalls).toEqual([{ operation: 'open_url', argument: 'https://docs.example.test/docs/cli/desktop' }]);
  });

  it('a link the shell cannot open leaves the error notice first in main', async () => {
    const fake = fakeProgram(notSetUpReport());
    fake.failShell('open_url', 'xdg-open is missing');
    const { container } = await renderApp(fake);
    fireEvent.click(screen.getByText('Desktop app guide'));
    await flush();
    const first = container.querySelector('main')?.firstElementChild;
    expect(first?.getAttribute('role')).toBe('alert');
    expect(first?.className).toBe('notice error');
    expect(first?.textContent).toBe(
      'Could not open https://docs.example.test/docs/cli/desktop in your browser: xdg-open is missing. Copy the address into a browser instead.',
    );
  });

  it('an unreadable enrolment shows its panel whatever else the report says', async () => {
    const { container } = await renderApp(
      fakeProgram(enrolledReport({ host_error: 'unexpected end of JSON', host_path: '/home/ada/.kesto/agents/a/host.json' })),
    );
    const panel = screen.getByRole('region', { name: 'Enrollment file unreadable' });
    expect(panel.textContent).toBe(
      "This machine's enrollment could not be read/home/ada/.kesto/agents/a/host.json: unexpected end of JSON. The machine may still be enrolled, so setup is not offered here, because it would write over that file. Run pellix agent status in a terminal to see what is in place, or pellix agent unenroll --all to remove it, then reopen Pellix.",
    );
    expect(container.querySelectorAll('main button')).toHaveLength(0);
  });

  it('a damaged settings file is named above the screen, which stays usable', async () => {
    const error =
      '/home/ada/.config/pellix/desktop.json is damaged (it is not JSON: unexpected end of input), so Pellix will not change it: fix it or move it away, then try again';
    await renderApp(fakeProgram(enrolledReport({ settings_error: error })));
    const panel = screen.getByRole('region', { name: 'Settings file damaged' });
    expect(panel.textContent).toBe(
      `Pellix cannot change its settings${error}. Until then linking, unlinking, removal and the update setting do nothing.`,
    );
    expect(screen.getByRole('heading', { name: 'ada-laptop-7f3' })).toBeTruthy();
  });

  it('no report failing keeps reading; the failure shows as the error notice', async () => {
    const fake = fakeProgram(null);
    fake.fail('desktop_state', 'cannot read /home/ada/.config/pellix/config.json: permission denied');
    const { container } = await renderApp(fake);
    expect(screen.getByRole('alert').textContent).toBe('cannot read /home/ada/.config/pellix/config.json: permission denied');
    expect(container.querySelector('main .busy')?.textContent).toBe('Reading this machine…');
  });
});

describe('the toast', () => {
  it('shows the glyph, the text and Dismiss as a polite status, and leaves after 8 s', async () => {
    const bridge = new Bridge(fakeProgram(notSetUpReport()));
    const page = new Page(bridge);
    const { container } = render(<App bridge={bridge} page={page} />);
    await flush(30);
    expect(container.querySelector('.toast')).toBeNull();
    act(() => page.showToast('Pellix was removed from this machine.'));
    const toast = container.querySelector('.toast') as HTMLElement;
    const region = toast.parentElement as HTMLElement;
    expect(region.getAttribute('role')).toBe('status');
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(toast.querySelector('.toast-glyph')?.textContent).toBe('✓');
    expect(toast.textContent).toBe('✓Pellix was removed from this machine.Dismiss');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(8000);
    });
    expect(container.querySelector('.toast')).toBeNull();
  });

  it('Dismiss clears it', async () => {
    const bridge = new Bridge(fakeProgram(notSetUpReport()));
    const page = new Page(bridge);
    const { container } = render(<App bridge={bridge} page={page} />);
    act(() => page.showToast('Signed in.'));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(container.querySelector('.toast')).toBeNull();
  });
});

describe('the notices', () => {
  it.each([
    ['the error notice hides the status notice', { errorNotice: 'E', statusNotice: 'S', wizardShown: true }, ['alert:E']],
    ['the status notice shows in the wizard', { statusNotice: 'Signed in.', wizardShown: true }, ['status:Signed in.']],
    ['the status notice shows with an active host', { statusNotice: 'Relinked.', wizardShown: false, host: true }, ['status:Relinked.']],
    ['the not set up screen keeps it to itself', { statusNotice: 'Removed 3 items.', wizardShown: false }, []],
  ])('%s', async (_name, patch, expected) => {
    const { host, ...fields } = patch as Partial<AppState> & { host?: boolean };
    const bridge = new Bridge(fakeProgram(host ? enrolledReport() : notSetUpReport()));
    const page = new Page(bridge);
    const { container } = render(<App bridge={bridge} page={page} />);
    await flush(30);
    act(() => page.update(fields));
    const notices = [...container.querySelectorAll('main > .notice')]
      .filter((node) => node.textContent !== '')
      .map((node) => `${node.getAttribute('role')}:${node.textContent}`);
    expect(notices).toEqual(expected);
  });
});

describe('the live regions', () => {
  it('are there before any notice, and each new notice changes the text of the same element', async () => {
    const bridge = new Bridge(fakeProgram(enrolledReport()));
    const page = new Page(bridge);
    const { container } = render(<App bridge={bridge} page={page} />);
    await flush(30);
    const alert = container.querySelector('main > [role=alert]');
    const status = container.querySelector('main > [role=status]');
    expect([alert?.textContent, status?.textContent]).toEqual(['', '']);

    const steps: Array<Partial<AppState>> = [
      { statusNotice: 'Relinked.' },
      { errorNotice: 'Could not open the log.' },
      { errorNotice: null, statusNotice: 'Linked.' },
    ];
    for (const step of steps) {
      act(() => page.update(step));
      expect(container.querySelector('main > [role=alert]')).toBe(alert);
      expect(container.querySelector('main > [role=status]')).toBe(status);
    }
    expect([alert?.textContent, status?.textContent]).toEqual(['', 'Linked.']);
  });
});

describe('chooseMainArea', () => {
  const state = (patch: Partial<AppState>): AppState => ({ ...initialState(), ...patch });
  it.each([
    ['no report yet', state({}), 'reading'],
    ['an unreadable record beats the wizard', state({ desktopState: notSetUpReport({ host_error: 'bad' }), wizardShown: true }), 'unreadable'],
    ['an empty host error is none', state({ desktopState: notSetUpReport({ host_error: '' }), wizardShown: true }), 'wizard'],
    ['the wizard beats an active host', state({ desktopState: enrolledReport(), wizardShown: true }), 'wizard'],
    ['an active host', state({ desktopState: enrolledReport(), wizardShown: false }), 'status'],
    ['no active host and no wizard', state({ desktopState: notSetUpReport(), wizardShown: false }), 'not-set-up'],
    [
      'a revoked host is not active',
      state({ desktopState: enrolledReport({ host: { agent_key: 'k', revoked_at: '2025-01-01T00:00:00Z' } }), wizardShown: false }),
      'not-set-up',
    ],
  ])('%s', (_name, given, expected) => {
    expect(chooseMainArea(given)).toBe(expected);
  });
});
