// The page's controller: owns the application state, the action runner, the refresher and its
// schedule, the busy flag, notices, the toast and the two-step confirmations. The application
// component creates one and redraws whenever it reports a change.

import { errorMessage, type Bridge } from './bridge';
import { commandName, exitCode } from './format';
import { Refresher, type RefreshRequest } from './refresher';
import { readStatusReport, type StatusReport } from './reports';
import { isSidecarStopped, ToolRunner, type ToolOutcome } from './runTool';
import { unreachableAfterStatus } from './serviceReach';
import {
  activeHost,
  appendLines,
  asDesktopReport,
  initialState,
  isInteractive,
  OUTPUT_LINE_LIMIT,
  type ActionName,
  type AppState,
  type DesktopReport,
  type NumberedLine,
  type OutputLine,
} from './state';

export const REFRESH_INTERVAL_MS = 5000;
export const STATUS_EVERY_TICKS = 4;
export const TOAST_MS = 8000;
export const CONFIRM_GUARD_MS = 500;
export const PROBE_INTERVAL_MS = 500;
export const STATUS_TIMEOUT_MS = 20_000;
/**
 * Lines are drawn at most this often. Each drawing costs the page its layout, which a page
 * without a JIT pays dearly; between drawings it takes in the next lines instead.
 */
export const LINE_DRAW_INTERVAL_MS = 100;

export type StatusPart = { ok: true; report: StatusReport | null } | { ok: false; error: string };

export interface MachineReading {
  report: DesktopReport;
  status?: StatusPart;
}

export interface ActionOptions {
  onSuccess?: (outcome: ToolOutcome) => void | Promise<void>;
  onFailure?: (outcome: ToolOutcome) => void | Promise<void>;
  /** Signing in watches the machine's sign-in beside the browser flow; true ends the wait. */
  probe?: () => Promise<boolean>;
  /** Where the action was started; its failure is drawn there too (`places.ts`). */
  place?: string | null;
}

/** A change of the state. The output, when given, replaces the panel's lines; the page numbers them. */
export type StatePatch = Omit<Partial<AppState>, 'output'> & { output?: readonly OutputLine[] };

