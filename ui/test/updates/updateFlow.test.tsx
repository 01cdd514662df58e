import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { useEffect, useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/app';
import { Bridge, type UpdatePolicy } from '../../src/bridge';
import { PageContext } from '../../src/components/context';
import { Notices } from '../../src/components/Notices';
import { UpdateControls } from '../../src/components/UpdateControls';
import { UpdatePrompt } from '../../src/components/UpdatePrompt';
import { UpdatesPanel } from '../../src/components/UpdatesPanel';
import { Page } from '../../src/page';
import type { DesktopReport } from '../../src/state';
import { updateHandlers, watchUpdates } from '../../src/updates/updateFlow';
import { deferred, FakeTransport, flush } from '../fakeTransport';
import { notSetUpReport } from '../fixtures';

const ASKS: UpdatePolicy = {
  auto_update: true,
  blocker: 'Automatic installs are macOS-only for now. Pellix asks before each update.',
  silent: false,
};
const SILENT: UpdatePolicy = { auto_update: true, blocker: null, silent: true };
const HOUR = 3_600_000;
const MINUTE = 60_000;

function program({ report = notSetUpReport(), policy = ASKS }: { report?: DesktopReport; policy?: UpdatePolicy } = {}) {
  const fake = new FakeTransport();
  fake.answer('desktop_state', report).answer('set_busy', null).answer('update_policy', policy);
  fake.answer('restart_kesto_service', 'restarted');
  return fake;
}

/** The header's controls, the notices, the prompt and the settings panel of one page. */
function UpdateView({ page }: { page: Page }) {
  const [, setDraws] = useState(0);
  useEffect(() => page.subscribe(() => setDraws((n) => n + 1)), [page]);
  const [handlers] = useState(() => updateHandlers(page));
  return (
    <PageContext.Provider value={page}>
      <header>
        <UpdateControls state={page.state} handlers={handlers} />
      </header>
      <main>
        <Notices state={page.state} />
        <UpdatePrompt state={page.state} />
        <UpdatesPanel state={page.state} />
      </main>
    </PageContext.Provider>
  );
}

let stops: Array<() => void> = [];

async function settle(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await flush(60);
  });
}

async function open(fake: FakeTransport) {
  const page = new Page(new Bridge(fake));
  const view = render(<UpdateView page={page} />);
  page.start();
  const stop = watchUpdates(page);
  stops.push(() => {
    stop();
    page.dispose();
  });
  await settle();
  const header = view.container.querySelector('header') as HTMLElement;
  return { page, header, ...view };
}

/** The caption's words, without the button that may stand in it. */
const caption = (header: HTMLElement) => {
  const node = header.querySelector('.update-caption')?.cloneNode(true) as HTMLElement | undefined;
  node?.querySelectorAll('button').forEach((button) => button.remove());
  return node?.textContent || null;
};
const buttons = (header: HTMLElement) => [...header.querySelectorAll('button')].map((button) => button.textContent);
const prompt = () => screen.queryByRole('status', { name: 'Update available' });
const busyCalls = (fake: FakeTransport) => fake.callsOf('set_busy').map((args) => args.busy);

async function click(name: string) {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
}

async function focusWindow() {
  window.dispatchEvent(new Event('focus'));
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-10T12:00:00Z'));
});

afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
  cleanup();
  vi.useRealTimers();
});

