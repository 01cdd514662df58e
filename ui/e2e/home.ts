// A fresh machine for one flow: a temporary home with the user's own files, the stand-in tools on
// PATH and the sign-in or enrolment the flow starts from. Clearing it takes the machine's
// collector and service down, removes the home and checks no process of it is left.

import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
export const BIN = resolve(process.env.PELLIX_BIN ?? join(here, '../../build/bin'));

export interface ToolOutcome {
  code: number | null;
  stdout: string;
  stderr: string;
}

export interface HomeOptions {
  /** PELLIX_SIM_* knobs and other variables for the tools and the program. */
  sim: Record<string, string>;
  /** Tool command lines run before the program starts (e.g. signing in and enrolling). */
  before: { runs: string[][] };
  /** Files of the user's own, there before Pellix: path under the home and content. */
  ownFiles: Record<string, string>;
}

export interface Home {
  home: string;
  kestoHome: string;
  env: NodeJS.ProcessEnv;
  /** Runs the stand-in `pellix` in this machine, as a user at a terminal would. */
  tool(args: string[], extraEnv?: NodeJS.ProcessEnv): Promise<ToolOutcome>;
  /** Every file and folder under the home, relative to it, sorted. */
  files(): string[];
  /** The same, taken before the program started. */
  filesBeforeStart: string[];
}

// Programs the flows started and that still run; a worker that ends before a flow's teardown ran
// (a teardown past its time limit) still stops them.
const owned = new Set<ChildProcess>();
process.on('exit', () => {
  for (const child of owned) child.kill('SIGTERM');
});

/** Starts a program that is stopped at the latest when this worker ends. */
export function spawnOwned(command: string, args: string[], options: SpawnOptions): ChildProcess {
  const child = spawn(command, args, options);
  owned.add(child);
  child.once('exit', () => owned.delete(child));
  return child;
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
export function processesOf(home: string): number[] {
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

/** Waits until `ended()` holds, polling, for at most `ms`; answers whether it did. */
export async function waitUntil(ended: () => boolean, ms: number): Promise<boolean> {
  for (const deadline = Date.now() + ms; !ended(); ) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 100));
  }
  return true;
}

export async function prepareHome({ sim, before, ownFiles }: HomeOptions): Promise<Home> {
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
  return {
    home,
    kestoHome: join(home, '.config/pellix/kesto'),
    env,
    tool: (args, extraEnv = {}) => runTool({ ...env, ...extraEnv }, args),
    files: () => listFiles(home),
    filesBeforeStart,
  };
}

/**
 * Takes down whatever the flow left enrolled (so its collector leaves, then the service), removes
 * the home, and answers the processes of it that were still running; those are killed.
 */
export async function clearHome(machine: Home): Promise<number[]> {
  await runTool(machine.env, ['agent', 'unenroll', '--all', '--purge']);
  rmSync(machine.home, { recursive: true, force: true });
  let left: number[] = [];
  await waitUntil(() => (left = processesOf(machine.home)).length === 0, 5000);
  for (const pid of left) process.kill(pid, 'SIGKILL');
  return left;
}
