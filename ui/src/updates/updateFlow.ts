// The page's side of the program's self-update: the manual check, the automatic checker, the
// offer, the background install (when the policy allows installing without asking), the
// interactive install with its relaunch, the Restart button and the automatic-update setting.
// Each page keeps its own bookkeeping, beside the state, in an UpdateFlow.

import { errorMessage, type AvailableUpdate } from '../bridge';
import type { Page } from '../page';
import { progressPrinter } from '../progress';
import type { OutputLine } from '../state';
import {
  AUTO_CHECK_EVERY_MS,
  automaticVerdict,
  CHECK_TIMEOUT_MS,
  checkResult,
  collectorRestartLine,
  DOWNLOAD_TIMEOUT_MS,
  focusCheckDue,
} from './updateRules';

/** Checks on its own: at once, every hour and on focus; one check at a time. */
class AutomaticChecker {
  /** Versions offered, found by a manual check or installed: never offered again. */
  readonly handled = new Set<string>();
  private stopped = false;
  private running: Promise<void> | null = null;
  private lastBegan: number | null = null;
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly flow: UpdateFlow,
    readonly appVersion: string,
  ) {}

  start(): void {
    void this.check();
    this.timer = setInterval(() => void this.check(), AUTO_CHECK_EVERY_MS);
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  focused(): void {
    if (focusCheckDue(Date.now(), this.lastBegan)) void this.check();
  }

  /** Starts a check, or joins the one that runs. */
  check(): Promise<void> {
    if (this.running) return this.running;
    if (this.stopped || this.flow.paused) return Promise.resolve();
    this.lastBegan = Date.now();
    const run = this.run().finally(() => {
      if (this.running === run) this.running = null;
    });
    this.running = run;
    return run;
  }

  private async run(): Promise<void> {
    let found: AvailableUpdate | null;
    try {
      found = await this.flow.page.bridge.checkForUpdate(CHECK_TIMEOUT_MS);
    } catch (error) {
      if (!this.stopped) this.flow.automaticCheckFailed(`automatic update check failed (${headerReason(errorMessage(error))})`);
      return;
    }
    if (this.stopped) {
      void found?.close();
      return;
    }
    this.flow.clearFailedCaption();
    if (found === null) return;
    const verdict = automaticVerdict({
      version: found.version,
      running: this.appVersion,
      handled: this.handled.has(found.version),
      offered: this.flow.offeredVersion,
      paused: this.flow.paused,
    });
    if (verdict === 'release') {
      void found.close();
      return;
    }
    this.handled.add(found.version);
    void this.flow.offer(found);
  }
}

class UpdateFlow {
  /** An install runs (in the background or asked for). */
  installing = false;
  /** A manual check runs. */
  checking = false;
  private offered: AvailableUpdate | null = null;
  private beingInstalled: AvailableUpdate | null = null;
  private failedCaption: string | null = null;
  private checker: AutomaticChecker | null = null;

  constructor(readonly page: Page) {}

  get paused(): boolean {
    return this.installing || this.checking;
  }

  get offeredVersion(): string | null {
    return this.offered?.version ?? null;
  }

  private get appVersion(): string {
    const version = this.page.state.desktopState?.app_version;
    return typeof version === 'string' ? version : '';
  }

  private markHandled(version: string): void {
    this.checker?.handled.add(version);
  }

  /** Sets the header's caption and offer; the offer it replaces is released unless it is installing. */
  private setUpdateState(caption: string | null, offered: AvailableUpdate | null, dismissable = false): void {
    const before = this.offered;
    this.offered = offered;
    this.page.update({ updateState: dismissable ? { caption, offered, dismissable } : { caption, offered } });
    if (before !== null && before !== offered && before !== this.beingInstalled) void before.close();
  }

  // -------------------------------------------------------------------------------------------
  // The automatic checker: one per app version, for as long as the page lives

  /** Follows the app version of the reports and the window's focus; the result stops both. */
  watch(): () => void {
    const follow = (): void => this.followAppVersion();
    const unsubscribe = this.page.subscribe(follow);
    const onFocus = (): void => this.checker?.focused();
    window.addEventListener('focus', onFocus);
    follow();
    return () => {
      unsubscribe();
      window.removeEventListener('focus', onFocus);
      this.checker?.stop();
      this.checker = null;
    };
  }

