#!/usr/bin/env node
// How the page copes with a talkative tool, in both engines users meet, side by side in one run:
// the real window (build/bin/pellix-desktop: WebKitGTK with JavaScriptCore's JIT off, as shipped,
// driven through WebKitWebDriver on its own virtual display) and Debian's Chromium through
// pellix-web. In each, one registration with the stand-in told to print LINES numbered lines and
// then fail with a last line (PELLIX_SIM_CHATTY_LINES, PELLIX_SIM_FAIL), and these figures:
//   - lines per second drawn in the page's output (from the first numbered line drawn to the
//     last);
//   - the longest stall of the page's main thread while the lines come in: the longest gap
//     between two ticks of a 4 ms timer, which is as long as a click waits to be answered
//     (WebKit has no long-task observer; Chromium's longest long task is shown beside it);
//   - the longest gap between two drawn frames;
//   - the time from the tool's last line (the moment the tool process ended) to that line being
//     drawn and on screen: in the output block, inside its visible part and inside the window.
// Targets: at least 50,000 lines/s, no stall over 50 ms (so a click is answered within 100 ms
// throughout), the last line on screen within 200 ms of the tool's end.
//
// pellix-web hands run events to the page by a long poll; the window hands them to the page in
// scripts of bounded size, one after the other has run.
//
//   node bench/page_output.mjs [LINES]   (default 100000; build first with script/build)
//   ENGINES=window or ENGINES=chromium runs one of them only

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'ui/package.json'))('playwright-core');
const BIN = resolve(process.env.PELLIX_BIN ?? join(root, 'build/bin'));
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const LINES = Number(process.argv.slice(2).find((arg) => !arg.startsWith('--')) ?? 100_000);
const LAST_LINE = 'error: the last line of a talkative registration';
const WAIT_MS = 120_000;

if (!existsSync(join(BIN, 'pellix-web'))) {
  console.error(`${join(BIN, 'pellix-web')} is missing: run script/build first`);
  process.exit(1);
}

const now = () => performance.timeOrigin + performance.now();

// Watches the output block after every drawn frame: which numbered line it ends with, whether
// its last line is the final one and inside the visible part; and every long task.
function sampler(lastLine) {
  if (window.__outputBench) return;
  const seen = { samples: [], longTasks: [], stalls: [] };
  window.__outputBench = seen;
  if (!(PerformanceObserver.supportedEntryTypes ?? []).includes('longtask')) seen.longTasks = null; // WebKit has none
  else {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        seen.longTasks.push({ at: performance.timeOrigin + entry.startTime, ms: entry.duration });
      }
    }).observe({ type: 'longtask', buffered: true });
  }
  // a 4 ms timer: a gap between two ticks is a time the page could not answer a click
  let lastTick = performance.now();
  const tick = () => {
    const at = performance.now();
    if (at - lastTick > 20) seen.stalls.push({ at: performance.timeOrigin + at, ms: at - lastTick });
    lastTick = at;
    setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    // after the frame's callbacks and rendering: what this frame put on screen. The tool's
    // error stream may overtake the end of its output stream, so the last line is looked for
    // among the last few.
    const pre = document.querySelector('#out pre.log');
    const lines = [];
    if (pre) {
      // the last five line elements, newest first, however the block nests them
      const walker = document.createTreeWalker(pre, NodeFilter.SHOW_ELEMENT, {
        acceptNode: (node) => (node.tagName === 'SPAN' ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP),
      });
      let node = pre;
      while (node.lastElementChild) node = node.lastElementChild;
      walker.currentNode = node;
      if (node.tagName === 'SPAN') lines.push(node);
      while (lines.length < 5 && walker.previousNode()) lines.push(walker.currentNode);
    }
    let step = null;
    let final = null;
    for (const line of lines) {
      const text = line.textContent.trimEnd();
      if (text === lastLine) final = line;
      const numbered = /^step (\d+) of /.exec(text);
      if (numbered && step === null) step = Number(numbered[1]);
    }
    let visible = false;
    if (pre && final) {
      const box = pre.getBoundingClientRect();
      const line = final.getBoundingClientRect();
      // inside the block's visible part, and the block's part inside the window
      visible =
        line.height > 0 &&
        line.top >= Math.max(box.top, 0) - 1 &&
        line.bottom <= Math.min(box.bottom, window.innerHeight) + 1;
    }
    seen.samples.push({ at: performance.timeOrigin + performance.now(), step, final: final !== null, visible });
  };
  const frame = () => {
    channel.port2.postMessage(null);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// The tool's `agent enroll` process among the program's descendants, and when it ended.
function descendants(pid) {
  const found = [];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return found;
  }
  for (const task of tasks) {
    let children = '';
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
    } catch {
      continue;
    }
    for (const child of children.split(' ').filter(Boolean)) found.push(Number(child), ...descendants(Number(child)));
  }
  return found;
}

function isEnrollRun(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, 3).join(' ') === 'agent enroll';
  } catch {
    return false;
  }
}

function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return true;
  }
}

