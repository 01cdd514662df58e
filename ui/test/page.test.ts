import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge } from '../src/bridge';
import { Page } from '../src/page';
import type { ActionName } from '../src/state';
import { deferred, FakeTransport, flush, type ScriptedRun } from './fakeTransport';
import { enrolledReport, notSetUpReport, STATUS_JSON } from './fixtures';

function setup(report: unknown = enrolledReport()) {
  const fake = new FakeTransport();
  fake.answer('desktop_state', report).answer('set_busy', null).answer('kill_sidecar', null);
  fake.answer('update_policy', { auto_update: true, blocker: 'Automatic installs are macOS-only for now. Pellix asks before each update.', silent: false });
  const page = new Page(new Bridge(fake));
  return { fake, page };
}

const STATUS_RUN: ScriptedRun = { lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 };

/** Plays `run` for the action's tool runs and a good status report for status readings. */
function actionRuns(fake: FakeTransport, run: ScriptedRun | 'open') {
  fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : run));
}

/** Leaves the action's tool runs going, for the test to drive through the channel. */
function openRuns(fake: FakeTransport) {
  actionRuns(fake, 'open');
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-10T12:00:00Z'));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('runAction', () => {
  it('two quick clicks start one run', async () => {
    const { fake, page } = setup();
    openRuns(fake);
    void page.runAction('enroll', 'pellix', ['agent', 'enroll']);
    void page.runAction('enroll', 'pellix', ['agent', 'enroll']);
    await flush();
    expect(fake.callsOf('run_sidecar')).toHaveLength(1);
    expect(page.actionLock).toBe(true);
  });

  it('starts clean, writes each line to the output and ends with a forced refresh', async () => {
    const { fake, page } = setup();
    actionRuns(fake, {
      lines: [
        { stream: 'stdout', text: 'Enrolled codex.' },
        { stream: 'stderr', text: 'cursor: not found' },
      ],
      code: 0,
    });
    page.update({ errorNotice: 'old error', statusNotice: 'old status', confirmStage: 'uninstall-1', output: [{ text: 'old', err: false }] });
    const onSuccess = vi.fn();
    const done = page.runAction('enroll', 'pellix', ['agent', 'enroll', '--harness', 'codex,cursor'], { onSuccess });
    expect(page.state).toMatchObject({ action: 'enroll', errorNotice: null, statusNotice: null, confirmStage: null });
    await done;
    expect(page.state.output).toMatchObject([
      { text: '$ pellix agent enroll --harness codex,cursor', err: false },
      { text: 'Enrolled codex.', err: false },
      { text: 'cursor: not found', err: true },
    ]);
    expect(onSuccess).toHaveBeenCalledWith({ code: 0, stdout: 'Enrolled codex.\n', stderr: 'cursor: not found\n' });
    expect(page.state.action).toBeNull();
    expect(page.actionLock).toBe(false);
    await flush();
    expect(fake.callsOf('desktop_state')).toHaveLength(1);
  });

  it.each([
    [3, 'pellix agent enroll exited 3. See the output below.'],
    [null, 'pellix agent enroll exited ?. See the output below.'],
  ])('an exit code of %s fails the action with the exit notice', async (code, notice) => {
    const { fake, page } = setup();
    actionRuns(fake, { lines: [{ stream: 'stderr', text: 'no role' }], code });
    const onSuccess = vi.fn();
    const onFailure = vi.fn();
    await page.runAction('enroll', 'pellix', ['agent', 'enroll', '--org', 'acme'], { onSuccess, onFailure });
    expect(page.state.errorNotice).toBe(notice);
    expect(onSuccess).not.toHaveBeenCalled();
    expect(onFailure).toHaveBeenCalledWith({ code, stdout: '', stderr: 'no role\n' });
  });

  it.each<[string, ScriptedRun | 'stop', { errorNotice: string | null; statusNotice: string | null }]>([
    ['an error event', { error: 'the pipe broke' }, { errorNotice: 'the pipe broke', statusNotice: null }],
    ['Stop', 'stop', { errorNotice: null, statusNotice: 'Stopped before it finished.' }],
  ])('a run that fails by %s', async (_name, run, notices) => {
    const { fake, page } = setup();
    actionRuns(fake, run === 'stop' ? 'open' : run);
    const onFailure = vi.fn();
    const done = page.runAction('signin', 'pellix', ['login', '--browser'], { onFailure });
    await flush();
    if (run === 'stop') page.stopAllRuns();
    await done;
    expect(page.state).toMatchObject(notices);
    const message = notices.errorNotice ?? notices.statusNotice;
    expect(onFailure).toHaveBeenCalledWith({ code: null, stdout: '', stderr: message });
    expect(page.stopRequested).toBe(run === 'stop');
  });

  describe('with a sign-in probe', () => {
    it('a probe that says yes ends the action while the tool still runs', async () => {
      const { fake, page } = setup();
      openRuns(fake);
      const answers = [false, true];
      const probe = vi.fn(async () => answers.shift() ?? false);
      const onSuccess = vi.fn();
      const done = page.runAction('signin', 'pellix', ['login', '--browser'], { probe, onSuccess });
      await vi.advanceTimersByTimeAsync(499);
      expect(probe).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(probe).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(500);
      await done;
      expect(onSuccess).toHaveBeenCalledWith({ code: 0, stdout: '', stderr: '' });
      expect(page.state.action).toBeNull();
      expect(page.runner.running).toBe(1);
      expect(fake.callsOf('kill_sidecar')).toEqual([]);
      // The race is over: the probe is not asked again.
      await vi.advanceTimersByTimeAsync(5000);
      expect(probe).toHaveBeenCalledTimes(2);
    });

    it.each([
      ['a later failure of the tool becomes the error notice', 'error', 'login failed: browser closed'],
      ['a later stop of the tool shows nothing', 'stop', null],
    ])('%s', async (_name, ending, notice) => {
      const { fake, page } = setup();
      openRuns(fake);
      const done = page.runAction('signin', 'pellix', ['login', '--browser'], { probe: async () => true });
      await flush();
      const channel = fake.lastChannel;
      await vi.advanceTimersByTimeAsync(500);
      await done;
      page.update({ errorNotice: null, statusNotice: null });
      if (ending === 'error') fake.emit(channel, 'error', 'login failed: browser closed');
      else page.stopAllRuns();
      await flush();
      expect(page.state.errorNotice).toBe(notice);
      expect(page.state.statusNotice).toBeNull();
    });

    it('a probe that fails counts as no; the tool ending first decides the race', async () => {
      const { fake, page } = setup();
      openRuns(fake);
      const probe = vi.fn(async () => {
        throw new Error('desktop_state failed');
      });
      const onSuccess = vi.fn();
      const onFailure = vi.fn();
      const done = page.runAction('signup', 'pellix', ['login', '--browser', '--signup'], { probe, onSuccess, onFailure });
      await vi.advanceTimersByTimeAsync(1500);
      expect(probe).toHaveBeenCalledTimes(3);
      fake.emit(fake.lastChannel, 'terminated', { code: 1 });
      await done;
      expect(onSuccess).not.toHaveBeenCalled();
      expect(page.state.errorNotice).toBe('pellix login exited 1. See the output below.');
      await vi.advanceTimersByTimeAsync(2000);
      expect(probe).toHaveBeenCalledTimes(3);
    });
  });

  it('a success callback that throws ends in the error notice and still frees the lock', async () => {
    const { fake, page } = setup();
    actionRuns(fake, { code: 0 });
    await page.runAction('signout', 'pellix', ['logout'], {
      onSuccess: () => {
        throw new Error('could not reload the lists');
      },
    });
    expect(page.state.errorNotice).toBe('could not reload the lists');
    expect(page.actionLock).toBe(false);
  });
});