  private followAppVersion(): void {
    const version = this.appVersion;
    if (version === '' || this.checker?.appVersion === version) return;
    this.checker?.stop();
    this.checker = new AutomaticChecker(this, version);
    this.checker.start();
  }

  automaticCheckFailed(caption: string): void {
    this.clearFailedCaption();  // an ended check takes down what the last failure put up
    if (this.page.state.updateState.caption !== null) return;
    this.failedCaption = caption;
    this.setUpdateState(caption, this.offered, true);
  }

  clearFailedCaption(): void {
    if (this.failedCaption !== null && this.page.state.updateState.caption === this.failedCaption) {
      this.setUpdateState(null, this.offered);
    }
    this.failedCaption = null;
  }

  // -------------------------------------------------------------------------------------------
  // Manual check

  async check(): Promise<void> {
    if (this.page.state.desktopState === null || this.checking) return;
    this.checking = true;
    this.page.update({ checkingUpdates: true });
    this.setUpdateState('checking…', null);
    try {
      const found = await this.page.bridge.checkForUpdate(CHECK_TIMEOUT_MS);
      if (found !== null) this.markHandled(found.version);
      this.setUpdateState(checkResult(found, this.appVersion).caption, found);
    } catch (error) {
      this.setUpdateState(null, null);
      this.page.update({
        errorNotice: `Update check failed: ${errorMessage(error)}. Check your connection, then Check for updates again.`,
      });
    } finally {
      this.checking = false;
      this.page.update({ checkingUpdates: false });
    }
  }

  // -------------------------------------------------------------------------------------------
  // Offering what the automatic checker found

  async offer(found: AvailableUpdate): Promise<void> {
    const policy = await this.page.bridge.updatePolicy();
    if (policy) this.page.update({ updatePolicy: policy });
    if (!policy?.silent || this.installing) {
      this.prompt(found);
      return;
    }
    try {
      await this.installInBackground(found);
    } catch {
      this.prompt(found);
    }
  }

  private prompt(found: AvailableUpdate): void {
    const result = checkResult(found, this.appVersion);
    this.setUpdateState(result.caption, found);
    this.page.update({ updatePrompt: { version: found.version, currentVersion: result.currentVersion, handle: found } });
  }

  private holdBusy(busy: boolean): void {
    this.page.backgroundInstallBusy = busy;
    this.page.resendBusy();
  }

  /** Restarts the collector on the new build; the line to show about it, if any. */
  private async restartCollector(): Promise<OutputLine | null> {
    return collectorRestartLine(await this.page.bridge.restartKestoService());
  }

  private async installInBackground(found: AvailableUpdate): Promise<void> {
    const version = found.version;
    this.installing = true;
    this.beingInstalled = found;
    this.page.update({ autoInstallingVersion: version });
    this.setUpdateState(`installing v${version}…`, null);
    const log: OutputLine[] = [{ text: `$ update to v${version} (automatic)`, err: false }];
    const note = (text: string): void => {
      log.push({ text, err: false });
    };
    try {
      await found.download(progressPrinter(note), DOWNLOAD_TIMEOUT_MS);
      this.holdBusy(true);
      try {
        await found.install();
        note(`Installed v${version}. Restart Pellix to use it.`);
        try {
          const line = await this.restartCollector();
          if (line?.err) this.page.appendOutput(line.text, true);
          else if (line) note(line.text);
        } catch (error) {
          note(`After the install: ${errorMessage(error)}`);
        }
      } finally {
        this.holdBusy(false);
      }
      this.markHandled(version);
      this.page.update({ installedVersion: version });
      this.beingInstalled = null;
      this.setUpdateState(`v${version} installed`, null);
      void found.close();
    } catch (error) {
      this.beingInstalled = null;
      this.page.appendOutputLines([...log, { text: errorMessage(error), err: true }]);
      throw error;
    } finally {
      this.installing = false;
      this.page.update({ autoInstallingVersion: null });
    }
  }

  // -------------------------------------------------------------------------------------------
  // The install the user asked for