/** Resolves with the time the program's `agent enroll` run ended, polling every millisecond. */
function watchToolEnd(programPid) {
  return new Promise((done, fail) => {
    const deadline = now() + WAIT_MS;
    let tool = null;
    const tick = () => {
      if (tool === null) tool = descendants(programPid).find(isEnrollRun) ?? null;
      if (tool !== null && ended(tool)) return done(now());
      if (now() > deadline) return fail(new Error(tool === null ? 'the tool run was never seen' : 'the tool run did not end'));
      setTimeout(tick, 1);
    };
    tick();
  });
}

function runTool(env, args) {
  const result = spawnSync(join(BIN, 'pellix'), args, { env, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`pellix ${args.join(' ')} exited ${result.status}: ${result.stderr}`);
}

function processesOf(home) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) pids.push(Number(name));
    } catch {
      // gone, or not ours
    }
  }
  return pids;
}

const home = mkdtempSync(join(tmpdir(), 'pellix-bench-'));
const env = {
  HOME: home,
  PATH: `${home}/.local/bin:/usr/local/bin:/usr/bin:/bin`,
  LANG: 'C.UTF-8',
  PELLIX_SIM_AGENTS: 'claude-code,codex',
  PELLIX_SIM_LOGIN_WAIT_MS: '0',
  PELLIX_SIM_CHATTY_LINES: String(LINES),
  // a pause before the lines, so the watch on the program's children sees the run start
  PELLIX_SIM_DELAY: 'agent enroll=300',
  PELLIX_SIM_FAIL: 'agent enroll',
  // on the stream of the numbered lines, so it is the last line the page gets
  PELLIX_SIM_FAIL_STDOUT: LAST_LINE,
};

// ---------------------------------------------------------------------------------------------
// The two engines, each behind the same four steps

/** Clicks the enabled button whose text is `name`; true when there was one. */
function clickButton(name) {
  for (const button of document.querySelectorAll('button')) {
    if (button.textContent.trim() === name && !button.disabled) {
      button.click();
      return true;
    }
  }
  return false;
}

function lastLineDrawn(lastLine) {
  return Array.from(document.querySelectorAll('#out pre.log span'))
    .slice(-5)
    .some((line) => line.textContent.trimEnd() === lastLine);
}

async function until(what, probe, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await probe().catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`waited ${ms} ms for ${what}`);
}

/** Debian's Chromium, through pellix-web: the page in a tall browser window. */
async function chromiumEngine(started) {
  const program = spawn(join(BIN, 'pellix-web'), [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  started.push(program);
  const url = await new Promise((done, fail) => {
    program.once('exit', (code) => fail(new Error(`pellix-web ended with ${code} before printing its address`)));
    createInterface({ input: program.stdout }).once('line', done);
  });
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  started.push({ close: () => browser.close() });
  // a window tall enough to show the whole page, the output block included, from start to end
  const page = await (await browser.newContext({ viewport: { width: 600, height: 2400 } })).newPage();
  await page.goto(url);
  return {
    name: 'Chromium via pellix-web',
    programPid: program.pid,
    run: (fn, arg) => page.evaluate(fn, arg),
  };
}

/** The real window: pellix-desktop under WebKitWebDriver on a virtual display of its own. */
async function windowEngine(started) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x2600x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  started.push(xvfb);
  const display = await new Promise((done) => createInterface({ input: xvfb.stdio[3] }).once('line', (n) => done(`:${n.trim()}`)));
  const windowEnv = { ...env, DISPLAY: display, XDG_RUNTIME_DIR: home };
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env: windowEnv, stdio: ['ignore', 'pipe', 'ignore'] });
  started.push(bus);
  windowEnv.DBUS_SESSION_BUS_ADDRESS = (await new Promise((done) => createInterface({ input: bus.stdout }).once('line', done))).trim();
  const port = 40000 + Math.floor(Math.random() * 20000);
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: windowEnv, stdio: ['ignore', 'ignore', 'inherit'] });
  started.push(driver);
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const answer = await fetch(`${base}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
    const reply = await answer.json();
    if (!answer.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`);
    return reply.value;
  };
  await until('WebKitWebDriver', async () => (await fetch(`${base}/status`)).ok, 20_000);
  const { sessionId } = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: join(BIN, 'pellix-desktop'), args: ['--automation'] } } },
  });
  started.push({ close: () => call('DELETE', `/session/${sessionId}`) });
  await call('POST', `/session/${sessionId}/window/rect`, { width: 600, height: 2400 });
  let programPid = null;
  await until('the window', async () => {
    programPid = processesOf(home).find((pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('pellix-desktop')) ?? null;
    return programPid !== null;
  });
  return {
    name: 'real window (WebKitGTK, JIT off)',
    programPid,
    run: (fn, arg) => call('POST', `/session/${sessionId}/execute/sync`, { script: `return (${fn.toString()})(arguments[0]);`, args: [arg ?? null] }),
  };
}