describe('where a notice belongs', () => {
  it("a failure belongs where its action was started; the machine's own errors belong to the page", async () => {
    const { fake, page } = setup();
    actionRuns(fake, { lines: [{ stream: 'stderr', text: 'nope' }], code: 2 });
    await page.runAction('deregister', 'pellix', ['agent', 'unenroll'], { place: 'agent:codex' });
    expect(page.state).toMatchObject({ errorNotice: 'pellix agent unenroll exited 2. See the output below.', noticePlace: 'agent:codex', actionPlace: null });

    // a notice set outside any action has no place, even right after a placed one
    page.update({ errorNotice: 'Could not open the log' });
    expect(page.state.noticePlace).toBeNull();

    // the next action clears both the notice and its place
    actionRuns(fake, { code: 0 });
    await page.runAction('add', 'pellix', ['agent', 'reassign'], { place: 'agent:cursor' });
    expect(page.state).toMatchObject({ errorNotice: null, noticePlace: null });

    // a reading of the machine that fails while an action runs is the page's, not the action's
    openRuns(fake);
    const running = page.runAction('add', 'pellix', ['agent', 'reassign'], { place: 'agent:cursor' });
    await flush();
    fake.fail('desktop_state', 'the program is shutting down');
    await page.refresh({ force: true });
    expect(page.state).toMatchObject({ action: 'add', errorNotice: 'the program is shutting down', noticePlace: null });
    page.stopAllRuns();
    await running;
  });
});

