// A fresh machine for one flow: a temporary home, the stand-in tools, and the real program
// (build/bin/pellix-web) serving the page against them. Each flow gets its own; teardown stops
// the program, takes the machine's collector and service down and checks nothing is left running.

import { test as base, expect, type Page } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import axe from 'axe-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const BIN = resolve(process.env.PELLIX_BIN ?? join(here, '../../build/bin'));

export interface ToolOutcome {
  code: number | null;
  stdout: string;
  stderr: string;
}

export interface World {
  home: string;
  kestoHome: string;
  env: NodeJS.ProcessEnv;
  url: string;
  /** Runs the stand-in `pellix` in this machine, as a user at a terminal would. */
  tool(args: string[], extraEnv?: NodeJS.ProcessEnv): Promise<ToolOutcome>;
  /** The shell operations the page asked for (open URL, open path, reveal, restart, updater). */
  recorded(): Promise<Array<{ operation: string; argument?: unknown }>>;
  /** Every file and folder under the home, relative to it, sorted. */
  files(): string[];
  /** The same, taken before the program started. */
  filesBeforeStart: string[];
}

export interface WorldOptions {
  /** PELLIX_SIM_* knobs and other variables for the tools and the program. */
  sim: Record<string, string>;
  /** Tool command lines run before the program starts (e.g. signing in and enrolling). */
  before: { runs: string[][] };
  /** Files of the user's own, there before Pellix: path under the home and content. */
  ownFiles: Record<string, string>;
}

function listFiles(root: string): string[] {
  const found: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      found.push(relative(root, path));
      if (entry.isDirectory()) walk(path);
    }
  };
  if (existsSync(root)) walk(root);
  return found.sort();
}

function runTool(env: NodeJS.ProcessEnv, args: string[]): Promise<ToolOutcome> {
  return new Promise((done) => {
    const child = spawn(join(BIN, 'pellix'), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('close', (code) => done({ code, stdout, stderr }));
  });
}

/** Processes of this user whose environment names the given home. */
function processesOf(home: string): number[] {
  const pids: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const environ = readFileSync(`/proc/${name}/environ`, 'latin1');
      if (environ.split('\0').includes(`HOME=${home}`)) pids.push(Number(name));
    } catch {
      // gone, or not ours
    }
  }
  return pids;
}

async function startProgram(env: NodeJS.ProcessEnv): Promise<{ child: ChildProcess; url: string }> {
  const child = spawn(join(BIN, 'pellix-web'), [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout! });
  const url = await new Promise<string>((resolveUrl, reject) => {
    child.once('exit', (code) => reject(new Error(`pellix-web ended with ${code} before printing its address`)));
    lines.once('line', resolveUrl);
  });
  return { child, url };
}

async function stopProgram(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null) return child.exitCode;
  const ended = new Promise<number | null>((done) => child.once('exit', (code) => done(code)));
  child.kill('SIGTERM');
  return ended;
}

export const test = base.extend<WorldOptions & { world: World }>({
  sim: [{}, { option: true }],
  before: [{ runs: [] }, { option: true }],
  ownFiles: [{}, { option: true }],
  world: async ({ sim, before, ownFiles }, use, testInfo) => {
    const home = mkdtempSync(join(tmpdir(), 'pellix-e2e-'));
    for (const [path, content] of Object.entries(ownFiles)) {
      mkdirSync(dirname(join(home, path)), { recursive: true });
      writeFileSync(join(home, path), content);
    }
    const filesBeforeStart = listFiles(home);
    const env: NodeJS.ProcessEnv = {
      HOME: home,
      PATH: `${home}/.local/bin:/usr/local/bin:/usr/bin:/bin`,
      LANG: 'C.UTF-8',
      PELLIX_SIM_LOGIN_WAIT_MS: '1500',
      PELLIX_SIM_DELIVERY_MS: '500',
      PELLIX_SIM_VERIFY_WAIT_MS: '10000',
      ...sim,
    };
    for (const args of before.runs) {
      const outcome = await runTool(env, args);
      if (outcome.code !== 0) throw new Error(`pellix ${args.join(' ')} exited ${outcome.code}: ${outcome.stderr}`);
    }
    const { child, url } = await startProgram(env);
    const origin = new URL(url).origin;
    const token = new URL(url).searchParams.get('token') ?? '';
    const world: World = {
      home,
      kestoHome: join(home, '.config/pellix/kesto'),
      env,
      url,
      tool: (args, extraEnv = {}) => runTool({ ...env, ...extraEnv }, args),
      recorded: async () => {
        const answer = await fetch(`${origin}/api/recorded`, { headers: { 'X-Pellix-Token': token, Origin: origin } });
        return (await answer.json()) as Array<{ operation: string; argument?: unknown }>;
      },
      files: () => listFiles(home),
      filesBeforeStart,
    };
    try {
      await use(world);
    } finally {
      const code = await stopProgram(child);
      // whatever the flow left enrolled goes, so its collector leaves; then the service's folder
      await runTool(env, ['agent', 'unenroll', '--all', '--purge']);
      rmSync(home, { recursive: true, force: true });
      let left = processesOf(home);
      for (let i = 0; i < 50 && left.length > 0; i++) {
        await new Promise((r) => setTimeout(r, 100));
        left = processesOf(home);
      }
      for (const pid of left) process.kill(pid, 'SIGKILL');
      expect(code, 'pellix-web ends with 0 on SIGTERM').toBe(0);
      expect(left, 'processes left behind').toEqual([]);
      void testInfo;
    }
  },
});

export { expect };

/** Runs axe-core over the page as it stands; every violation is a failure. */
export async function expectAccessible(page: Page, screen: string): Promise<void> {
  // evaluated through the debugging protocol, so the page's content security policy stays as it is
  await page.evaluate(axe.source);
  const violations = await page.evaluate(async () => {
    const w = window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: Array<{ id: string; help: string; nodes: Array<{ target: string[] }> }> }> } };
    const result = await w.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  expect(violations, `axe-core on ${screen}`).toEqual([]);
}

/** Saves a full-page screenshot as an artifact of the flow. */
export async function keepScreenshot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: test.info().outputPath(`${name}.png`), fullPage: true });
}