describe('the automatic checker', () => {
  it('drops a version a manual check already offered: its handle is released and nothing is prompted', async () => {
    const fake = program();
    const { page, header } = await open(fake);
    expect(fake.checks).toBe(1);
    fake.offerUpdate('2.2.0');
    await click('Check for updates');
    expect(caption(header)).toBe('v2.2.0 available');
    expect(buttons(header)).toEqual(['Install']);

    await settle(HOUR);
    expect(fake.checks).toBe(3);
    expect(fake.released).toEqual([2]);
    expect(fake.callsOf('update_policy')).toHaveLength(1);
    expect(prompt()).toBeNull();
    expect(caption(header)).toBe('v2.2.0 available');
    expect(page.state.updateState.offered).toMatchObject({ rid: 1, version: '2.2.0' });
  });

  it('checks on focus only 15 minutes after the last check began, joins a check that runs, and checks hourly until stopped', async () => {
    const fake = program();
    await open(fake);
    expect(fake.checks).toBe(1);

    await settle(15 * MINUTE - 1);
    await focusWindow();
    expect(fake.checks).toBe(1);

    const held = deferred<unknown>();
    fake.answerUpdater('check', () => held.promise);
    await settle(1);
    await focusWindow();
    expect(fake.checks).toBe(2);

    await settle(20 * MINUTE);
    await focusWindow();
    expect(fake.checks).toBe(2);
    held.resolve(null);
    await settle();

    fake.answerUpdater('check', null);
    await settle(HOUR - 35 * MINUTE);
    expect(fake.checks).toBe(3);

    for (const stop of stops) stop();
    stops = [];
    await settle(2 * HOUR);
    await focusWindow();
    expect(fake.checks).toBe(3);
  });

  it('starts afresh, with nothing handled, when the app version changes', async () => {
    const fake = program();
    fake.offerUpdate('2.2.0');
    fake.failShell('restart', 'cannot start /opt/pellix/pellix-desktop');
    const { header } = await open(fake);
    await click('Install and relaunch');
    expect(caption(header)).toBe('v2.2.0 installed; quit and reopen Pellix');

    fake.answer('desktop_state', notSetUpReport({ app_version: '2.1.6' }));
    await settle(5000);
    expect(fake.checks).toBe(2);
    expect(caption(header)).toBe('v2.2.0 available');
    expect(prompt()).not.toBeNull();

    // the first checker's hour passes without a check of its own
    await settle(HOUR - 5000);
    expect(fake.checks).toBe(2);
    await settle(5000);
    expect(fake.checks).toBe(3);
  });

  it('a newer version found later replaces the offer and releases the older handle', async () => {
    const fake = program();
    fake.offerUpdate('2.2.0');
    const { header, page } = await open(fake);
    await click('Later');
    fake.offerUpdate('2.3.0');
    await settle(HOUR);
    expect(caption(header)).toBe('v2.3.0 available');
    expect(fake.released).toEqual([1]);
    expect(within(prompt() as HTMLElement).getByRole('heading').textContent).toBe('Pellix 2.3.0 is available');
    await click('Install and relaunch');
    expect(fake.updaterCalls.filter((call) => call.operation === 'download_and_install').map((call) => call.args.rid)).toEqual([2]);
    expect(page.state.action).toBe('update');
  });

  it('puts a failure in the header in one short line, which the user may dismiss', async () => {
    const fake = program();
    const reason = `could not fetch the update manifest: ${'x'.repeat(120)}\nCould not resolve host: downloads.pellix.dev\n`;
    fake.failUpdater('check', reason);
    const { header } = await open(fake);
    expect(caption(header)).toBe(`automatic update check failed (could not fetch the update manifest: ${'x'.repeat(62)}…)`);
    await click('Dismiss the update check failure');
    expect(caption(header)).toBeNull();
    expect(within(header).queryByRole('button', { name: 'Dismiss the update check failure' })).toBeNull();
  });

  it('puts up its failure only where no caption shows, and takes it down after the next check', async () => {
    const fake = program();
    fake.failUpdater('check', 'the update manifest could not be reached');
    const { header } = await open(fake);
    expect(caption(header)).toBe('automatic update check failed (the update manifest could not be reached)');

    // A second failure in a row puts up its own reason, not the first one's.
    fake.failUpdater('check', 'timed out');
    await settle(HOUR);
    expect(caption(header)).toBe('automatic update check failed (timed out)');

    fake.answerUpdater('check', null);
    await settle(HOUR);
    expect(caption(header)).toBeNull();

    await click('Check for updates');
    fake.failUpdater('check', 'timed out');
    await settle(HOUR);
    expect(caption(header)).toBe('up to date (v2.1.5)');
  });
});