describe('the busy flag', () => {
  it.each<[ActionName | null, boolean, boolean]>([
    [null, false, false],
    ['enroll', false, true],
    ['uninstall', false, true],
    ['cli', false, true],
    ['update', false, true],
    ['signin', false, false],
    ['signup', false, false],
    ['connect', false, false],
    ['subscription', false, false],
    [null, true, true],
    ['signin', true, true],
  ])('action %s with background install %s: busy %s', (action, backgroundInstall, busy) => {
    expect(Page.busyWanted(action, backgroundInstall)).toBe(busy);
  });

  it('is sent whenever the action changes', async () => {
    const { fake, page } = setup();
    actionRuns(fake, { code: 0 });
    await page.runAction('reapply', 'pellix', ['agent', 'enroll']);
    page.update({ errorNotice: 'unrelated change' });
    await flush();
    expect(fake.callsOf('set_busy')).toEqual([{ busy: true }, { busy: false }]);
  });

  it('a failing set_busy is ignored', async () => {
    const { fake, page } = setup();
    fake.fail('set_busy', 'no window');
    actionRuns(fake, { code: 0 });
    await page.runAction('reapply', 'pellix', ['agent', 'enroll']);
    await flush();
    expect(page.state.errorNotice).toBeNull();
  });
});

describe('refresh', () => {
  it('the first report decides whether the wizard is shown; later reports do not', async () => {
    const { fake, page } = setup(notSetUpReport());
    await page.refresh();
    expect(page.state.wizardShown).toBe(true);
    fake.answer('desktop_state', enrolledReport());
    fake.scriptRuns(() => ({ lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 }));
    await page.refresh({ status: true });
    expect(page.state.wizardShown).toBe(true);

    const other = setup(enrolledReport());
    other.fake.scriptRuns(() => ({ code: 0 }));
    await other.page.refresh();
    expect(other.page.state.wizardShown).toBe(false);
  });

  it('a read started before an action and ending after it began is dropped', async () => {
    const { fake, page } = setup(notSetUpReport());
    const slow = deferred<unknown>();
    fake.answer('desktop_state', () => slow.promise);
    void page.refresh();
    await flush();
    openRuns(fake);
    void page.runAction('enroll', 'pellix', ['agent', 'enroll']);
    slow.resolve(enrolledReport());
    await flush();
    expect(page.state.desktopState).toBeNull();
  });

  it('reads the status report only with an active host, when asked, and not during an action', async () => {
    const { fake, page } = setup(notSetUpReport());
    fake.scriptRuns(() => ({ lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 }));
    await page.refresh({ status: true });
    expect(fake.callsOf('run_sidecar')).toHaveLength(0);
    expect(page.state.agentStatus).toBeNull();

    fake.answer('desktop_state', enrolledReport());
    await page.refresh();
    expect(fake.callsOf('run_sidecar')).toHaveLength(0);

    await page.refresh({ status: true });
    expect(fake.callsOf('run_sidecar')).toEqual([{ sidecar: 'pellix', args: ['agent', 'status', '--json'], onEvent: fake.lastChannel }]);
    expect(page.state.agentStatus).toEqual({ enrolled: true, gateway: { listening: true, port: 8787 } });

    page.actionLock = true;
    await page.refresh({ status: true });
    expect(fake.callsOf('run_sidecar')).toHaveLength(1);
    expect(page.state.agentStatus).not.toBeNull();
  });

  it.each<[string, ScriptedRun, string | null]>([
    ['a report', { lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 }, null],
    ['nothing and exit 0', { code: 0 }, null],
    [
      'an error stream',
      { lines: [{ stream: 'stderr', text: '  not signed in  ' }], code: 0 },
      "Reading this machine's status failed: not signed in",
    ],
    [
      'no document and exit 2',
      { lines: [{ stream: 'stdout', text: 'garbage' }], code: 2 },
      "Reading this machine's status failed: Reading this machine's status exited 2 without a document. Run pellix agent status in a terminal to see why.",
    ],
    ['an error event', { error: 'read failed' }, "Reading this machine's status failed: read failed"],
  ])('a status reading that gives %s', async (_name, run, notice) => {
    const { fake, page } = setup();
    fake.scriptRuns(() => run);
    await page.refresh({ status: true });
    expect(page.state.errorNotice).toBe(notice);
  });

  it('the status reading has a 20 s time-out', async () => {
    const { fake, page } = setup();
    fake.scriptRuns(() => 'open');
    const done = page.refresh({ status: true });
    await vi.advanceTimersByTimeAsync(19_999);
    expect(page.state.errorNotice).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(page.state.errorNotice).toBe("Reading this machine's status failed: pellix agent status --json did not finish within 20s");
    expect(fake.callsOf('kill_sidecar')).toEqual([{ id: 101 }]);
  });

  it('merges status errors into the error notice', async () => {
    const { fake, page } = setup();
    let next: ScriptedRun = { code: 0 };
    fake.scriptRuns(() => next);
    const failing = (text: string): ScriptedRun => ({ lines: [{ stream: 'stderr', text }], code: 1 });
    const steps: Array<[string, ScriptedRun | string, string | null]> = [
      ['a failure shows', failing('boom'), "Reading this machine's status failed: boom"],
      ['another error replaces it', 'Could not list organizations: offline. Check your connection, then Retry.', 'Could not list organizations: offline. Check your connection, then Retry.'],
      ['the same failure does not come back', failing('boom'), 'Could not list organizations: offline. Check your connection, then Retry.'],
      ['a success leaves a notice that is not its own', { code: 0 }, 'Could not list organizations: offline. Check your connection, then Retry.'],
      ['a failure after a success shows again', failing('boom'), "Reading this machine's status failed: boom"],
      ['a new failure replaces the old', failing('bang'), "Reading this machine's status failed: bang"],
      ['a success clears its own error', { code: 0 }, null],
    ];
    for (const [name, step, expected] of steps) {
      if (typeof step === 'string') {
        page.update({ errorNotice: step });
      } else {
        next = step;
        await page.refresh({ status: true });
      }
      expect(page.state.errorNotice, name).toBe(expected);
    }
  });

  it('a failed desktop_state puts its message into the error notice', async () => {
    const { fake, page } = setup();
    fake.fail('desktop_state', 'the program is shutting down');
    await page.refresh();
    expect(page.state.errorNotice).toBe('the program is shutting down');
    expect(page.state.desktopState).toBeNull();
  });

  it('an active host clears the outcome of the last uninstall', async () => {
    const { fake, page } = setup(notSetUpReport());
    page.update({ removed: true, pendingRevokeKey: 'ada-laptop-7f3' });
    await page.refresh();
    expect(page.state).toMatchObject({ removed: true, pendingRevokeKey: 'ada-laptop-7f3' });
    fake.answer('desktop_state', enrolledReport());
    await page.refresh();
    expect(page.state).toMatchObject({ removed: false, pendingRevokeKey: null });
  });
});

