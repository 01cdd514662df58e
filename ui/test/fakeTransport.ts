// A stand-in for the program behind the bridge: scripted command answers, event channels the
// test writes to, and a record of every call.

import type { PellixTransport, UpdaterOperation } from '../src/bridge';

export type Answer = (args: Record<string, unknown>) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
export async function flush(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export interface ScriptedRun {
  lines?: Array<{ stream: 'stdout' | 'stderr'; text: string }>;
  code?: number | null;
  error?: string;
}

export class FakeTransport implements PellixTransport {
  readonly calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  readonly shellCalls: Array<{ operation: string; argument?: string }> = [];
  readonly closed: string[] = [];
  // The service answers with empty lists unless a test scripts it: a window that starts signed
  // in asks for the organizations and workspaces at once.
  private readonly answers = new Map<string, Answer>([
    ['api_post', (args) => (args.path === '/v1/user/organizations' ? { organizations: [] } : { workspaces: [] })],
  ]);
  private readonly channels = new Map<string, (message: unknown) => void>();
  private readonly shellFailures = new Map<string, string>();
  private channelCount = 0;
  private runCount = 100;

  /** Answers a command with a value, or with what a function returns (a promise included). */
  answer(command: string, answer: unknown): this {
    this.answers.set(command, typeof answer === 'function' ? (answer as Answer) : () => answer);
    return this;
  }

  /** Makes a command reject with the program's sentence. */
  fail(command: string, sentence: string): this {
    this.answers.set(command, () => Promise.reject(sentence));
    return this;
  }

  /**
   * Answers `run_sidecar` by playing a script chosen from the arguments, after the run id;
   * "open" leaves the run going for the test to drive.
   */
  scriptRuns(script: (args: string[]) => ScriptedRun | 'open'): this {
    return this.answer('run_sidecar', (call: Record<string, unknown>) => {
      const id = ++this.runCount;
      const token = call.onEvent as string;
      const run = script(call.args as string[]);
      if (run === 'open') return id;
      void Promise.resolve().then(() => {
        for (const line of run.lines ?? []) this.emit(token, line.stream, line.text);
        if (run.error !== undefined) this.emit(token, 'error', run.error);
        else this.emit(token, 'terminated', { code: run.code === undefined ? 0 : run.code });
      });
      return id;
    });
  }

  failShell(operation: string, sentence: string): this {
    this.shellFailures.set(operation, sentence);
    return this;
  }

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const answer = this.answers.get(command);
    if (!answer) return Promise.reject(`command ${command} not found`);
    return Promise.resolve().then(() => answer(args));
  }

  openChannel(onMessage: (message: unknown) => void): string {
    const token = `channel-${++this.channelCount}`;
    this.channels.set(token, onMessage);
    return token;
  }

  closeChannel(token: string): void {
    this.closed.push(token);
    this.channels.delete(token);
  }

  shell(operation: 'open_url' | 'open_path' | 'reveal' | 'restart', argument?: string): Promise<void> {
    this.shellCalls.push(argument === undefined ? { operation } : { operation, argument });
    const failure = this.shellFailures.get(operation);
    return failure === undefined ? Promise.resolve() : Promise.reject(failure);
  }

  /** Sends one run event on a channel, as the program would; a closed channel drops it. */
  emit(token: string, event: string, data: unknown): void {
    this.channels.get(token)?.({ event, data });
  }

  /** The channel token of the latest run. */
  get lastChannel(): string {
    return `channel-${this.channelCount}`;
  }

  callsOf(command: string): Array<Record<string, unknown>> {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  // -------------------------------------------------------------------------------------------
  // The updater: every check offers a fresh handle of the scripted update (or answers null);
  // downloads play the scripted events on their channel before answering.

  readonly updaterCalls: Array<{ operation: string; args: Record<string, unknown> }> = [];
  /** Handle ids released, in order. */
  readonly released: number[] = [];
  private updateOnOffer: FakeUpdate | null = null;
  private downloadEvents: Array<{ event: string; data: unknown }> = DEFAULT_DOWNLOAD;
  private readonly updaterAnswers = new Map<string, Answer>();
  private handleCount = 0;

  /** What the next checks find: an update (a new handle each time), or nothing. */
  offerUpdate(update: FakeUpdate | string | null): this {
    this.updateOnOffer = typeof update === 'string' ? { version: update } : update;
    return this;
  }

  /** The events a download sends before it answers. */
  scriptDownload(events: Array<{ event: string; data: unknown }>): this {
    this.downloadEvents = events;
    return this;
  }

  /** Answers one updater operation with a value, or with what a function returns (a promise included). */
  answerUpdater(operation: UpdaterOperation, answer: unknown): this {
    this.updaterAnswers.set(operation, typeof answer === 'function' ? (answer as Answer) : () => answer);
    return this;
  }

  /** Makes one updater operation reject with the updater's sentence. */
  failUpdater(operation: UpdaterOperation, sentence: string): this {
    return this.answerUpdater(operation, () => Promise.reject(sentence));
  }

  updater(operation: UpdaterOperation, args: Record<string, unknown>): Promise<unknown> {
    this.updaterCalls.push({ operation, args });
    if (operation === 'release') this.released.push(args.rid as number);
    const answer = this.updaterAnswers.get(operation);
    if (answer) return Promise.resolve().then(() => answer(args));
    return Promise.resolve().then(() => {
      switch (operation) {
        case 'check': {
          const update = this.updateOnOffer;
          if (update === null) return null;
          return {
            rid: ++this.handleCount,
            version: update.version,
            currentVersion: update.currentVersion ?? '2.1.5',
            date: update.date ?? null,
            body: update.body ?? null,
          };
        }
        case 'download':
        case 'download_and_install':
          for (const { event, data } of this.downloadEvents) this.emit(args.onEvent as string, event, data);
          return null;
        default:
          return null;
      }
    });
  }

  /** How many times the updater was asked for an update. */
  get checks(): number {
    return this.updaterCalls.filter((call) => call.operation === 'check').length;
  }
}

export interface FakeUpdate {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

const MIB = 1024 * 1024;

/** A 3 MiB download in three chunks. */
export const DEFAULT_DOWNLOAD: Array<{ event: string; data: unknown }> = [
  { event: 'Started', data: { contentLength: 3 * MIB } },
  { event: 'Progress', data: { chunkLength: MIB } },
  { event: 'Progress', data: { chunkLength: MIB } },
  { event: 'Progress', data: { chunkLength: MIB } },
  { event: 'Finished', data: null },
];
