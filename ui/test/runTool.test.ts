import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge } from '../src/bridge';
import { isSidecarStopped, StreamTail, ToolRunner, type Stream } from '../src/runTool';
import { deferred, FakeTransport, flush } from './fakeTransport';

function setup() {
  const fake = new FakeTransport();
  const runId = deferred<number>();
  fake.answer('run_sidecar', () => runId.promise);
  fake.answer('kill_sidecar', null);
  const runner = new ToolRunner(new Bridge(fake));
  const lines: Array<[string, Stream]> = [];
  const onLine = (line: string, stream: Stream) => lines.push([line, stream]);
  return { fake, runId, runner, lines, onLine };
}

/** Records how a promise settled, without letting a rejection go unhandled. */
function watch<T>(promise: Promise<T>) {
  const seen: { value?: T; error?: unknown; settled: boolean } = { settled: false };
  promise.then(
    (value) => Object.assign(seen, { value, settled: true }),
    (error: unknown) => Object.assign(seen, { error, settled: true }),
  );
  return seen;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('runTool', () => {
  it('sends the sidecar, the arguments and the channel, and collects both streams', async () => {
    const { fake, runId, runner, lines, onLine } = setup();
    const run = watch(runner.run('pellix', ['agent', 'detect', '--json'], { onLine }));
    await flush();
    expect(fake.callsOf('run_sidecar')).toEqual([{ sidecar: 'pellix', args: ['agent', 'detect', '--json'], onEvent: fake.lastChannel }]);
    runId.resolve(7);
    await flush();
    fake.emit(fake.lastChannel, 'stdout', '{"enrolled":false,');
    fake.emit(fake.lastChannel, 'stderr', 'warning: slow disk');
    fake.emit(fake.lastChannel, 'stdout', '"harnesses":[]}');
    fake.emit(fake.lastChannel, 'terminated', { code: 0 });
    await flush();
    expect(run.value).toEqual({ code: 0, stdout: '{"enrolled":false,\n"harnesses":[]}\n', stderr: 'warning: slow disk\n' });
    expect(lines).toEqual([
      ['{"enrolled":false,', 'stdout'],
      ['warning: slow disk', 'stderr'],
      ['"harnesses":[]}', 'stdout'],
    ]);
    expect(fake.closed).toEqual([fake.lastChannel]);
    expect(runner.running).toBe(0);
  });

  it('accepts events that arrive before the run id, even the end of the run', async () => {
    const { fake, runId, runner, onLine, lines } = setup();
    const run = watch(runner.run('pellix', ['logout'], { onLine }));
    await flush();
    fake.emit(fake.lastChannel, 'stdout', 'Signed out.');
    fake.emit(fake.lastChannel, 'terminated', { code: null });
    await flush();
    expect(run.value).toEqual({ code: null, stdout: 'Signed out.\n', stderr: '' });
    runId.resolve(9);
    await flush();
    await vi.advanceTimersByTimeAsync(700_000);
    expect(fake.callsOf('kill_sidecar')).toEqual([]);
    expect(lines).toEqual([['Signed out.', 'stdout']]);
  });

  it('a stop before the id is known fails at once and kills the run when the id arrives', async () => {
    const { fake, runId, runner } = setup();
    const run = watch(runner.run('pellix', ['login', '--browser']));
    await flush();
    runner.stopAll();
    await flush();
    expect(run.settled).toBe(true);
    expect(isSidecarStopped(run.error)).toBe(true);
    expect((run.error as Error).message).toBe('Stopped before it finished.');
    expect(fake.callsOf('kill_sidecar')).toEqual([]);
    runId.resolve(41);
    await flush();
    expect(fake.callsOf('kill_sidecar')).toEqual([{ id: 41 }]);
  });

  it('a stop after the id is known kills the run at once', async () => {
    const { fake, runId, runner } = setup();
    const run = watch(runner.run('pellix', ['credential', 'login', '--harness', 'codex']));
    runId.resolve(12);
    await flush();
    runner.stopAll();
    await flush();
    expect(isSidecarStopped(run.error)).toBe(true);
    expect(fake.callsOf('kill_sidecar')).toEqual([{ id: 12 }]);
  });

  it('times out from the moment the id arrives, naming the command line and the seconds', async () => {
    const { fake, runId, runner } = setup();
    const run = watch(runner.run('pellix', ['agent', 'detect', '--json'], { timeoutMs: 150_000 }));
    await flush();
    // The start itself takes long; that time does not count.
    await vi.advanceTimersByTimeAsync(100_000);
    runId.resolve(5);
    await flush();
    await vi.advanceTimersByTimeAsync(149_999);
    expect(run.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((run.error as Error).message).toBe('pellix agent detect --json did not finish within 150s');
    expect(fake.callsOf('kill_sidecar')).toEqual([{ id: 5 }]);
  });

  it.each([
    [600_000, '600s'],
    [20_000, '20s'],
    [1_499, '1s'],
    [1_500, '2s'],
  ])('a time-out of %i ms is named as %s', async (timeoutMs, seconds) => {
    const { runId, runner } = setup();
    const run = watch(runner.run('pellix', ['logout'], { timeoutMs }));
    runId.resolve(1);
    await flush();
    await vi.advanceTimersByTimeAsync(timeoutMs);
    expect((run.error as Error).message).toBe(`pellix logout did not finish within ${seconds}`);
  });

  it('the default time-out is ten minutes', async () => {
    const { runId, runner } = setup();
    const run = watch(runner.run('pellix', ['logout']));
    runId.resolve(1);
    await flush();
    await vi.advanceTimersByTimeAsync(599_999);
    expect(run.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((run.error as Error).message).toBe('pellix logout did not finish within 600s');
  });

  it('a kill that fails tells the line callback on the error stream', async () => {
    const { fake, runId, runner, lines, onLine } = setup();
    fake.fail('kill_sidecar', 'no such process');
    const run = watch(runner.run('pellix', ['login', '--browser'], { onLine }));
    runId.resolve(3);
    await flush();
    runner.stopAll();
    await flush();
    expect(isSidecarStopped(run.error)).toBe(true);
    expect(lines).toEqual([
      ['Could not stop pellix login --browser: no such process. It may still be running; quit Pellix to end it.', 'stderr'],
    ]);
  });

  it('settles once: after an error event no time-out fires and a stop sends no kill', async () => {
    const { fake, runId, runner, lines, onLine } = setup();
    const run = watch(runner.run('pellix', ['agent', 'status', '--json'], { onLine, timeoutMs: 1000 }));
    runId.resolve(8);
    await flush();
    fake.emit(fake.lastChannel, 'error', 'reading the output failed');
    await flush();
    expect((run.error as Error).message).toBe('reading the output failed');
    expect(fake.closed).toEqual([fake.lastChannel]);
    runner.stopAll();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.callsOf('kill_sidecar')).toEqual([]);
    expect(lines).toEqual([]);
    expect(run.value).toBeUndefined();
  });

  it('ignores events that reach the handler after the run ended', async () => {
    const fake = new FakeTransport();
    let handler: ((message: unknown) => void) | undefined;
    fake.openChannel = (onMessage) => {
      handler = onMessage;
      return 'kept-open';
    };
    fake.closeChannel = () => {};
    fake.answer('run_sidecar', 4);
    const runner = new ToolRunner(new Bridge(fake));
    const lines: string[] = [];
    const run = watch(runner.run('pellix', ['logout'], { onLine: (line) => lines.push(line) }));
    await flush();
    handler?.({ event: 'terminated', data: { code: 2 } });
    handler?.({ event: 'stdout', data: 'late' });
    handler?.({ event: 'terminated', data: { code: 0 } });
    await flush();
    expect(run.value).toEqual({ code: 2, stdout: '', stderr: '' });
    expect(lines).toEqual([]);
  });

  it('fails with the start command\'s error', async () => {
    const fake = new FakeTransport();
    fake.fail('run_sidecar', 'pellix is not allowed to run with these arguments');
    const runner = new ToolRunner(new Bridge(fake));
    const run = watch(runner.run('pellix', ['rm', '-rf']));
    await flush();
    expect((run.error as Error).message).toBe('pellix is not allowed to run with these arguments');
    expect(runner.running).toBe(0);
  });

  it('keeps only the last 1,000,000 characters of each stream', async () => {
    const { fake, runId, runner } = setup();
    const run = watch(runner.run('pellix', ['agent', 'status', '--json']));
    runId.resolve(2);
    await flush();
    const line = 'x'.repeat(99_999); // 100,000 characters with its newline
    for (let i = 0; i < 10; i++) fake.emit(fake.lastChannel, 'stdout', line);
    fake.emit(fake.lastChannel, 'stdout', 'tail');
    fake.emit(fake.lastChannel, 'stderr', 'e');
    fake.emit(fake.lastChannel, 'terminated', { code: 0 });
    await flush();
    const stdout = run.value?.stdout ?? '';
    expect(stdout.length).toBe(1_000_000);
    expect(stdout.endsWith('x\ntail\n')).toBe(true);
    expect(run.value?.stderr).toBe('e\n');
  });

  describe('StreamTail', () => {
    const numbered = (count: number) => Array.from({ length: count }, (_, i) => `${i + 1}\n`);

    it.each([
      ['a short stream stays whole', ['ab\n', 'cd\n'], 10, 'ab\ncd\n'],
      ['a stream of exactly the limit stays whole', ['abcd\n', 'efgh\n'], 10, 'abcd\nefgh\n'],
      ['a line longer than the limit leaves its end', ['abc\n', `${'x'.repeat(20)}y\n`], 5, 'xxxy\n'],
    ])('%s', (_name, pieces, limit, expected) => {
      const tail = new StreamTail(limit);
      for (const piece of pieces) tail.add(piece);
      expect(tail.text()).toBe(expected);
    });

    it('reads the same at any point of a stream as cutting the whole text', () => {
      const tail = new StreamTail(50);
      let whole = '';
      for (const piece of numbered(500)) {
        tail.add(piece);
        whole += piece;
        expect(tail.text()).toBe(whole.slice(-50));
      }
    });
  });

  it('stop all empties the set and stops every run it held', async () => {
    const fake = new FakeTransport();
    let next = 20;
    fake.answer('run_sidecar', () => ++next);
    fake.answer('kill_sidecar', null);
    const runner = new ToolRunner(new Bridge(fake));
    const first = watch(runner.run('pellix', ['login', '--browser']));
    const second = watch(runner.run('pellix', ['agent', 'verify', '--harness', 'codex', '--json']));
    await flush();
    expect(runner.running).toBe(2);
    runner.stopAll();
    await flush();
    expect(runner.running).toBe(0);
    expect(isSidecarStopped(first.error)).toBe(true);
    expect(isSidecarStopped(second.error)).toBe(true);
    expect(fake.callsOf('kill_sidecar')).toEqual([{ id: 21 }, { id: 22 }]);
  });
});