describe('the schedule', () => {
  it('reads at once with the status report, then every 5 s, with the status report every fourth tick', async () => {
    const { fake, page } = setup();
    fake.scriptRuns(() => ({ lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 }));
    page.start();
    await flush(30);
    const counts = () => [fake.callsOf('desktop_state').length, fake.callsOf('run_sidecar').length];
    expect(counts()).toEqual([1, 1]);
    expect(fake.callsOf('update_policy')).toHaveLength(1);
    const seen: number[][] = [];
    for (let tick = 1; tick <= 8; tick++) {
      await vi.advanceTimersByTimeAsync(5000);
      seen.push(counts());
    }
    expect(seen).toEqual([
      [2, 1],
      [3, 1],
      [4, 1],
      [5, 2],
      [6, 2],
      [7, 2],
      [8, 2],
      [9, 3],
    ]);
    expect(page.state.updatePolicy?.auto_update).toBe(true);
    page.dispose();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(counts()).toEqual([9, 3]);
  });

  it('shows the machine before the status report comes; the first reading settles with the machine', async () => {
    const { fake, page } = setup();
    fake.scriptRuns(() => 'open');
    let settled = false;
    void page.firstReading.then(() => (settled = true));
    page.start();
    page.start(); // a second start changes nothing
    await flush(30);
    expect(fake.callsOf('desktop_state')).toHaveLength(1);
    expect(fake.callsOf('run_sidecar')).toHaveLength(1);
    expect(page.state.desktopState).toEqual(enrolledReport());
    expect(page.state.agentStatus).toBeNull();
    expect(settled).toBe(true);
    fake.emit(fake.lastChannel, 'stdout', STATUS_JSON);
    fake.emit(fake.lastChannel, 'terminated', { code: 0 });
    await flush(30);
    expect(page.state.agentStatus).not.toBeNull();
    page.dispose();
  });

  it('a first reading that fails settles too, with its sentence shown', async () => {
    const { fake, page } = setup();
    fake.fail('desktop_state', 'the settings folder is unreadable');
    page.start();
    await page.firstReading;
    expect(page.state.errorNotice).toBe('the settings folder is unreadable');
    page.dispose();
  });

  it('going away stops the runs of an interactive action, and only of one', async () => {
    for (const [action, stopped] of [
      ['signin', true],
      ['enroll', false],
    ] as const) {
      const { fake, page } = setup();
      openRuns(fake);
      void page.runAction(action, 'pellix', ['login', '--browser']);
      await flush();
      page.dispose();
      await flush();
      expect(fake.callsOf('kill_sidecar').length, action).toBe(stopped ? 1 : 0);
    }
  });
});

