// The real window (build/bin/pellix-desktop) on a fresh machine, driven through WebKitWebDriver:
// its own virtual X display and D-Bus session, the driver, and a session whose browser is our
// program started with --automation. Teardown ends the session (which closes the window), checks
// the program ended, and clears the machine.

import { test as base, expect } from '@playwright/test';
import { execFile, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Readable } from 'node:stream';
import axe from 'axe-core';
import { BIN, clearHome, prepareHome, processesOf, spawnOwned, waitUntil, type Home, type HomeOptions } from './home';
import { Session, waitFor } from './webdriver';

export interface Desktop extends Home {
  session: Session;
  /** The program file the session started. */
  program: string;
  /** Saves a PNG of the window as the display shows it. */
  screenshot(path: string): Promise<void>;
  /** Asks the window to close, as its close button does. */
  closeWindow(): Promise<void>;
  /** Types key chords ("Control_L+minus") into the window from the X server, as a user does. */
  typeKeys(...chords: string[]): Promise<void>;
  /** Whether the program still runs. */
  running(): boolean;
}

export interface DesktopOptions {
  /** Starts a copy of the program from a temporary folder of its own, which the flow may change. */
  programCopy: boolean;
  /** Starts this program file instead of the build's (an unpacked package, say). */
  programFile: string | null;
}

function firstLine(stream: Readable, child: ChildProcess, name: string): Promise<string> {
  return new Promise((resolveLine, reject) => {
    child.once('exit', (code) => reject(new Error(`${name} ended with ${code} before it was ready`)));
    createInterface({ input: stream }).once('line', resolveLine);
  });
}

async function startDisplay(): Promise<{ xvfb: ChildProcess; display: string }> {
  const xvfb = spawnOwned('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await firstLine(xvfb.stdio[3] as Readable, xvfb, 'Xvfb');
  return { xvfb, display: `:${number.trim()}` };
}

async function startBus(env: NodeJS.ProcessEnv): Promise<{ bus: ChildProcess; address: string }> {
  const bus = spawnOwned('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  return { bus, address: (await firstLine(bus.stdout!, bus, 'dbus-daemon')).trim() };
}

function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolvePort(port));
    });
  });
}

async function startDriver(env: NodeJS.ProcessEnv): Promise<{ driver: ChildProcess; url: string }> {
  const port = await freePort();
  const driver = spawnOwned('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const url = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver to answer', async () => {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${driver.exitCode}`);
    const answer = await fetch(`${url}/status`);
    return answer.ok ? true : undefined;
  });
  return { driver, url };
}

async function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise<void>((done) => child.once('exit', () => done()));
  child.kill('SIGTERM');
  await ended;
}

/**
 * A PNG of the window titled "Pellix" on `display`, taken from the X server: the driver's own
 * screenshot waits for a paint that an idle page does not make.
 */
function windowScreenshot(display: string, path: string): Promise<void> {
  return new Promise((done, reject) => {
    execFile('import', ['-window', 'Pellix', path], { env: { ...process.env, DISPLAY: display }, timeout: 20_000 }, (error) =>
      error ? reject(error) : done(),
    );
  });
}

function commandName(pid: number): string | undefined {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
  } catch {
    return undefined;
  }
}

/** Whether the window's program of this home still runs. */
function programRuns(home: string): boolean {
  return processesOf(home).some((pid) => commandName(pid)?.endsWith('/pellix-desktop') ?? false);
}

/** The web processes that show the page of this home's window. */
export function webProcessesOf(home: string): number[] {
  return processesOf(home).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'latin1').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

/** Processes of this home whose command line contains every one of `words`. */
export function toolRuns(home: string, words: string[]): number[] {
  return processesOf(home).filter((pid) => {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0');
      return words.every((word) => args.includes(word));
    } catch {
      return false;
    }
  });
}

/** Runs one of the X11 helpers against the window titled "Pellix" on `display`. */
function x11Helper(display: string, helper: string, args: string[] = []): Promise<void> {
  return new Promise((done, reject) => {
    execFile(join(BIN, helper), ['Pellix', ...args], { env: { ...process.env, DISPLAY: display }, timeout: 20_000 }, (error) =>
      error ? reject(error) : done(),
    );
  });
}

export const test = base.extend<HomeOptions & DesktopOptions & { desktop: Desktop }>({
  sim: [{}, { option: true }],
  before: [{ runs: [] }, { option: true }],
  ownFiles: [{}, { option: true }],
  programCopy: [false, { option: true }],
  programFile: [null, { option: true }],
  desktop: async ({ sim, before, ownFiles, programCopy, programFile }, use, testInfo) => {
    const machine = await prepareHome({ sim, before, ownFiles });
    let program = programFile ?? join(BIN, 'pellix-desktop');
    const programDir = programCopy ? mkdtempSync(join(tmpdir(), 'pellix-program-')) : null;
    if (programDir !== null) {
      program = join(programDir, 'pellix-desktop');
      copyFileSync(programFile ?? join(BIN, 'pellix-desktop'), program);
      chmodSync(program, 0o755);
    }
    const started: ChildProcess[] = [];
    let session: Session | null = null;
    let screenshot = (_path: string): Promise<void> => Promise.reject(new Error('no display yet'));
    try {
      const { xvfb, display } = await startDisplay();
      started.push(xvfb);
      screenshot = (path) => windowScreenshot(display, path);
      const env: NodeJS.ProcessEnv = { ...machine.env, DISPLAY: display, XDG_RUNTIME_DIR: machine.home };
      const { bus, address } = await startBus(env);
      started.push(bus);
      env.DBUS_SESSION_BUS_ADDRESS = address;
      const { driver, url } = await startDriver(env);
      started.push(driver);
      session = await Session.start(url, program, ['--automation']);
      await use({
        ...machine,
        env,
        session,
        program,
        screenshot,
        closeWindow: () => x11Helper(display, 'pellix_x11_close'),
        typeKeys: (...chords) => x11Helper(display, 'pellix_x11_keys', chords),
        running: () => programRuns(machine.home),
      });
    } finally {
      let ended = true;
      if (session !== null) {
        // what the window showed when the flow failed
        if (testInfo.status !== testInfo.expectedStatus) await screenshot(testInfo.outputPath('window-at-failure.png')).catch(() => undefined);
        await session.end().catch(() => undefined);
        ended = await waitUntil(() => !programRuns(machine.home), 10_000);
      }
      for (const child of started.reverse()) await stop(child);
      const left = await clearHome(machine);
      if (programDir !== null) rmSync(programDir, { recursive: true, force: true });
      expect(ended, 'the window closes when the session ends').toBe(true);
      expect(left, 'processes left behind').toEqual([]);
    }
  },
});

export { expect };

/** Runs axe-core over the window's page as it stands; every violation is a failure. */
export async function expectWindowAccessible(session: Session, screen: string): Promise<void> {
  await session.execute(axe.source);
  const violations = await session.executeAsync<string[]>(`
    const done = arguments[arguments.length - 1];
    window.axe.run(document, { resultTypes: ['violations'] }).then(
      (result) => done(result.violations.map((v) => v.id + ': ' + v.help + ' — ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
      (error) => done(['axe-core did not run: ' + error]),
    );`);
  expect(violations, `axe-core on ${screen}`).toEqual([]);
}
