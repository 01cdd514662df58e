// The real window (WebKitGTK, the engine users get), driven through WebKitWebDriver: the setup
// wizard (sign-in, organization and workspace from the stand-in service, the scan and the
// registration of two agents, up to the confirmation with the key the tool wrote), the bridge's
// door kept to the top frame, and what the window does through its life.

import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { expect, expectWindowAccessible, test, toolRuns, webProcessesOf, type Desktop } from './desktop';
import { overflows } from '../dev/overflows.mjs';
import { ENROLLED, hostRecord, SIGNED_IN, signInConfig, TWO_AGENTS } from './helpers';
import { BIN, processesOf, waitUntil } from './home';
import { waitFor, type Session } from './webdriver';

/** The text of the first element matching `css`, once it contains `expected`. */
function textOf(session: Session, css: string, expected: string | RegExp): Promise<string> {
  return waitFor(`${css} to show ${String(expected)}`, async () => {
    const [element] = await session.all(css);
    if (element === undefined) return undefined;
    const text = await session.text(element);
    const matches = typeof expected === 'string' ? text.includes(expected) : expected.test(text);
    if (!matches) throw new Error(`${css} shows "${text}"`);
    return text;
  });
}

/** Clicks the button named `name` once it is there and enabled. */
async function press(session: Session, name: string): Promise<void> {
  const button = await waitFor(`an enabled button "${name}"`, async () => {
    const [found] = await session.buttons(name);
    return found !== undefined && (await session.enabled(found)) ? found : undefined;
  });
  await session.click(button);
}