describe('toast, confirmations and links', () => {
  it('the toast clears itself 8 s after it was set', async () => {
    const { page } = setup();
    page.showToast('first');
    await vi.advanceTimersByTimeAsync(5000);
    page.showToast('Pellix was removed from this machine.');
    await vi.advanceTimersByTimeAsync(7999);
    expect(page.state.toast).toBe('Pellix was removed from this machine.');
    await vi.advanceTimersByTimeAsync(1);
    expect(page.state.toast).toBeNull();
  });

  it('Dismiss clears the toast at once', () => {
    const { page } = setup();
    page.showToast('done');
    page.dismissToast();
    expect(page.state.toast).toBeNull();
  });

  it.each([
    [0, false],
    [499, false],
    [500, true],
    [2000, true],
  ])('a confirming click %i ms after the confirmation opened counts: %s', async (ms, ready) => {
    const { page } = setup();
    page.openConfirmation('uninstall-1');
    expect(page.state.confirmStage).toBe('uninstall-1');
    await vi.advanceTimersByTimeAsync(ms);
    expect(page.confirmationReady()).toBe(ready);
  });

  it('starting an action closes an open confirmation', async () => {
    const { fake, page } = setup();
    openRuns(fake);
    page.openConfirmation('uninstall-2');
    void page.runAction('reapply', 'pellix', ['agent', 'enroll']);
    expect(page.state.confirmStage).toBeNull();
  });

  it('opens links through the shell and words a failure', async () => {
    const { fake, page } = setup();
    await page.openLink('https://docs.example.test/docs/cli/desktop');
    expect(fake.shellCalls).toEqual([{ operation: 'open_url', argument: 'https://docs.example.test/docs/cli/desktop' }]);
    expect(page.state.errorNotice).toBeNull();
    fake.failShell('open_url', 'no browser is set');
    await page.openLink('https://app.example.test/acme/core');
    expect(page.state.errorNotice).toBe(
      'Could not open https://app.example.test/acme/core in your browser: no browser is set. Copy the address into a browser instead.',
    );
  });
});