type Listener = () => void;

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Calls `draw` before the next frame is drawn (soon, where nothing draws frames); answers a cancel. */
function beforeNextFrame(draw: () => void): () => void {
  if (typeof requestAnimationFrame === 'function') {
    const frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(draw, 0);
  return () => clearTimeout(timer);
}

export class Page {
  private current: AppState = initialState();
  private readonly listeners = new Set<Listener>();
  private readonly lineListeners = new Set<Listener>();
  readonly runner: ToolRunner;
  readonly refresher: Refresher<MachineReading>;

  /** True while an action runs; set before the action's first await. */
  actionLock = false;
  /** Set by Stop; read by loops that run several tools one after another. */
  stopRequested = false;
  /** Holds the busy flag for a background install of the update flow. */
  backgroundInstallBusy = false;

  private lastStatusError: string | null = null;
  private ticks = 0;
  private schedule: ReturnType<typeof setInterval> | undefined;
  private toastTimer: ReturnType<typeof setTimeout> | undefined;
  private confirmOpenedAt = 0;
  private busySent: boolean | null = null;
  /** Output lines received since the last change, drawn together with the next one. */
  private waitingLines: OutputLine[] = [];
  private cancelLineDrawing: (() => void) | null = null;
  private linesDrawnAt = -Infinity;
  private nextLineId = 1;
  private started = false;

  /** Settles once the first reading of the machine is applied, or has failed. */
  readonly firstReading: Promise<void>;
  private firstReadingDone: () => void = () => {};

  constructor(readonly bridge: Bridge) {
    this.runner = new ToolRunner(bridge);
    this.refresher = new Refresher<MachineReading>({
      read: (withStatus, early) => this.readMachine(withStatus, early),
      apply: (reading) => {
        this.applyReading(reading);
        this.firstReadingDone();
      },
      fail: (message) => {
        this.update({ errorNotice: message, noticePlace: null });
        this.firstReadingDone();
      },
    });
    this.firstReading = new Promise((resolve) => (this.firstReadingDone = resolve));
  }

  get state(): AppState {
    return this.current;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * Tells `listener` when output lines were drawn and nothing else changed: the output block
   * redraws itself alone, not the whole page, which costs a page without a JIT tens of
   * milliseconds a frame while a tool prints.
   */
  subscribeLines(listener: Listener): () => void {
    this.lineListeners.add(listener);
    return () => this.lineListeners.delete(listener);
  }

  /**
   * Changes the state and tells the listeners. Output lines still waiting to be drawn go in with
   * the change, or are dropped when it replaces the output.
   */
  update(patch: StatePatch): void {
    const before = this.current;
    const { output, ...rest } = patch;
    const next: AppState = { ...before, ...rest };
    if (output !== undefined) {
      this.waitingLines = [];
      next.output = this.numbered([], output);
    } else if (this.waitingLines.length > 0) {
      next.output = this.numbered(before.output, this.waitingLines);
      this.waitingLines = [];
    }
    // Starting any action closes an open two-step confirmation, whoever starts it.
    if (next.action !== null && before.action !== next.action) next.confirmStage = null;
    // A notice put up while an action runs, or as it ends, belongs where that action was started.
    if ('errorNotice' in patch && !('noticePlace' in patch)) {
      next.noticePlace = next.errorNotice === null ? null : (next.actionPlace ?? before.actionPlace);
    }
    if (next.action === null) next.actionPlace = null;
    this.current = next;
    if (before.action !== this.current.action) this.sendBusy();
    for (const listener of this.listeners) listener();
  }

  // -------------------------------------------------------------------------------------------
  // Start and stop

  /**
   * Reads the machine at once, then every 5 s, with the status report every fourth tick. Starting
   * a started page does nothing.
   */
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.refresh({ force: true, status: true });
    void this.bridge.updatePolicy().then((policy) => {
      if (policy) this.update({ updatePolicy: policy });
    });
    this.schedule = setInterval(() => {
      this.ticks++;
      void this.refresh({ status: this.ticks % STATUS_EVERY_TICKS === 0 });
    }, REFRESH_INTERVAL_MS);
  }

  /** The application component went away: stop the clock, and the runs an interactive action waits on. */
  dispose(): void {
    this.started = false;
    if (this.schedule !== undefined) clearInterval(this.schedule);
    if (this.toastTimer !== undefined) clearTimeout(this.toastTimer);
    this.schedule = undefined;
    this.toastTimer = undefined;
    this.cancelLineDrawing?.();
    this.cancelLineDrawing = null;
    if (isInteractive(this.current.action)) this.runner.stopAll();
  }

  // -------------------------------------------------------------------------------------------
  // The busy flag

  /** Whether the program should keep the window's work alive when it is closed. */
  static busyWanted(action: ActionName | null, backgroundInstall: boolean): boolean {
    return (action !== null && !isInteractive(action)) || backgroundInstall;
  }

  private sendBusy(): void {
    const busy = Page.busyWanted(this.current.action, this.backgroundInstallBusy);
    this.busySent = busy;
    void this.bridge.setBusy(busy);
  }

  /** Sends `set_busy` again, after `backgroundInstallBusy` changed. */
  resendBusy(): void {
    this.sendBusy();
  }

  /** The last value sent with `set_busy`, or null before the first. */
  get busyFlag(): boolean | null {
    return this.busySent;
  }

  // -------------------------------------------------------------------------------------------
  // Refresh

  refresh(request: RefreshRequest = {}): Promise<void> {
    return this.refresher.refresh(request);
  }

  private async readMachine(withStatus: boolean, early: (part: MachineReading) => void): Promise<MachineReading> {
    const report = asDesktopReport(await this.bridge.desktopState());
    if (!activeHost(report)) return { report, status: { ok: true, report: null } };
    if (!withStatus || this.actionLock) return { report };
    // The tool's status report takes a while: the machine is shown without it meanwhile.
    early({ report });
    try {
      return { report, status: { ok: true, report: await this.readStatus() } };
    } catch (error) {
      return { report, status: { ok: false, error: `Reading this machine's status failed: ${errorMessage(error)}` } };
    }
  }

  /** Runs `agent status --json` and reads its report; null when the tool had nothing to say. */
  async readStatus(): Promise<StatusReport | null> {
    const outcome = await this.runner.run('pellix', ['agent', 'status', '--json'], { timeoutMs: STATUS_TIMEOUT_MS });
    const report = readStatusReport(outcome.stdout);
    if (report) return report;
    const stderr = outcome.stderr.trim();
    if (stderr !== '' || outcome.code !== 0) {
      throw new Error(
        stderr ||
          `Reading this machine's status exited ${exitCode(outcome.code)} without a document. Run pellix agent status in a terminal to see why.`,
      );
    }
    return null;
  }

  private applyReading(reading: MachineReading): void {
    const patch: Partial<AppState> = { desktopState: reading.report };
    const host = activeHost(reading.report);
    if (this.current.wizardShown === null) patch.wizardShown = host === null;
    if (host) {
      patch.removed = false;
      patch.pendingRevokeKey = null;
    }
    const status = reading.status;
    if (!status) {
      this.update(patch);
      return;
    }
    patch.agentStatus = status.ok ? status.report : null;
    const unreachable = status.ok ? unreachableAfterStatus(status.report?.api) : undefined;
    if (unreachable !== undefined) patch.serviceUnreachable = unreachable;
    if (status.ok && !host) {
      this.update(patch);
      return;
    }
    const notice = this.current.errorNotice;
    if (status.ok) {
      if (this.lastStatusError !== null && notice === this.lastStatusError) patch.errorNotice = null;
      this.lastStatusError = null;
    } else {
      if (status.error !== this.lastStatusError) {
        patch.errorNotice = status.error;
        patch.noticePlace = null;
      }
      this.lastStatusError = status.error;
    }
    this.update(patch);
  }

  // -------------------------------------------------------------------------------------------
  // Output

  // Lines arrive one event at a time, often thousands in one go. They wait here and are drawn
  // together by the output block alone, before a frame and at most every LINE_DRAW_INTERVAL_MS,
  // or with the page at any other change of the state.

  appendOutput(text: string, err = false): void {
    this.appendOutputLines([{ text, err }]);
  }

  appendOutputLines(lines: readonly OutputLine[]): void {
    if (lines.length === 0) return;
    for (const line of lines) this.waitingLines.push(line);
    // only the last 2000 can be shown; trimming now and then keeps a window without frames small
    if (this.waitingLines.length >= 2 * OUTPUT_LINE_LIMIT) this.waitingLines = this.waitingLines.slice(-OUTPUT_LINE_LIMIT);
    if (this.cancelLineDrawing !== null) return;
    const draw = () => {
      this.cancelLineDrawing = null;
      this.drawWaitingLines();
    };
    const wait = this.linesDrawnAt + LINE_DRAW_INTERVAL_MS - performance.now();
    if (wait <= 0) {
      this.cancelLineDrawing = beforeNextFrame(draw);
      return;
    }
    const timer = setTimeout(() => (this.cancelLineDrawing = beforeNextFrame(draw)), wait);
    this.cancelLineDrawing = () => clearTimeout(timer);
  }

  private drawWaitingLines(): void {
    if (this.waitingLines.length === 0) return;
    this.linesDrawnAt = performance.now();
    // the first lines bring the block itself, which the page draws
    if (this.current.output.length === 0) {
      this.update({});
      return;
    }
    this.current = { ...this.current, output: this.numbered(this.current.output, this.waitingLines) };
    this.waitingLines = [];
    for (const listener of this.lineListeners) listener();
  }

  private numbered(output: readonly NumberedLine[], lines: readonly OutputLine[]): NumberedLine[] {
    const joined = appendLines(output, lines, this.nextLineId);
    this.nextLineId += lines.length;
    return joined;
  }

  // -------------------------------------------------------------------------------------------
  // Actions

  /** Runs one action through the tool. A second call while one runs does nothing. */
  async runAction(name: ActionName, sidecar: string, args: readonly string[], options: ActionOptions = {}): Promise<void> {
    if (this.actionLock) return;
    this.actionLock = true;
    this.stopRequested = false;
    this.refresher.invalidate();
    this.update({
      action: name,
      actionPlace: options.place ?? null,
      errorNotice: null,
      statusNotice: null,
      output: [{ text: `$ pellix ${args.join(' ')}`, err: false }],
    });
    try {
      const run = this.runner.run(sidecar, args, {
        onLine: (line, stream) => this.appendOutput(line, stream === 'stderr'),
      });
      let outcome: ToolOutcome;
      try {
        outcome = options.probe ? await this.raceProbe(run, options.probe) : await run;
      } catch (error) {
        const message = errorMessage(error);
        if (isSidecarStopped(error)) this.update({ statusNotice: message });
        else this.update({ errorNotice: message });
        await options.onFailure?.({ code: null, stdout: '', stderr: message });
        return;
      }
      if (outcome.code === 0) {
        await options.onSuccess?.(outcome);
      } else {
        this.update({ errorNotice: `${commandName(args)} exited ${exitCode(outcome.code)}. See the output below.` });
        await options.onFailure?.(outcome);
      }
    } catch (error) {
      this.update({ errorNotice: errorMessage(error) });
    } finally {
      this.actionLock = false;
      this.update({ action: null });
      void this.refresh({ force: true, status: true });
    }
  }

  /**
   * Races a run against a probe asked every 500 ms. A probe that says yes ends the wait with
   * exit code 0 while the run goes on; if that run later fails for any reason but Stop, its
   * message becomes the error notice.
   */
  private raceProbe(run: Promise<ToolOutcome>, probe: () => Promise<boolean>): Promise<ToolOutcome> {
    return new Promise<ToolOutcome>((resolve, reject) => {
      let over = false;
      run.then(
        (outcome) => {
          if (over) return;
          over = true;
          resolve(outcome);
        },
        (error: unknown) => {
          if (!over) {
            over = true;
            reject(error instanceof Error ? error : new Error(errorMessage(error)));
          } else if (!isSidecarStopped(error)) {
            this.update({ errorNotice: errorMessage(error) });
          }
        },
      );
      void (async () => {
        for (;;) {
          await sleep(PROBE_INTERVAL_MS);
          if (over) return;
          let yes = false;
          try {
            yes = (await probe()) === true;
          } catch {
            yes = false;
          }
          if (over) return;
          if (yes) {
            over = true;
            resolve({ code: 0, stdout: '', stderr: '' });
            return;
          }
        }
      })();
    });
  }

  /** Stop: ends every tool run the page is waiting on. */
  stopAllRuns(): void {
    this.stopRequested = true;
    this.runner.stopAll();
  }

  // -------------------------------------------------------------------------------------------
  // Toast and confirmations

  /** Shows the toast; it clears itself 8 s after it was set. */
  showToast(text: string): void {
    if (this.toastTimer !== undefined) clearTimeout(this.toastTimer);
    this.update({ toast: text });
    this.toastTimer = setTimeout(() => {
      this.toastTimer = undefined;
      this.update({ toast: null });
    }, TOAST_MS);
  }

  dismissToast(): void {
    if (this.toastTimer !== undefined) clearTimeout(this.toastTimer);
    this.toastTimer = undefined;
    this.update({ toast: null });
  }

  /** Opens a two-step confirmation in place of its first button. */
  openConfirmation(key: string): void {
    this.confirmOpenedAt = Date.now();
    this.update({ confirmStage: key });
  }

  cancelConfirmation(): void {
    this.update({ confirmStage: null });
  }

  /** A confirming click counts only 500 ms or more after its confirmation opened. */
  confirmationReady(): boolean {
    return Date.now() - this.confirmOpenedAt >= CONFIRM_GUARD_MS;
  }

  // -------------------------------------------------------------------------------------------
  // Links

  /** Opens an address in the default browser; a failure becomes the error notice. */
  async openLink(url: string): Promise<void> {
    try {
      await this.bridge.openUrl(url);
    } catch (error) {
      this.update({
        errorNotice: `Could not open ${url} in your browser: ${errorMessage(error)}. Copy the address into a browser instead.`,
      });
    }
  }
}
