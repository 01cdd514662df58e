// The whole update loop, run by tests/package/update_loop.sh, which makes the packages: version
// 2.1.5, unpacked from its package, in the real window, against the stand-in downloads host. It
// checks, downloads 2.1.6 with progress, verifies and installs it (the system's pkexec and
// apt-get are stand-ins that keep the package they were handed) and asks to be relaunched; a
// tampered 2.1.6 and a 2.1.6 signed with another key are refused. 2.1.5 stays as it was.

import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './desktop';
import { processesOf, waitUntil } from './home';
import { waitFor, type Session } from './webdriver';

const loop = {
  program: process.env.PELLIX_LOOP_PROGRAM ?? '',
  host: process.env.PELLIX_LOOP_HOST ?? '',
  ca: process.env.PELLIX_LOOP_CA ?? '',
  systemTools: process.env.PELLIX_LOOP_SYSTEM_TOOLS ?? '',
  installed: process.env.PELLIX_LOOP_INSTALLED ?? '',
  served: process.env.PELLIX_LOOP_SERVED ?? '',
  releases: process.env.PELLIX_LOOP_RELEASES ?? '',
  deb: process.env.PELLIX_LOOP_DEB ?? '',
};
const trace = join(loop.installed, '..', 'shell-trace');

function sha256(path: string): string {
  return createHash('sha256').update(readFileSync(path)).digest('hex');
}

/** The files of the unpacked 2.1.5 program folder with their hashes. */
function programFolder(): Record<string, string> {
  const dir = join(loop.program, '..');
  return Object.fromEntries(readdirSync(dir).map((name) => [name, sha256(join(dir, name))]));
}

/** Puts one case (a folder of script/release's output) in place on the host. */
function serve(release: string): void {
  rmSync(loop.served, { recursive: true, force: true });
  mkdirSync(loop.served);
  for (const name of readdirSync(join(loop.releases, release))) copyFileSync(join(loop.releases, release, name), join(loop.served, name));
}

function traceLines(): string[] {
  return existsSync(trace) ? readFileSync(trace, 'utf8').split('\n').filter((line) => line !== '') : [];
}

async function press(session: Session, name: string): Promise<void> {
  const button = await waitFor(`an enabled button "${name}"`, async () => {
    const [found] = await session.buttons(name);
    return found !== undefined && (await session.enabled(found)) ? found : undefined;
  });
  await session.click(button);
}

async function textOf(session: Session, css: string, expected: string | RegExp): Promise<string> {
  return waitFor(
    `${css} to show ${String(expected)}`,
    async () => {
      const [element] = await session.all(css);
      if (element === undefined) return undefined;
      const text = await session.text(element);
      const matches = typeof expected === 'string' ? text.includes(expected) : expected.test(text);
      if (!matches) throw new Error(`${css} shows "${text}"`);
      return text;
    },
    60_000,
  );
}

/** Checks for updates by hand and installs what it finds, as a user would. */
async function checkAndInstall(session: Session): Promise<void> {
  await press(session, 'Check for updates');
  await textOf(session, '.update-caption', 'v2.1.6 available');
  await press(session, 'Install');
}

test.describe('the update loop', () => {
  test.skip(loop.program === '', 'run by tests/package/update_loop.sh, which makes the packages');
  test.describe.configure({ mode: 'serial', timeout: 180_000 });
  test.use({
    programFile: loop.program,
    sim: {
      PELLIX_TEST_UPDATE_HOST: loop.host,
      PELLIX_TEST_UPDATE_CA: loop.ca,
      PELLIX_TEST_SYSTEM_TOOLS: loop.systemTools,
      PELLIX_SHELL_TRACE: trace,
    },
  });

  const before = loop.program === '' ? {} : programFolder();

  test.beforeEach(() => {
    // the host offers nothing until the flow puts its case in place
    rmSync(loop.served, { recursive: true, force: true });
    mkdirSync(loop.served);
    rmSync(trace, { force: true });
    for (const name of ['package.deb', 'args']) rmSync(join(loop.installed, name), { force: true });
  });

  test.afterEach(() => {
    expect(programFolder(), '2.1.5 as it was unpacked').toEqual(before);
  });

  test('2.1.5 installs the signed 2.1.6 and asks to be relaunched', async ({ desktop }) => {
    const { session } = desktop;
    await textOf(session, 'header .version', 'v2.1.5');
    serve('2.1.6');
    await checkAndInstall(session);

    // the download's progress in the activity output, read until the relaunch takes the window
    // (and the driver's session) away
    let output = '';
    for (const deadline = Date.now() + 60_000; Date.now() < deadline && !traceLines().includes('relaunch'); ) {
      try {
        const [log] = await session.all('pre[role=log]');
        if (log !== undefined) output = await session.text(log);
      } catch {
        break; // the session went with the program's image
      }
    }
    expect(output).toContain('$ update to v2.1.6');
    expect(output).toMatch(/Downloading \d+(\.\d)? (KB|MB)…/);
    expect(output).toMatch(/ \d+% · \d+(\.\d)? (KB|MB) of /);

    // the privileged step was handed exactly the package that was signed and verified
    const signed = join(loop.releases, '2.1.6', loop.deb);
    expect(sha256(join(loop.installed, 'package.deb'))).toBe(sha256(signed));
    expect(readFileSync(join(loop.installed, 'args'), 'utf8')).toMatch(/^install\n-y\n\/var\/tmp\/pellix-update\.[^/]+\/update\.deb\n$/);

    // the relaunch: the program ends its loop and starts the file it was started from again
    expect(await waitUntil(() => traceLines().includes('relaunch'), 30_000), `trace: ${traceLines().join(', ')}`).toBe(true);
    expect(traceLines()).toContain('answered updater:download_and_install');
    // the file started again writes to the same trace: the process image after the relaunch
    const restarted = () => traceLines().slice(traceLines().indexOf('relaunch') + 1);
    expect(await waitUntil(() => restarted().length > 0, 30_000), `trace: ${traceLines().join(', ')}`).toBe(true);
    for (const pid of processesOf(desktop.home)) {
      if (readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0] === loop.program) process.kill(pid, 'SIGTERM');
    }
  });

  for (const [release, why, refusal] of [
    ['tampered', 'a package changed after it was signed', /signature does not verify against the update key/],
    ['other-key', 'a package signed with another key', /signed with key [0-9A-F]{1,16}, not the update key [0-9A-F]{1,16}/],
  ] as const) {
    test(`2.1.5 refuses ${why}`, async ({ desktop }) => {
      const { session } = desktop;
      serve(release);
      await checkAndInstall(session);
      const notice = await textOf(session, 'p.notice.error', 'Update failed:');
      expect(notice).toMatch(refusal);
      expect(existsSync(join(loop.installed, 'package.deb')), 'nothing reached the installer').toBe(false);
      expect(traceLines()).not.toContain('relaunch');
      await textOf(session, '.update-caption', 'v2.1.6 available');
    });
  }
});