test.describe('the real window', () => {
  test.use({ sim: { ...TWO_AGENTS, PELLIX_SIM_LOGIN_WAIT_MS: '800', PELLIX_SIM_LOGIN_LINGER_MS: '6000' } });

  test('signs in and registers two agents through the wizard', async ({ desktop }, testInfo) => {
    const { session } = desktop;
    expect(await session.url()).toBe('pellix://app/index.html');
    await textOf(session, 'li.step.active', 'Authenticate with Pellix');
    await expectWindowAccessible(session, 'wizard step 1');

    // the probe notices the sign-in while the tool still runs
    await press(session, 'Sign in');
    await textOf(session, 'main > p.notice[role=status]', 'Signed in.');
    expect(signInConfig(desktop).token).toBeTruthy();

    // step 2: the organizations come from the stand-in service
    await textOf(session, 'li.step.active', 'Select an organization and workspace');
    const organizations = await waitFor('three organizations', async () => {
      const options = await session.all('select#org option');
      return options.length === 3 ? Promise.all(options.map((option) => session.text(option))) : undefined;
    });
    expect(organizations).toEqual([expect.stringMatching(/ \(acme\)$/), expect.stringMatching(/ \(globex\)$/), expect.stringMatching(/ \(initech\)$/)]);
    await expectWindowAccessible(session, 'wizard step 2');
    await press(session, 'Continue');

    // step 3: both installed agents are found and ticked
    for (const id of ['#register-claude-code', '#register-codex']) {
      await waitFor(`${id} ticked`, async () => {
        const [box] = await session.all(id);
        return box !== undefined && (await session.selected(box)) ? true : undefined;
      });
    }
    await expectWindowAccessible(session, 'wizard step 3');
    await press(session, 'Yes, register Claude Code and Codex with Pellix');

    // step 4: the key the tool wrote
    await textOf(session, 'li.step.active', 'This machine now reports to Pellix as');
    const record = hostRecord(desktop);
    expect(record?.harnesses).toEqual(['claude-code', 'codex']);
    await textOf(session, 'li.step.active code', String(record?.agent_key));
    await expectWindowAccessible(session, 'wizard step 4');
    await desktop.screenshot(testInfo.outputPath('window-registered.png'));
  });

  test('answers the page in its top frame and no other frame', async ({ desktop }) => {
    const { session } = desktop;
    await textOf(session, 'li.step.active', 'Authenticate with Pellix');
    await session.setScriptTimeout(10_000);
    // A frame the page's policy lets exist (about:blank needs no load) tries the message handler
    // that WebKit gives every frame; the top frame's own door still works.
    const outcome = await session.executeAsync<{ frame: unknown; top: unknown }>(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const handler = frame.contentWindow.webkit?.messageHandlers?.pellix;
      const fromFrame = handler
        ? handler.postMessage(JSON.stringify({ kind: 'invoke', command: 'update_policy', args: {} }))
        : Promise.resolve('no handler');
      Promise.all([fromFrame, window.__PELLIX_TRANSPORT__.invoke('update_policy', {})])
        .then(([frameReply, top]) => { frame.remove(); done({ frame: frameReply, top }); },
              (error) => done({ frame: String(error), top: null }));
    `);
    expect(outcome.top).toHaveProperty('auto_update');
    // The program answers with JSON text, which only the top frame's bridge reads.
    const frame = typeof outcome.frame === 'string' && outcome.frame.startsWith('{') ? JSON.parse(outcome.frame) : outcome.frame;
    expect(['no handler', { ok: false, error: 'only the Pellix page may call the program' }]).toContainEqual(frame);
  });
});

/** Waits until the wizard's first step shows: the page has loaded and its bridge answers. */
function pageReady(session: Session): Promise<string> {
  return textOf(session, 'li.step.active', 'Authenticate with Pellix');
}

/** Runs `script` in the page; it ends by calling `done(value)`. */
function inPage<T>(session: Session, script: string): Promise<T> {
  return session.executeAsync<T>(`const done = arguments[arguments.length - 1];\n${script}`);
}

/** The window closes and the program ends, with nothing in flight. */
async function expectCloseEnds(desktop: Desktop): Promise<void> {
  await desktop.closeWindow();
  expect(await waitUntil(() => !desktop.running(), 20_000), 'the program ends after the close').toBe(true);
}

/** The member names of every object in `value`, depth first, in the order they arrive. */
function memberOrder(value: unknown, path = ''): string[] {
  if (typeof value !== 'object' || value === null) return [];
  if (Array.isArray(value)) return value.flatMap((item, i) => memberOrder(item, `${path}[${i}]`));
  return Object.entries(value).flatMap(([key, item]) => [`${path}.${key}`, ...memberOrder(item, `${path}.${key}`)]);
}

/**
 * The answer to `command` as the page holds it, written out by the page itself: WebDriver's own
 * transfer of a result does not keep the order of an object's members.
 */
async function pageAnswer(session: Session, command: string): Promise<unknown> {
  const text = await inPage<string>(session, `window.__PELLIX_TRANSPORT__.invoke(${JSON.stringify(command)}, {}).then((v) => done(JSON.stringify(v)), (e) => done(JSON.stringify('failed: ' + e)));`);
  return JSON.parse(text);
}

/** The answer pellix-invoke prints for `command` in this machine: the program's own JSON text. */
function invokeAnswer(desktop: Desktop, command: string): Promise<unknown> {
  return new Promise((done, reject) => {
    execFile(join(BIN, 'pellix-invoke'), [command], { env: desktop.env, timeout: 60_000 }, (error, stdout) =>
      error ? reject(error) : done(JSON.parse(stdout)),
    );
  });
}

test.describe('the real window through its life', () => {
  test('answers reach the page with their members in the order the program wrote them', async ({ desktop }) => {
    const { session } = desktop;
    await pageReady(session);
    const policyOrder = memberOrder(await invokeAnswer(desktop, 'update_policy'));
    expect(policyOrder).toHaveLength(3);
    for (let call = 0; call < 3; call++) {
      expect(memberOrder(await pageAnswer(session, 'update_policy')), `update_policy call ${call + 1}`).toEqual(policyOrder);
    }
    // Both read the same machine, so the report has the same members; only values may differ.
    const state = await pageAnswer(session, 'desktop_state');
    const expected = await invokeAnswer(desktop, 'desktop_state');
    const topLevel = (value: unknown) => Object.keys(value as object);
    expect(topLevel(state)).toEqual(topLevel(expected));
    expect(topLevel(state).length).toBeGreaterThan(3);
  });

  test.describe('a reload', () => {
    test.use({ sim: { PELLIX_SIM_LOGIN_WAIT_MS: '5000' } });

    test('starts the page afresh: the busy flag and the old channels are gone, and a close ends the program', async ({ desktop }) => {
      const { session } = desktop;
      await pageReady(session);
      // The old page holds the exit back and starts a run on a channel far past any the page
      // itself opens, so the new page can be made to hand out the same token.
      const token = await inPage<string>(session, `
        const transport = window.__PELLIX_TRANSPORT__;
        let token = '';
        for (let i = 0; i < 50; i++) token = transport.openChannel(() => {});
        transport.invoke('set_busy', { busy: true })
          .then(() => transport.invoke('run_sidecar', { sidecar: 'pellix', args: ['login', '--browser'], onEvent: token }))
          .then(() => done(token), (e) => done('failed: ' + e));`);
      expect(token).toMatch(/^channel-\d+$/);
      await waitFor('the sign-in run', async () => (toolRuns(desktop.home, ['login', '--browser']).length > 0 ? true : undefined));

      await session.refresh();
      await pageReady(session);
      const opened = await session.execute<boolean>(`
        const transport = window.__PELLIX_TRANSPORT__;
        window.__heard = [];
        for (let token = ''; token !== ${JSON.stringify(token)}; ) {
          token = transport.openChannel((message) => window.__heard.push(message));
          if (Number(token.split('-')[1]) > 1000) return false;
        }
        return true;`);
      expect(opened).toBe(true);
      // The old page's run ends (its "terminated" went to a channel nobody holds any more).
      expect(await waitUntil(() => toolRuns(desktop.home, ['login', '--browser']).length === 0, 30_000)).toBe(true);
      expect(signInConfig(desktop).token, 'the run finished its work').toBeTruthy();
      const heard = await inPage<unknown[]>(session, `window.__PELLIX_TRANSPORT__.invoke('update_policy', {}).then(() => done(window.__heard));`);
      expect(heard).toEqual([]);

      await expectCloseEnds(desktop);
    });
  });

  test('loads the page again after its web process died, and a close still ends the program', async ({ desktop }) => {
    const { session } = desktop;
    await pageReady(session);
    await inPage(session, `window.__PELLIX_TRANSPORT__.invoke('set_busy', { busy: true }).then(done, done);`);
    const [web] = webProcessesOf(desktop.home);
    expect(web, 'the page\'s web process').toBeDefined();
    process.kill(web!, 'SIGKILL');
    // The driver's session ends with the page it drove; the program carries on with a new one.
    await waitFor('a new web process', async () => (webProcessesOf(desktop.home).some((pid) => pid !== web) ? true : undefined));
    await expectCloseEnds(desktop);
  });

  test.describe('a relaunch', () => {
    test.use({ programCopy: true });

    test('starts the file that replaced the program, and refuses while that file cannot start', async ({ desktop }) => {
      const { session, program } = desktop;
      await pageReady(session);
      const folder = dirname(program);
      const started = join(folder, 'started');
      // A package manager puts the new version in place: a new file renamed over the old one.
      const replace = (mode: number) => {
        const next = join(folder, 'pellix-desktop.new');
        writeFileSync(next, `#!/bin/sh\necho "$0 $#" > '${started}'\n`);
        chmodSync(next, mode);
        renameSync(next, program);
      };

      replace(0o644);
      const refused = await inPage<string>(session, `window.__PELLIX_TRANSPORT__.shell('restart').then(() => done('restarted'), (e) => done(String(e)));`);
      expect(refused).toBe(`cannot start ${program}: it is not executable`);
      expect(await inPage<unknown>(session, `window.__PELLIX_TRANSPORT__.invoke('set_busy', { busy: false }).then(done, (e) => done(String(e)));`)).toBeNull();
      expect(desktop.running(), 'the program goes on').toBe(true);

      replace(0o755);
      // The relaunch may well come before the driver hears back from this script.
      await session.execute(`window.__PELLIX_TRANSPORT__.shell('restart'); return true;`).catch(() => undefined);
      await waitFor('the new file to start', async () => (existsSync(started) ? true : undefined));
      expect(readFileSync(started, 'utf8')).toBe(`${program} 0\n`);
    });
  });

  test.describe('a relaunch while work runs', () => {
    const trace = join(tmpdir(), `pellix-relaunch-trace-${process.pid}`);
    test.use({ programCopy: true, sim: { PELLIX_SHELL_TRACE: trace } });
    test.afterEach(() => rmSync(trace, { force: true }));

    const traceLines = (): string[] => (existsSync(trace) ? readFileSync(trace, 'utf8').split('\n').filter((line) => line !== '') : []);
    /** The children of `parent` that have ended and were never waited for. */
    const zombiesOf = (parent: number): number[] =>
      readdirSync('/proc')
        .filter((name) => /^\d+$/.test(name))
        .filter((name) => {
          try {
            const stat = readFileSync(`/proc/${name}/stat`, 'latin1');
            const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            return state === 'Z' && Number(ppid) === parent;
          } catch {
            return false;
          }
        })
        .map(Number);

    test('waits for the work as an exit does, and leaves the new program no process of the old one', async ({ desktop }) => {
      const { session, program } = desktop;
      await pageReady(session);
      const programs = () => processesOf(desktop.home).filter((pid) => readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0] === program);
      const [first] = programs();
      // The page holds the exit back as a registration would.
      expect(await inPage<unknown>(session, `window.__PELLIX_TRANSPORT__.invoke('set_busy', { busy: true }).then(done, (e) => done(String(e)));`)).toBeNull();

      await session.execute(`window.__PELLIX_TRANSPORT__.shell('restart'); return true;`).catch(() => undefined);
      await waitFor('the window to hide', async () => (traceLines().includes('window-hidden') ? true : undefined));
      await new Promise((r) => setTimeout(r, 2000));
      expect(traceLines(), 'no restart while the work goes on').not.toContain('relaunch');
      expect(await inPage<unknown>(session, `window.__PELLIX_TRANSPORT__.invoke('set_busy', { busy: false }).then(done, (e) => done(String(e)));`).catch(() => null)).toBeNull();
      expect(await waitUntil(() => traceLines().includes('relaunch'), 30_000), `trace: ${traceLines().join(', ')}`).toBe(true);
      // The program started again shows its page; by then the old one's web processes have long
      // ended.
      const restarted = () => traceLines().slice(traceLines().indexOf('relaunch') + 1);
      expect(await waitUntil(() => restarted().includes('page-loaded'), 30_000), `trace: ${traceLines().join(', ')}`).toBe(true);
      await new Promise((r) => setTimeout(r, 1000));
      const now = programs();
      expect(now).toHaveLength(1);
      expect(zombiesOf(now[0]!), 'processes of the old program never waited for').toEqual([]);
      expect(now[0], 'a new process, not the old one made over').not.toBe(first);
      for (const pid of now) process.kill(pid, 'SIGTERM');
    });
  });

  test('reveals through the file manager without holding up the window', async ({ desktop }) => {
    const { session } = desktop;
    await pageReady(session);
    const fileManager = spawn(join(BIN, 'pellix_fake_file_manager'), [], { env: desktop.env, stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      const lines: string[] = [];
      createInterface({ input: fileManager.stdout! }).on('line', (line) => lines.push(line));
      await waitFor('the file manager', async () => (lines.includes('ready') ? true : undefined));

      const file = join(desktop.home, '.config/pellix/desktop.json');
      await session.execute(`
        window.__reveal = 'pending';
        window.__PELLIX_TRANSPORT__.shell('reveal', ${JSON.stringify(file)})
          .then(() => { window.__reveal = 'shown'; }, (e) => { window.__reveal = 'failed: ' + e; });
        return true;`);
      await waitFor('the file manager to be asked', async () => (lines.includes(`ShowItems file://${file}`) ? true : undefined));
      // The file manager has not answered yet; the window answers the page all the same.
      const meanwhile = await inPage<string>(session, `window.__PELLIX_TRANSPORT__.invoke('update_policy', {}).then(() => done(window.__reveal), (e) => done(String(e)));`);
      expect(meanwhile).toBe('pending');

      fileManager.stdin!.write('answer\n');
      const outcome = await waitFor('the reveal to end', async () => {
        const state = await session.execute<string>('return window.__reveal;');
        return state === 'pending' ? undefined : state;
      });
      expect(outcome).toBe('shown');
    } finally {
      fileManager.kill();
    }
  });
});

