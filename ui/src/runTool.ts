// Runs the program's own `pellix` tool and collects its output. A run settles exactly once,
// however its events, its time-out and a stop interleave.

import { errorMessage, type Bridge, type SidecarEvent } from './bridge';
import { keepTail } from './format';

export const DEFAULT_TIMEOUT_MS = 600_000;
export const STREAM_TAIL_CHARS = 1_000_000;

export type Stream = 'stdout' | 'stderr';
export type LineCallback = (line: string, stream: Stream) => void;

export interface ToolOutcome {
  code: number | null;
  stdout: string;
  stderr: string;
}

export interface RunToolOptions {
  onLine?: LineCallback;
  timeoutMs?: number;
}

/** The failure of a run ended by Stop. */
export class SidecarStopped extends Error {
  constructor() {
    super('Stopped before it finished.');
    this.name = 'SidecarStopped';
  }
}

export function isSidecarStopped(error: unknown): boolean {
  return error instanceof Error && error.name === 'SidecarStopped';
}

/**
 * The last `limit` characters of a stream that arrives line by line. A line costs its own length:
 * the text is put together and cut back only when it has grown to twice the limit, and once at
 * the end (cutting a growing text on every line copies all of it each time).
 */
export class StreamTail {
  private pieces: string[] = [];
  private length = 0;

  constructor(private readonly limit: number) {}

  add(piece: string): void {
    this.pieces.push(piece);
    this.length += piece.length;
    if (this.length > 2 * this.limit) {
      const text = this.text();
      this.pieces = [text];
      this.length = text.length;
    }
  }

  text(): string {
    return keepTail(this.pieces.join(''), this.limit);
  }
}

export class ToolRunner {
  private readonly stops = new Set<() => void>();

  constructor(private readonly bridge: Bridge) {}

  /** How many runs could be stopped right now. */
  get running(): number {
    return this.stops.size;
  }

  /** Empties the stop set and stops every run it held. */
  stopAll(): void {
    const stops = [...this.stops];
    this.stops.clear();
    for (const stop of stops) stop();
  }

  run(sidecar: string, args: readonly string[], options: RunToolOptions = {}): Promise<ToolOutcome> {
    const { onLine, timeoutMs = DEFAULT_TIMEOUT_MS } = options;
    const bridge = this.bridge;
    const stops = this.stops;
    const commandLine = [sidecar, ...args].join(' ');

    return new Promise<ToolOutcome>((resolve, reject) => {
      let settled = false;
      let stopped = false;
      let runId: number | null = null;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const stdout = new StreamTail(STREAM_TAIL_CHARS);
      const stderr = new StreamTail(STREAM_TAIL_CHARS);
      let token: string | null = null;

      const kill = (id: number): void => {
        bridge.killSidecar(id).catch((error: unknown) => {
          onLine?.(
            `Could not stop ${commandLine}: ${errorMessage(error)}. It may still be running; quit Pellix to end it.`,
            'stderr',
          );
        });
      };

      const settle = (finish: () => void): void => {
        if (settled) return;
        settled = true;
        if (timer !== undefined) clearTimeout(timer);
        stops.delete(stop);
        if (token !== null) bridge.closeChannel(token);
        finish();
      };

      const stop = (): void => {
        if (settled) return;
        stopped = true;
        settle(() => reject(new SidecarStopped()));
        if (runId !== null) kill(runId);
      };

      const onEvent = (event: SidecarEvent): void => {
        if (settled) return;
        switch (event.event) {
          case 'stdout':
            stdout.add(`${event.data}\n`);
            onLine?.(event.data, 'stdout');
            break;
          case 'stderr':
            stderr.add(`${event.data}\n`);
            onLine?.(event.data, 'stderr');
            break;
          case 'error':
            settle(() => reject(new Error(event.data)));
            break;
          case 'terminated':
            settle(() => resolve({ code: event.data.code, stdout: stdout.text(), stderr: stderr.text() }));
            break;
        }
      };

      const channel = bridge.openChannel(onEvent);
      token = channel;
      stops.add(stop);

      bridge.runSidecar(sidecar, args, channel).then(
        (id) => {
          runId = id;
          if (stopped) {
            kill(id);
            return;
          }
          if (settled) return;
          // The time-out starts only now: the time to start the tool is not the tool's time.
          timer = setTimeout(() => {
            settle(() =>
              reject(new Error(`${commandLine} did not finish within ${Math.round(timeoutMs / 1000)}s`)),
            );
            kill(id);
          }, timeoutMs);
        },
        (error: unknown) => settle(() => reject(new Error(errorMessage(error)))),
      );
    });
  }
}
