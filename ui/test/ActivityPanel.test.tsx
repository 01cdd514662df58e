// The Activity panel: its output block under a talkative tool (lines drawn together once per
// frame, each line's element kept while it is shown, the block following the newest line until
// the user scrolls up), and what it shows of the page's runs.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge } from '../src/bridge';
import { ActivityPanel } from '../src/components/ActivityPanel';
import { PageContext } from '../src/components/context';
import { Page } from '../src/page';
import { FRESH_LINES_PER_FRAME } from '../src/outputDrawing';
import { appendLines, type NumberedLine, type OutputLine } from '../src/state';
import { draw, pageWithReport } from './drawPage';
import { FakeTransport, flush } from './fakeTransport';
import { enrolledReport } from './fixtures';

function setup() {
  const fake = new FakeTransport();
  fake.answer('desktop_state', enrolledReport()).answer('set_busy', null).answer('kill_sidecar', null);
  fake.scriptRuns(() => 'open');
  const page = new Page(new Bridge(fake));
  let draws = 0;
  page.subscribe(() => draws++);
  return { fake, page, draws: () => draws };
}

function lines(count: number, from = 1): OutputLine[] {
  return Array.from({ length: count }, (_, i) => ({ text: `line ${from + i}`, err: (from + i) % 7 === 0 }));
}

function drawPanel(page: Page) {
  const view = render(
    <PageContext.Provider value={page}>
      <ActivityPanel state={page.state} />
    </PageContext.Provider>,
  );
  page.subscribe(() =>
    view.rerender(
      <PageContext.Provider value={page}>
        <ActivityPanel state={page.state} />
      </PageContext.Provider>,
    ),
  );
  return view.container;
}

/** Appends lines and lets the next frame come. */
/** Hands lines to the page and lets the frames pass until the block has drawn them all. */
function arrive(page: Page, added: readonly OutputLine[]) {
  act(() => {
    page.appendOutputLines(added);
    vi.advanceTimersToNextFrame();
  });
  framesPass();
}