test.describe('the real window at twice the text scale', () => {
  test.use({ sim: { ...TWO_AGENTS, GDK_DPI_SCALE: '2' }, before: ENROLLED });

  test('fits the narrowest window, and Ctrl+minus, Ctrl+plus and Ctrl+0 zoom the page', async ({ desktop }, testInfo) => {
    const { session } = desktop;
    await textOf(session, '#agents .badge', 'Idle');
    await session.setWindowSize(480, 600);
    const width = () => session.execute<number>('return document.documentElement.clientWidth;');
    await waitFor('the narrowest window', async () => ((await session.execute<number>('return window.outerWidth;')) <= 500 ? true : undefined));
    const normal = await width();

    // nothing runs past the right edge, and the header leaves the page room
    const overflowing = await session.execute<string[]>(`return (${overflows.toString()})();`);
    await desktop.screenshot(testInfo.outputPath('text-scale-2.png'));
    expect(overflowing).toEqual([]);

    // smaller: more of the page fits the width; Ctrl+0 brings the normal size back; larger: less
    await desktop.typeKeys('Control_L+minus');
    await waitFor('a smaller page', async () => ((await width()) > normal ? true : undefined));
    await desktop.typeKeys('Control_L+0');
    await waitFor('the normal size', async () => ((await width()) === normal ? true : undefined));
    await desktop.typeKeys('Control_L+plus');
    await waitFor('a larger page', async () => ((await width()) < normal ? true : undefined));
  });
});

test.describe('the real window under a talkative tool', () => {
  test.use({
    sim: { ...TWO_AGENTS, PELLIX_SIM_CHATTY_LINES: '60000', PELLIX_SIM_FAIL: 'agent enroll', PELLIX_SIM_FAIL_STDOUT: 'the last line' },
    before: SIGNED_IN,
  });

  test('draws the lines over several frames, not all in one, and ends with the last', async ({ desktop }) => {
    const { session } = desktop;
    await press(session, 'Continue');
    // which numbered line the block ends with, frame after frame
    await session.execute(`
      window.__newest = [];
      const look = () => {
        const lines = document.querySelectorAll('#out pre.log span');
        const match = /^step (\\d+) of /.exec(lines[lines.length - 1]?.textContent ?? '');
        if (match && window.__newest.at(-1) !== match[1]) window.__newest.push(match[1]);
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);`);
    await press(session, 'Yes, register Claude Code and Codex with Pellix');
    await textOf(session, '#out pre.log', 'the last line');
    const newest = await session.execute<string[]>('return window.__newest;');
    expect(newest.length, `frames that showed a new newest line: ${newest.join(', ')}`).toBeGreaterThanOrEqual(3);
  });
});
