// A stand-in for the program behind the bridge: scripted command answers, event channels the
// test writes to, and a record of every call.

import type { PellixTransport } from '../src/bridge';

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
  private readonly answers = new Map<string, Answer>();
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
}