  async install(): Promise<void> {
    const page = this.page;
    const found = this.offered;
    if (found === null || page.actionLock) return;
    const version = found.version;
    page.actionLock = true;
    this.installing = true;
    this.beingInstalled = found;
    page.update({
      updatePrompt: null,
      action: 'update',
      errorNotice: null,
      statusNotice: null,
      output: [{ text: `$ update to v${version}`, err: false }],
    });
    this.setUpdateState(`installing v${version}…`, found);
    let relaunched = false;
    try {
      try {
        await found.downloadAndInstall(progressPrinter((line) => page.appendOutput(line)), DOWNLOAD_TIMEOUT_MS);
      } catch (error) {
        const message = errorMessage(error);
        this.beingInstalled = null;
        page.appendOutput(message, true);
        page.update({ errorNotice: `Update failed: ${message}` });
        this.setUpdateState(`v${version} available`, found);
        return;
      }
      page.appendOutput(`Installed v${version}.`);
      try {
        const line = await this.restartCollector();
        if (line) page.appendOutput(line.text, line.err);
        await page.bridge.setBusy(false);
      } catch (error) {
        page.appendOutput(`After the install: ${errorMessage(error)}`);
      }
      page.appendOutput('Relaunching…');
      try {
        await page.bridge.restart();
        relaunched = true;
      } catch (error) {
        page.appendOutput(
          `Installed v${version}. Quit Pellix and open it again to use it (the relaunch did not happen: ${errorMessage(error)}).`,
        );
      }
      this.markHandled(version);
      if (!relaunched) {
        this.beingInstalled = null;
        this.setUpdateState(`v${version} installed; quit and reopen Pellix`, null);
        page.update({ statusNotice: `Version ${version} is installed. Quit Pellix and open it again to use it.` });
      }
    } finally {
      // After a relaunch the program is on its way out: the page keeps showing the install.
      if (!relaunched) {
        this.installing = false;
        page.actionLock = false;
        page.update({ action: null });
      }
    }
  }

  // -------------------------------------------------------------------------------------------
  // Restart after a background install, and the setting

  async restart(): Promise<void> {
    const version = this.page.state.installedVersion;
    try {
      await this.page.bridge.restart();
    } catch (error) {
      this.page.update({
        errorNotice: `Pellix did not restart: ${errorMessage(error)}. Quit it and open it again to use v${version ?? '?'}.`,
      });
    }
  }

  async setAutoUpdate(enabled: boolean): Promise<void> {
    try {
      this.page.update({ updatePolicy: await this.page.bridge.setAutoUpdate(enabled) });
    } catch (error) {
      this.page.update({
        errorNotice: `Could not save the update setting: ${errorMessage(error)}. Check that you can write to ~/.config/pellix/desktop.json, then try again.`,
      });
    }
  }
}

const flows = new WeakMap<Page, UpdateFlow>();

function flowOf(page: Page): UpdateFlow {
  let flow = flows.get(page);
  if (!flow) {
    flow = new UpdateFlow(page);
    flows.set(page, flow);
  }
  return flow;
}

/** Starts the automatic checker for the page's app version; the result stops it. */
export function watchUpdates(page: Page): () => void {
  return flowOf(page).watch();
}

/** "Check for updates". */
export function checkForUpdates(page: Page): Promise<void> {
  return flowOf(page).check();
}

/** "Install" and "Install and relaunch": installs the update on offer and relaunches Pellix. */
export function installUpdate(page: Page): Promise<void> {
  return flowOf(page).install();
}

/** "Later": the prompt goes; the header keeps offering the update. */
export function dismissUpdatePrompt(page: Page): void {
  page.update({ updatePrompt: null });
}

/** "Restart", after a background install. */
export function restartAfterUpdate(page: Page): Promise<void> {
  return flowOf(page).restart();
}

/** The "Install updates automatically" box. */
export function setAutoUpdate(page: Page, enabled: boolean): Promise<void> {
  return flowOf(page).setAutoUpdate(enabled);
}

/** What the header's update controls call. */
export interface UpdateHandlers {
  check(): void;
  install(): void;
  restart(): void;
  /** Puts away an automatic check's failure. */
  dismiss(): void;
}

/** The header's room: an error's first line, at most 100 characters. */
export function headerReason(message: string): string {
  const line = (message.split('\n').find((part) => part.trim() !== '') ?? '').trim();
  return line.length > 100 ? `${line.slice(0, 99)}…` : line;
}

export function updateHandlers(page: Page): UpdateHandlers {
  return {
    check: () => void checkForUpdates(page),
    install: () => void installUpdate(page),
    restart: () => void restartAfterUpdate(page),
    dismiss: () => flowOf(page).clearFailedCaption(),
  };
}