/** One registration in the engine's page; answers its figures. */
async function measure(engine) {
  await until('step 2', () => engine.run(clickButton, 'Continue'));
  await engine.run(sampler, LAST_LINE);
  // enabled once the scan found the two agents
  const register = 'Yes, register Claude Code and Codex with Pellix';
  await until('the scan', () =>
    engine.run((name) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === name && !b.disabled), register),
  );
  const toolEnded = watchToolEnd(engine.programPid);
  const clicked = now();
  await engine.run(clickButton, register);
  const toolEnd = await toolEnded;
  await until('the last line', () => engine.run(lastLineDrawn, LAST_LINE));
  await new Promise((r) => setTimeout(r, 1000)); // a second of frames after the last line
  const seen = await engine.run(() => window.__outputBench);

  const samples = seen.samples.filter((sample) => sample.at >= clicked);
  const first = samples.find((sample) => sample.step !== null);
  const lastStep = samples.find((sample) => sample.step === LINES || sample.final);
  const drawn = samples.find((sample) => sample.final);
  const onScreen = samples.find((sample) => sample.final && sample.visible);
  const end = drawn?.at ?? now();
  let longestGap = 0;
  for (let i = 1; i < samples.length; i++) {
    if (samples[i].at > end) break;
    if (first && samples[i - 1].at >= first.at) longestGap = Math.max(longestGap, samples[i].at - samples[i - 1].at);
  }
  // a stall is recorded when it ends: one ending after the click began after it, or nearly
  const during = (entry) => entry.at >= clicked && entry.at <= end + 100;
  const longest = (entries) => entries.filter(during).reduce((most, entry) => Math.max(most, entry.ms), 0);
  return {
    rate: first && lastStep && lastStep.at > first.at ? ((LINES - first.step) / (lastStep.at - first.at)) * 1000 : null,
    stall: longest(seen.stalls),
    longTask: seen.longTasks === null ? null : longest(seen.longTasks),
    frameGap: longestGap,
    frames: samples.filter((s) => first && s.at >= first.at && s.at <= end).length,
    toolRun: toolEnd - clicked,
    drawn: drawn ? drawn.at - toolEnd : null,
    onScreen: onScreen ? onScreen.at - toolEnd : null,
  };
}

function report(results) {
  const ms = (value) => (value === null ? '-' : `${value.toFixed(0)} ms`);
  const rows = [
    ['lines per second drawn (>= 50,000)', (r) => (r.rate === null ? 'all in one frame' : Math.round(r.rate).toLocaleString('en'))],
    ['longest main-thread stall (<= 50 ms)', (r) => ms(r.stall)],
    ['longest long task', (r) => (r.longTask === null ? 'not measurable' : ms(r.longTask))],
    ['longest gap between frames', (r) => ms(r.frameGap)],
    ['frames drawn while lines came in', (r) => String(r.frames)],
    ['tool run, click to its end', (r) => ms(r.toolRun)],
    ['last line drawn, after the run', (r) => ms(r.drawn)],
    ['last line on screen, after the run (<= 200 ms)', (r) => (r.onScreen === null ? 'never' : ms(r.onScreen))],
  ];
  const names = results.map(([name]) => name);
  const width = Math.max(...rows.map(([label]) => label.length)) + 2;
  const column = Math.max(...names.map((name) => name.length)) + 2;
  console.log(`page output: ${LINES.toLocaleString('en')} lines`);
  console.log(' '.repeat(width) + names.map((name) => name.padEnd(column)).join(''));
  for (const [label, value] of rows) {
    console.log(label.padEnd(width) + results.map(([, result]) => (result instanceof Error ? 'failed' : value(result)).padEnd(column)).join(''));
  }
  for (const [name, result] of results) if (result instanceof Error) console.log(`${name}: ${result.message}`);
}

const engines = { window: windowEngine, chromium: chromiumEngine };
const chosen = (process.env.ENGINES ?? 'window,chromium').split(',');
const results = [];
try {
  runTool(env, ['login', '--browser']);
  for (const key of chosen) {
    const started = [];
    let name = key;
    try {
      const engine = await engines[key](started);
      name = engine.name;
      results.push([name, await measure(engine)]);
    } catch (error) {
      results.push([name, error]);
    } finally {
      for (const item of started.reverse()) {
        if (typeof item.close === 'function') await Promise.resolve(item.close()).catch(() => undefined);
        else if (item.exitCode === null) {
          const gone = new Promise((done) => item.once('exit', done));
          item.kill('SIGTERM');
          await gone;
        }
      }
      // the next engine starts from a machine without an enrolment
      spawnSync(join(BIN, 'pellix'), ['agent', 'unenroll', '--all', '--purge'], { env });
      runTool(env, ['login', '--browser']);
    }
  }
  report(results);
} finally {
  spawnSync(join(BIN, 'pellix'), ['agent', 'unenroll', '--all', '--purge'], { env });
  rmSync(home, { recursive: true, force: true });
  const deadline = Date.now() + 5000;
  while (processesOf(home).length > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  for (const pid of processesOf(home)) process.kill(pid, 'SIGKILL');
}
