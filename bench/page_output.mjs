#!/usr/bin/env node
// How the page copes with a talkative tool. One registration through pellix-web in Debian's
// Chromium, with the stand-in told to print LINES numbered lines and then fail with a last line
// (PELLIX_SIM_CHATTY_LINES, PELLIX_SIM_FAIL), and these figures:
//   - lines per second reaching the page's output (from the first numbered line drawn to the last);
//   - the longest main-thread task while the lines come in (PerformanceObserver "longtask"), and
//     the longest gap between two drawn frames;
//   - the time from the tool's last line (the moment the tool process ended) to that line being
//     in the page (the long poll answer holding it), drawn, and on screen: in the output block,
//     inside its visible part and inside the window; and the page's own share, from in the page
//     to on screen.
// Targets: at least 50,000 lines/s, no task over 50 ms, the last line on screen within 100 ms.
//
// pellix-web hands run events to the page by a long poll, at most 1,000 an answer, never
// compressed; the window hands them to the page directly.
//
//   node bench/page_output.mjs [LINES]   (default 100000; build first with script/build)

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
  const seen = { samples: [], longTasks: [] };
  window.__outputBench = seen;
  performance.setResourceTimingBufferSize(100_000);
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      seen.longTasks.push({ at: performance.timeOrigin + entry.startTime, ms: entry.duration });
    }
  }).observe({ type: 'longtask', buffered: true });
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

/** One registration in a fresh browser page; prints its figures. */
async function measure(browser, url, programPid) {
  const context = await browser.newContext({
    // a window tall enough to show the whole page, the output block included, from start to end
    viewport: { width: 600, height: 2400 },
  });
  const page = await context.newPage();
  await page.addInitScript(sampler, LAST_LINE);
  await page.goto(url);
  await page.getByRole('button', { name: 'Continue', exact: true }).click();
  // enabled once the scan found the two agents
  const register = page.getByRole('button', { name: 'Yes, register Claude Code and Codex with Pellix' });
  await register.waitFor({ timeout: WAIT_MS });
  const toolEnded = watchToolEnd(programPid);
  const clicked = now();
  await register.click();
  const toolEnd = await toolEnded;
  await page.waitForFunction(
    (lastLine) => Array.from(document.querySelectorAll('#out pre.log span')).slice(-5).some((line) => line.textContent.trimEnd() === lastLine),
    LAST_LINE,
    { timeout: WAIT_MS, polling: 100 },
  );
  await page.waitForTimeout(1000); // a second of frames after the last line
  const seen = await page.evaluate(() => window.__outputBench);
  // when each answer of the event long poll was in the page, and whether it carried anything
  const answers = await page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .filter((entry) => entry.name.endsWith('/api/events'))
      .map((entry) => ({ at: performance.timeOrigin + entry.responseEnd, bytes: entry.decodedBodySize })),
  );
  await context.close();

  const samples = seen.samples.filter((sample) => sample.at >= clicked);
  const first = samples.find((sample) => sample.step !== null);
  const lastStep = samples.find((sample) => sample.step === LINES || sample.final);
  const drawn = samples.find((sample) => sample.final);
  const onScreen = samples.find((sample) => sample.final && sample.visible);
  const end = drawn?.at ?? now();
  const arrived = answers.filter((answer) => answer.bytes > 200 && answer.at <= end).at(-1);
  let longestGap = 0;
  for (let i = 1; i < samples.length; i++) {
    if (samples[i].at > end) break;
    if (first && samples[i - 1].at >= first.at) longestGap = Math.max(longestGap, samples[i].at - samples[i - 1].at);
  }
  const tasks = seen.longTasks.filter((task) => task.at >= clicked && task.at <= end + 100);
  const longestTask = tasks.reduce((most, task) => Math.max(most, task.ms), 0);
  const ms = (value) => `${value.toFixed(0)} ms`;

  if (first && lastStep && lastStep.at > first.at) {
    const rate = ((LINES - first.step) / (lastStep.at - first.at)) * 1000;
    console.log(`    lines per second reaching the output  ${Math.round(rate).toLocaleString('en')}  (target >= 50,000)`);
  } else {
    console.log('    lines per second reaching the output  - (every line arrived within one frame)');
  }
  console.log(`    longest main-thread task              ${ms(longestTask)}  (${tasks.length} tasks over 50 ms; target none)`);
  console.log(`    longest gap between drawn frames      ${ms(longestGap)}`);
  console.log(`    frames drawn while lines came in      ${samples.filter((s) => first && s.at >= first.at && s.at <= end).length}`);
  console.log(`    tool run, click to its end            ${ms(toolEnd - clicked)}`);
  console.log(`    last line in the page, after the run  ${arrived ? ms(arrived.at - toolEnd) : '-'}`);
  console.log(`    last line drawn, after the run ended  ${drawn ? ms(drawn.at - toolEnd) : 'never'}`);
  console.log(
    `    last line on screen, after the run    ${onScreen ? ms(onScreen.at - toolEnd) : 'never (drawn below the visible part of the block)'}  (target <= 100 ms)`,
  );
  if (onScreen && arrived) console.log(`    last line on screen, after it was in the page  ${ms(onScreen.at - arrived.at)}`);
}

let program = null;
let browser = null;
try {
  runTool(env, ['login', '--browser']);
  program = spawn(join(BIN, 'pellix-web'), [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((done, fail) => {
    program.once('exit', (code) => fail(new Error(`pellix-web ended with ${code} before printing its address`)));
    createInterface({ input: program.stdout }).once('line', done);
  });
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  console.log(`page output: ${LINES.toLocaleString('en')} lines through pellix-web into Chromium`);
  await measure(browser, url, program.pid);
} finally {
  await browser?.close();
  if (program && program.exitCode === null) {
    const gone = new Promise((done) => program.once('exit', done));
    program.kill('SIGTERM');
    await gone;
  }
  spawnSync(join(BIN, 'pellix'), ['agent', 'unenroll', '--all', '--purge'], { env });
  rmSync(home, { recursive: true, force: true });
  const deadline = Date.now() + 5000;
  while (processesOf(home).length > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  for (const pid of processesOf(home)) process.kill(pid, 'SIGKILL');
}