describe('the manual check', () => {
  it('shows a spinner while it runs and pauses the automatic checker', async () => {
    const fake = program();
    const { header } = await open(fake);
    const held = deferred<unknown>();
    fake.answerUpdater('check', () => held.promise);
    await click('Check for updates');
    expect(caption(header)).toBe('checking…');
    expect(header.querySelector('.update-caption .spinner')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Check for updates' }).hasAttribute('disabled')).toBe(true);

    await settle(HOUR);
    expect(fake.checks).toBe(2);
    held.resolve(null);
    await settle();
    expect(caption(header)).toBe('up to date (v2.1.5)');
    expect(header.querySelector('.spinner')).toBeNull();
  });

  it('a failure empties the caption and becomes the error notice', async () => {
    const fake = program();
    const { header } = await open(fake);
    fake.failUpdater('check', 'the update manifest could not be reached');
    await click('Check for updates');
    expect(caption(header)).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe(
      'Update check failed: the update manifest could not be reached. Check your connection, then Check for updates again.',
    );
  });
});

describe('an update the automatic checker finds', () => {
  it('with a silent policy installs in the background, holding the busy flag for the install, then offers Restart', async () => {
    const fake = program({ policy: SILENT });
    fake.offerUpdate('2.2.0');
    const installing = deferred<unknown>();
    fake.answerUpdater('install', () => installing.promise);
    fake.failShell('restart', 'cannot start /opt/pellix/pellix-desktop');
    const { page, header } = await open(fake);

    expect(caption(header)).toBe('installing v2.2.0…');
    expect(header.querySelector('.update-caption .spinner')).not.toBeNull();
    expect(buttons(header)).toEqual([]);
    expect(busyCalls(fake)).toEqual([true]);
    expect(page.state.autoInstallingVersion).toBe('2.2.0');
    await settle(HOUR);
    expect(fake.checks).toBe(1);

    installing.resolve(null);
    await settle();
    expect(busyCalls(fake)).toEqual([true, false]);
    expect(caption(header)).toBe('v2.2.0 installed');
    expect(buttons(header)).toEqual(['Restart']);
    expect(fake.callsOf('restart_kesto_service')).toHaveLength(1);
    expect(fake.released).toEqual([1]);
    expect(page.state).toMatchObject({ installedVersion: '2.2.0', autoInstallingVersion: null, output: [] });
    expect(prompt()).toBeNull();

    await click('Restart');
    expect(fake.shellCalls).toEqual([{ operation: 'restart' }]);
    expect(screen.getByRole('alert').textContent).toBe(
      'Pellix did not restart: cannot start /opt/pellix/pellix-desktop. Quit it and open it again to use v2.2.0.',
    );
  });

  it('a background install that fails shows its log and the error in the output and offers the update', async () => {
    const fake = program({ policy: SILENT });
    fake.offerUpdate('2.2.0');
    fake.failUpdater('install', 'cannot replace /Applications/Pellix.app: permission denied');
    const { page, header } = await open(fake);
    expect(page.state.output).toMatchObject([
      { text: '$ update to v2.2.0 (automatic)', err: false },
      { text: 'Downloading 3.0 MB…', err: false },
      { text: '  30% · 1.0 MB of 3.0 MB', err: false },
      { text: '  60% · 2.0 MB of 3.0 MB', err: false },
      { text: '  100% · 3.0 MB of 3.0 MB', err: false },
      { text: 'Downloaded 3.0 MB; verifying the signature and installing…', err: false },
      { text: 'cannot replace /Applications/Pellix.app: permission denied', err: true },
    ]);
    expect(busyCalls(fake)).toEqual([true, false]);
    expect(caption(header)).toBe('v2.2.0 available');
    expect(prompt()).not.toBeNull();
    expect(fake.released).toEqual([]);
    expect(page.state.autoInstallingVersion).toBeNull();
  });

  it('without a silent policy is offered in the prompt; Later leaves the header offer', async () => {
    const fake = program();
    fake.offerUpdate({ version: '2.2.0', currentVersion: '2.1.5' });
    const { header } = await open(fake);
    expect(fake.updaterCalls.map((call) => call.operation)).toEqual(['check']);
    const panel = prompt() as HTMLElement;
    expect(panel.className).toBe('panel update-prompt');
    expect(panel.querySelector('.eyebrow')?.className).toBe('eyebrow first');
    expect(panel.querySelector('.eyebrow')?.textContent).toBe('Update');
    expect(within(panel).getByRole('heading').textContent).toBe('Pellix 2.2.0 is available');
    expect(panel.querySelector('.sub')?.textContent).toBe(
      'You are on 2.1.5. Install downloads the new version, checks its signature, and relaunches Pellix.',
    );
    expect(caption(header)).toBe('v2.2.0 available');

    await click('Later');
    expect(prompt()).toBeNull();
    expect(buttons(header)).toEqual(['Install']);
  });
});

describe('the interactive install', () => {
  it('a failure leaves the update on offer, with the error in the notice and the output', async () => {
    const fake = program();
    fake.offerUpdate('2.2.0');
    fake.failUpdater('download_and_install', 'the signature of the package did not verify');
    const { page, header } = await open(fake);
    await click('Install and relaunch');

    expect(screen.getByRole('alert').textContent).toBe('Update failed: the signature of the package did not verify');
    expect(page.state.output).toMatchObject([
      { text: '$ update to v2.2.0', err: false },
      { text: 'the signature of the package did not verify', err: true },
    ]);
    expect(caption(header)).toBe('v2.2.0 available');
    expect(screen.getByRole('button', { name: 'Install' }).hasAttribute('disabled')).toBe(false);
    expect(page.state.action).toBeNull();
    expect(page.actionLock).toBe(false);
    expect(fake.released).toEqual([]);
    expect(fake.shellCalls).toEqual([]);

    // the offer still installs
    fake.answerUpdater('download_and_install', null);
    await click('Install');
    expect(fake.updaterCalls.filter((call) => call.operation === 'download_and_install').map((call) => call.args.rid)).toEqual([1, 1]);
    expect(fake.shellCalls).toEqual([{ operation: 'restart' }]);
  });

  it('a relaunch that does not happen tells the user to quit and reopen Pellix', async () => {
    const fake = program();
    fake.offerUpdate('2.2.0');
    fake.failShell('restart', 'cannot start /opt/pellix/pellix-desktop');
    const { page, header } = await open(fake);
    await click('Install and relaunch');

    expect(page.state.output.map((line) => line.text)).toEqual([
      '$ update to v2.2.0',
      'Downloading 3.0 MB…',
      '  30% · 1.0 MB of 3.0 MB',
      '  60% · 2.0 MB of 3.0 MB',
      '  100% · 3.0 MB of 3.0 MB',
      'Downloaded 3.0 MB; verifying the signature and installing…',
      'Installed v2.2.0.',
      'Restarted the collector on the new build.',
      'Relaunching…',
      'Installed v2.2.0. Quit Pellix and open it again to use it (the relaunch did not happen: cannot start /opt/pellix/pellix-desktop).',
    ]);
    expect(page.state.statusNotice).toBe('Version 2.2.0 is installed. Quit Pellix and open it again to use it.');
    expect(caption(header)).toBe('v2.2.0 installed; quit and reopen Pellix');
    expect(buttons(header)).toEqual(['Check for updates']);
    expect(busyCalls(fake)).toEqual([true, false, false]);
    expect(page.actionLock).toBe(false);
    expect(fake.released).toEqual([1]);

    // installed counts as handled: the next automatic check does not offer it again
    await settle(HOUR);
    expect(fake.checks).toBe(2);
    expect(prompt()).toBeNull();
  });

  it('a collector that does not restart is an error line; the install still counts', async () => {
    const fake = program();
    fake.offerUpdate('2.2.0');
    fake.fail('restart_kesto_service', 'systemctl --user restart kestod.service exited 1');
    const { page } = await open(fake);
    await click('Install and relaunch');
    // the page is on its way out after the relaunch; its last lines come with the next frame
    vi.advanceTimersToNextFrame();
    expect(page.state.output.slice(6, 9)).toMatchObject([
      { text: 'Installed v2.2.0.', err: false },
      {
        text: 'The collector did not restart, so it runs the old build until you sign out or run pellix agent enroll: systemctl --user restart kestod.service exited 1',
        err: true,
      },
      { text: 'Relaunching…', err: false },
    ]);
    expect(page.state.errorNotice).toBeNull();
    expect(fake.shellCalls).toEqual([{ operation: 'restart' }]);
  });
});

describe('the automatic-update setting', () => {
  const macos = notSetUpReport({ platform: 'macos' });
  const blocked: UpdatePolicy = {
    auto_update: true,
    blocker: 'Pellix is not running from an app bundle, so it asks before each update.',
    silent: false,
  };

  it('shows the setting and its blocker on macOS; a failed save leaves the box as the policy says', async () => {
    const fake = program({ report: macos, policy: blocked });
    fake.fail('set_auto_update', 'cannot write /Users/ada/.config/pellix/desktop.json: read-only file system');
    const { container } = await open(fake);
    const panel = container.querySelector('#updates') as HTMLElement;
    expect(panel.querySelector('.eyebrow')?.textContent).toBe('Updates');
    expect([...panel.querySelectorAll('p.sub')].map((node) => node.textContent)).toEqual([
      'With this on, Pellix installs each new version in the background, and your next restart runs it.',
      'Pellix is not running from an app bundle, so it asks before each update.',
    ]);
    const box = screen.getByLabelText('Install updates automatically') as HTMLInputElement;
    expect(box.id).toBe('auto-update');
    expect(box.checked).toBe(true);

    fireEvent.click(box);
    await settle();
    expect(fake.callsOf('set_auto_update')).toEqual([{ enabled: false }]);
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not save the update setting: cannot write /Users/ada/.config/pellix/desktop.json: read-only file system. Check that you can write to ~/.config/pellix/desktop.json, then try again.',
    );
    expect(box.checked).toBe(true);
  });

  it('a saved change stores the answered policy; the blocker goes with the setting', async () => {
    const fake = program({ report: macos, policy: blocked });
    fake.answer('set_auto_update', { ...blocked, auto_update: false });
    const { container } = await open(fake);
    fireEvent.click(screen.getByLabelText('Install updates automatically'));
    await settle();
    expect((screen.getByLabelText('Install updates automatically') as HTMLInputElement).checked).toBe(false);
    expect(container.querySelectorAll('#updates p.sub')).toHaveLength(1);
  });

  it.each([
    ['not on Linux', notSetUpReport(), ASKS],
    ['not before a policy was read', macos, null],
  ])('is not shown %s', async (_name, report, policy) => {
    const { container } = await open(program({ report, policy: policy as UpdatePolicy }));
    expect(container.querySelector('#updates')).toBeNull();
  });
});

describe('in the window', () => {
  it('the prompt stands in main after the notices and before the main area', async () => {
    const fake = program();
    fake.answer('kill_sidecar', null).scriptRuns(() => ({ code: 0 }));
    fake.offerUpdate('2.2.0');
    const { container } = render(<App bridge={new Bridge(fake)} />);
    await settle();
    const main = container.querySelector('main') as HTMLElement;
    const children = [...main.children];
    const panel = main.querySelector(':scope > .update-prompt') as HTMLElement;
    expect(children.indexOf(panel)).toBe(children.findIndex((child) => !child.classList.contains('notice')));
    expect(children.indexOf(panel)).toBeLessThan(children.length - 1);
    expect(within(container.querySelector('header') as HTMLElement).getByRole('button', { name: 'Install' })).toBeTruthy();
  });
});