/** Enough frames for the block to fill in every line it holds. */
function framesPass(count = 10) {
  for (let i = 0; i < count; i++) {
    act(() => {
      vi.advanceTimersToNextFrame();
    });
  }
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('appendLines', () => {
  const numbered = (count: number): NumberedLine[] => lines(count).map((line, i) => ({ ...line, id: i + 1 }));

  it.each([
    // name, lines shown (ids 1…), lines added from "line 1000" on as ids 5000…, first and last shown
    ['below the limit everything stays', 3, 2, { id: 1, text: 'line 1' }, { id: 5001, text: 'line 1001' }],
    ['past the limit the oldest go', 1999, 3, { id: 3, text: 'line 3' }, { id: 5002, text: 'line 1002' }],
    ['more new lines than the limit keep the newest', 5, 2500, { id: 5500, text: 'line 1500' }, { id: 7499, text: 'line 3499' }],
  ])('%s', (_name, shown, added, first, last) => {
    const joined = appendLines(numbered(shown), lines(added, 1000), 5000);
    expect(joined).toHaveLength(Math.min(shown + added, 2000));
    expect(joined[0]).toMatchObject(first);
    expect(joined.at(-1)).toMatchObject(last);
    expect(joined.every((line, i) => i === 0 || line.id > joined[i - 1]!.id)).toBe(true);
    // each flag stays with its text
    expect(joined.every((line) => line.err === (Number(line.text.slice('line '.length)) % 7 === 0))).toBe(true);
  });
});

describe('lines reaching the page', () => {
  it('lines of one burst are drawn together before the next frame, in order and within the limit', async () => {
    const { fake, page, draws } = setup();
    let lineDraws = 0;
    page.subscribeLines(() => lineDraws++);
    const done = page.runAction('enroll', 'pellix', ['agent', 'enroll']);
    await flush();
    const before = draws();
    for (let i = 1; i <= 3000; i++) fake.emit(fake.lastChannel, i % 7 === 0 ? 'stderr' : 'stdout', `line ${i}`);
    expect(lineDraws).toBe(0);
    vi.advanceTimersToNextFrame();
    // the output block redraws, alone: the rest of the page has nothing new to draw
    expect(lineDraws).toBe(1);
    expect(draws()).toBe(before);
    expect(page.state.output.map((line) => line.text)).toEqual(lines(2000, 1001).map((line) => line.text));
    expect(page.state.output.filter((line) => line.err)).toHaveLength(lines(2000, 1001).filter((line) => line.err).length);

    // the lines still waiting when the run ends come with the end of the action
    fake.emit(fake.lastChannel, 'stdout', 'line 3001');
    fake.emit(fake.lastChannel, 'stderr', 'the last line');
    fake.emit(fake.lastChannel, 'terminated', { code: 1 });
    await done;
    expect(page.state.output.slice(-2)).toMatchObject([
      { text: 'line 3001', err: false },
      { text: 'the last line', err: true },
    ]);
    expect(page.state.errorNotice).toBe('pellix agent enroll exited 1. See the output below.');
  });

  it('a new output drops the lines still waiting for the old one and is numbered after every line drawn', () => {
    const { page, draws } = setup();
    page.appendOutputLines(lines(5));
    vi.advanceTimersToNextFrame();
    const drawnIds = page.state.output.map((line) => line.id);
    page.appendOutputLines(lines(5, 6));
    page.update({ output: [{ text: 'Removing Pellix from this machine', err: false }] });
    const drawn = draws();
    vi.advanceTimersToNextFrame();
    expect(draws()).toBe(drawn);
    expect(page.state.output).toMatchObject([{ text: 'Removing Pellix from this machine', err: false }]);
    expect(page.state.output[0]!.id).toBeGreaterThan(Math.max(...drawnIds));
  });
});

describe('the output block', () => {
  it('a burst draws its newest lines in the first frame and fills in the older ones a share a frame', () => {
    const { page } = setup();
    const container = drawPanel(page);
    arrive(page, lines(10));
    const block = container.querySelector('pre.log') as HTMLElement;
    const shown = () => [...block.querySelectorAll('span')].map((span) => span.textContent);
    act(() => {
      page.appendOutputLines(lines(3000, 11));
      vi.advanceTimersToNextFrame();
    });
    expect(shown()).toHaveLength(FRESH_LINES_PER_FRAME);
    expect(shown().at(-1)).toBe('line 3010\n');
    // each later frame lays out at most its share of lines the block did not have
    for (let frame = 0; frame < 10; frame++) {
      const before = shown().length;
      act(() => {
        vi.advanceTimersToNextFrame();
      });
      expect(shown().length - before).toBeLessThanOrEqual(FRESH_LINES_PER_FRAME);
    }
    expect(shown()).toEqual(lines(2000, 1011).map((line) => `${line.text}\n`));
  });

  it('keeps the element of every line still shown when one more line pushes the oldest out', () => {
    const { page } = setup();
    const container = drawPanel(page);
    arrive(page, lines(2000));
    const block = container.querySelector('pre.log') as HTMLElement;
    const shown = () => block.querySelectorAll('span');
    const newest = shown()[1999];
    const second = shown()[1];
    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(block, { childList: true, subtree: true, characterData: true });
    arrive(page, lines(1, 2001));
    changes.push(...observer.takeRecords());
    observer.disconnect();

    expect(shown()).toHaveLength(2000);
    expect(shown()[0]).toBe(second);
    expect(shown()[1998]).toBe(newest);
    expect(newest?.textContent).toBe('line 2000\n');
    expect(shown()[1999]?.textContent).toBe('line 2001\n');
    // one line went, one came; nothing else was written
    expect(changes.filter((change) => change.type === 'characterData')).toEqual([]);
    expect(changes.flatMap((change) => [...change.removedNodes])).toHaveLength(1);
    expect(changes.flatMap((change) => [...change.addedNodes])).toHaveLength(1);
  });

  it('follows the newest line until the user scrolls up, and again once they are back at the end', () => {
    const { page } = setup();
    const container = drawPanel(page);
    arrive(page, lines(1));
    const block = container.querySelector('pre.log') as HTMLElement;
    // a 200 px high block of 16 px lines
    Object.defineProperty(block, 'clientHeight', { configurable: true, get: () => 200 });
    Object.defineProperty(block, 'scrollHeight', { configurable: true, get: () => 16 * block.querySelectorAll('span').length });
    const atEnd = () => block.scrollTop >= block.scrollHeight - block.clientHeight;
    const scrollTo = (top: number) => {
      block.scrollTop = top;
      block.dispatchEvent(new Event('scroll'));
    };

    arrive(page, lines(100, 2));
    expect(atEnd()).toBe(true);
    arrive(page, lines(100, 102));
    expect(atEnd()).toBe(true);

    scrollTo(1000);
    arrive(page, lines(100, 202));
    expect(block.scrollTop).toBe(1000);

    scrollTo(block.scrollHeight - block.clientHeight);
    arrive(page, lines(100, 302));
    expect(atEnd()).toBe(true);
    expect(block.scrollHeight).toBe(16 * 401);
  });
});

describe('the Activity panel', () => {
  it.each([
    ['signin', true],
    ['connect', true],
    ['enroll', false],
    ['reapply', false],
    ['uninstall', false],
  ] as const)('Stop during %s: %s', (action, shown) => {
    const { page } = pageWithReport();
    page.update({ action });
    draw(page, (p) => <ActivityPanel state={p.state} />);
    expect(screen.queryByRole('button', { name: 'Stop' }) !== null).toBe(shown);
  });

  it.each([
    ['enroll', 'true'],
    ['uninstall', 'true'],
    ['signin', null],
    ['connect', null],
    [null, null],
  ] as const)('the output block is busy for screen readers during %s: %s', (action, busy) => {
    const { page } = pageWithReport();
    page.update({ action, output: [{ text: '$ pellix', err: false }] });
    draw(page, (p) => <ActivityPanel state={p.state} />);
    expect(screen.getByRole('log').getAttribute('aria-busy')).toBe(busy);
  });

  it('shows the last 2000 of 2500 lines, error lines marked', () => {
    const { page } = pageWithReport();
    const { container } = draw(page, (p) => <ActivityPanel state={p.state} />);
    expect(container.textContent).toContain('Output of the last action appears here.');
    act(() => {
      page.appendOutputLines(Array.from({ length: 2500 }, (_, i) => ({ text: `line ${i}`, err: i % 2 === 1 })));
      vi.advanceTimersToNextFrame();
    });
    framesPass();
    const spans = container.querySelectorAll('pre.log span');
    expect(spans).toHaveLength(2000);
    expect(spans[0]?.textContent).toBe('line 500\n');
    expect(spans[1]?.className).toBe('err');
    expect(container.querySelector('pre.log')?.getAttribute('aria-live')).toBe('polite');

    // a line is text, whatever it holds
    act(() => {
      page.appendOutputLines([{ text: '<img src=x onerror="alert(1)"> &amp; a\rb', err: true }]);
    });
    framesPass();
    const last = [...container.querySelectorAll('pre.log span')].at(-1);
    expect(last?.textContent).toBe('<img src=x onerror="alert(1)"> &amp; a\rb\n');
    expect(last?.className).toBe('err');
    expect(container.querySelector('pre.log img')).toBeNull();

    // later lines redraw the block on its own
    act(() => {
      page.appendOutputLines([{ text: 'one more', err: false }]);
    });
    framesPass();
    expect([...container.querySelectorAll('pre.log span')].at(-1)?.textContent).toBe('one more\n');
  });

  it('reads the log on each opening and keeps the old text until the new one arrives', async () => {
    const { fake, page } = pageWithReport(enrolledReport({ log_present: true }));
    await page.refresh({ force: true });
    let answer: Promise<string> = Promise.resolve('first reading');
    fake.answer('log_tail', () => answer);
    const { container } = draw(page, (p) => <ActivityPanel state={p.state} />);
    const details = container.querySelector('details') as HTMLDetailsElement;
    const toggle = async (open: boolean) => {
      await act(async () => {
        details.open = open;
        await vi.advanceTimersByTimeAsync(0);
      });
    };
    // closed, it holds no reading line and no spinner
    expect(container.textContent).not.toContain('Reading the collector log…');
    expect(container.querySelector('details img')).toBeNull();
    await toggle(true);
    expect(container.querySelector('details pre')?.textContent).toBe('first reading');
    await toggle(false);
    expect(fake.callsOf('log_tail')).toHaveLength(1);
    let release!: (text: string) => void;
    answer = new Promise((resolve) => (release = resolve));
    await toggle(true);
    expect(fake.callsOf('log_tail')).toEqual([{ lines: 120 }, { lines: 120 }]);
    expect(container.querySelector('details pre')?.textContent).toBe('first reading');
    await act(async () => {
      release('');
      await flush();
    });
    expect(container.querySelector('details pre')?.textContent).toBe('(empty)');
  });

  it('a failed reading says so', async () => {
    const { fake, page } = pageWithReport();
    fake.fail('log_tail', 'cannot read /home/ada/.kesto/kestod.log: permission denied');
    const { container } = draw(page, (p) => <ActivityPanel state={p.state} />);
    await act(async () => {
      (container.querySelector('details') as HTMLDetailsElement).open = true;
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(container.querySelector('details')?.textContent).toContain(
      'Could not read the collector log: cannot read /home/ada/.kesto/kestod.log: permission denied. Close and open this section to try again.',
    );
  });

  it('opens the log file, else reveals it, else names both failures', async () => {
    const { fake, page } = pageWithReport(enrolledReport({ log_present: true }));
    await page.refresh({ force: true });
    draw(page, (p) => <ActivityPanel state={p.state} />);
    const open = screen.getByRole('button', { name: 'Open /home/ada/.kesto/kestod.log' });
    fireEvent.click(open);
    await flush();
    fake.failShell('open_path', 'no application for text/plain');
    fireEvent.click(open);
    await flush();
    fake.failShell('reveal', 'no file manager');
    fireEvent.click(open);
    await flush();
    expect(fake.shellCalls.map((call) => call.operation)).toEqual(['open_path', 'open_path', 'reveal', 'open_path', 'reveal']);
    expect(page.state.errorNotice).toBe(
      'Could not open /home/ada/.kesto/kestod.log: no file manager (no application for text/plain). Open it from your file manager or a terminal instead.',
    );
  });

  it('without a log file the open button is disabled and says why', async () => {
    const { page } = pageWithReport(enrolledReport({ log_present: false }));
    await page.refresh({ force: true });
    draw(page, (p) => <ActivityPanel state={p.state} />);
    const open = screen.getByRole('button', { name: 'Open /home/ada/.kesto/kestod.log' });
    expect(open.hasAttribute('disabled')).toBe(true);
    expect(open.getAttribute('title')).toBe('The collector has not written a log on this machine yet.');
    // A disabled button is never focused: the reason stands beside it in words.
    expect(open.parentElement?.textContent).toBe(
      'Open /home/ada/.kesto/kestod.log' + 'The collector has not written a log on this machine yet.',
    );
  });
});
