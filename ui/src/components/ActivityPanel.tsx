import { Component, createRef } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { readCollectorLog, openLogFile } from '../activity';
import '../styles/status.css';
import { firstToDraw, type Drawn } from '../outputDrawing';
import { isInteractive, type AppState, type NumberedLine } from '../state';
import { usePage } from './context';
import { Panel } from './Panel';
import { BusyLine } from './Spinner';

function CollectorLog({ state }: { state: AppState }) {
  const page = usePage();
  // Drawn only while open: a closed section's spinner would keep WebKit drawing frames for nothing.
  const [open, setOpen] = useState(false);
  const log = state.collectorLog;
  const path = state.desktopState?.log_path ?? '';
  const present = state.desktopState?.log_present === true;
  let content;
  if (log === null) content = <BusyLine>Reading the collector log…</BusyLine>;
  else if ('error' in log) {
    content = <p class="sub">{`Could not read the collector log: ${log.error}. Close and open this section to try again.`}</p>;
  } else content = <pre class="log mono">{log.text === '' ? '(empty)' : log.text}</pre>;
  return (
    <details
      class="collector-log"
      onToggle={(event) => {
        const opened = (event.currentTarget as HTMLDetailsElement).open;
        setOpen(opened);
        if (opened) void readCollectorLog(page);
      }}
    >
      {/* said in words too: WebKit gives a summary no state of its own */}
      <summary aria-expanded={open}>Collector log</summary>
      {open && content}
      <div class="row">
        <button
          type="button"
          class="quiet"
          disabled={!present}
          title={present ? undefined : 'The collector has not written a log on this machine yet.'}
          onClick={() => void openLogFile(page, path)}
        >
          {`Open ${path}`}
        </button>
        {!present && <span class="reason">The collector has not written a log on this machine yet.</span>}
      </div>
    </details>
  );
}

/** How far from its end a scrolled block still counts as showing the end (rounding, zoom). */
const END_SLACK_PX = 4;

function showsEnd(box: HTMLElement): boolean {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= END_SLACK_PX;
}

/** The line the user reads, and how far below the top of the block it stood. */
interface Anchor {
  line: Element;
  offset: number;
}

function offsetIn(box: HTMLElement, line: Element): number {
  return line.getBoundingClientRect().top - box.getBoundingClientRect().top;
}

/** The first of `elements` (in order down the page) that reaches below `top`. */
function firstBelow(elements: HTMLCollection, top: number): Element | null {
  let low = 0;
  let high = elements.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (elements[middle]!.getBoundingClientRect().bottom <= top) low = middle + 1;
    else high = middle;
  }
  return elements[low] ?? null;
}

function firstLineInView(box: HTMLElement, content: HTMLElement): Anchor | null {
  const top = box.getBoundingClientRect().top;
  const group = firstBelow(content.children, top);
  const line = group && firstBelow(group.children, top);
  return line ? { line, offset: offsetIn(box, line) } : null;
}

/**
 * Lines are drawn in groups of consecutive ids, so a new frame compares a few groups instead of
 * 2000 lines: only the group that grew and the one losing its oldest lines are drawn again. Each
 * group is a block of its own; one that holds all its ids ("full") is laid out by the browser
 * only while it is in view (status.css).
 */
const GROUP_IDS = 100;

function groupOf(line: NumberedLine): number {
  return Math.floor(line.id / GROUP_IDS);
}

function inGroups(lines: readonly NumberedLine[]): NumberedLine[][] {
  const groups: NumberedLine[][] = [];
  let current: NumberedLine[] = [];
  for (const line of lines) {
    if (current.length > 0 && groupOf(current[0]!) !== groupOf(line)) {
      groups.push(current);
      current = [];
    }
    current.push(line);
  }
  if (current.length > 0) groups.push(current);
  return groups;
}

const ESCAPED: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '\r': '&#13;' };

/** The lines as markup: one span per line, error lines marked. */
function linesMarkup(lines: readonly NumberedLine[], from = 0): string {
  let html = '';
  for (let i = from; i < lines.length; i++) {
    const line = lines[i]!;
    const text = /[&<>\r]/.test(line.text) ? line.text.replace(/[&<>\r]/g, (c) => ESCAPED[c]!) : line.text;
    html += line.err ? `<span class="err">${text}\n</span>` : `<span>${text}\n</span>`;
  }
  return html;
}

/** The elements of `html`, parsed by the browser in one go. */
function fromMarkup(near: Element, html: string): DocumentFragment {
  const template = near.ownerDocument.createElement('template');
  template.innerHTML = html;
  return template.content;
}

/**
 * A group of consecutive lines. Lines leave from its start, arrive at its end, or come in before
 * its start as the block fills in older ones; a line never changes. So the group keeps the
 * element of every line it still holds, and makes the new ones from markup in one go: through
 * the virtual DOM, a page without a JIT spends about 25 µs a line, the browser's parser a few.
 */
class LineGroup extends Component<{ lines: readonly NumberedLine[] }> {
  private readonly box = createRef<HTMLElement>();
  /** The ids the element holds: `count` lines from `firstId` on. */
  private firstId = 0;
  private count = 0;

  // a group with the same first line and length is the same group
  override shouldComponentUpdate(next: { lines: readonly NumberedLine[] }): boolean {
    const shown = this.props.lines;
    return next.lines.length !== shown.length || next.lines[0]?.id !== shown[0]?.id;
  }

  override componentDidMount(): void {
    this.draw();
  }

  override componentDidUpdate(): void {
    this.draw();
  }

  private draw(): void {
    const box = this.box.current;
    if (!box) return;
    const lines = this.props.lines;
    const first = lines[0]?.id ?? 0;
    const held = this.firstId + this.count;
    if (this.count === 0 || first >= held || (lines.at(-1)?.id ?? 0) < this.firstId) {
      box.textContent = '';
      box.insertAdjacentHTML('beforeend', linesMarkup(lines));
    } else {
      // older lines the block fills in come before, lines that went leave from the start
      let older = 0;
      while (older < lines.length && lines[older]!.id < this.firstId) older++;
      if (older > 0) box.prepend(fromMarkup(box, linesMarkup(lines.slice(0, older))));
      for (let gone = first - this.firstId; gone > 0; gone--) box.firstElementChild?.remove();
      let fresh = older;
      while (fresh < lines.length && lines[fresh]!.id < held) fresh++;
      if (fresh < lines.length) box.insertAdjacentHTML('beforeend', linesMarkup(lines, fresh));
    }
    this.firstId = first;
    this.count = lines.length;
  }

  override render() {
    return <samp ref={this.box} class={this.props.lines.length === GROUP_IDS ? 'full' : undefined} />;
  }
}

/**
 * The output block. It follows the newest line until the user scrolls up; from then on it keeps
 * the line they read where it stood, while older lines go, until they scroll back to the end.
 * Besides new lines, sizes change on their own (groups coming into view are laid out, a narrower
 * window wraps more), so the block settles again whenever its content changes size.
 */
interface OutputProps {
  lines: readonly NumberedLine[];
  /**
   * Lines stream in faster than anyone can listen (a registration, a removal): screen readers
   * wait and take the block as it stands at the end. The lines of a sign-in or a connect prompt,
   * which wait on the user, are read as they come.
   */
  streaming: boolean;
}

class OutputLines extends Component<OutputProps> {
  private readonly box = createRef<HTMLPreElement>();
  private readonly content = createRef<HTMLElement>();
  private following = true;
  /** What the last drawing held; older lines not drawn yet fill in over the next frames. */
  private drawn: Drawn = { from: null, last: null };
  private fillIn: number | null = null;
  private anchor: Anchor | null = null;
  private resizes: ResizeObserver | null = null;

  override shouldComponentUpdate(next: OutputProps): boolean {
    return next.lines !== this.props.lines || next.streaming !== this.props.streaming;
  }

  /** Draws again next frame while older lines are still to come in. */
  private fillInLater(): void {
    const lines = this.props.lines;
    if (this.fillIn !== null || lines.length === 0 || this.drawn.from === lines[0]!.id) return;
    this.fillIn = requestAnimationFrame(() => {
      this.fillIn = null;
      this.forceUpdate();
    });
  }

  override componentDidMount(): void {
    const content = this.content.current;
    if (content && typeof ResizeObserver === 'function') {
      this.resizes = new ResizeObserver(() => this.settle());
      this.resizes.observe(content);
    }
    this.settle();
    this.fillInLater();
  }

  override componentDidUpdate(): void {
    this.settle();
    this.fillInLater();
  }

  override componentWillUnmount(): void {
    if (this.fillIn !== null) cancelAnimationFrame(this.fillIn);
    this.resizes?.disconnect();
  }

  private settle(): void {
    const box = this.box.current;
    if (!box) return;
    if (this.following) box.scrollTop = box.scrollHeight;
    else if (this.anchor?.line.isConnected) box.scrollTop += offsetIn(box, this.anchor.line) - this.anchor.offset;
  }

  private readonly onScroll = (): void => {
    const box = this.box.current;
    const content = this.content.current;
    if (!box || !content) return;
    this.following = showsEnd(box);
    this.anchor = this.following ? null : firstLineInView(box, content);
  };

  /** The lines this drawing holds (firstToDraw); notes them for the next one. */
  private linesToDraw(): readonly NumberedLine[] {
    const lines = this.props.lines;
    const shown = lines.slice(firstToDraw(lines, this.drawn, this.following));
    this.drawn = { from: shown[0]?.id ?? null, last: shown.at(-1)?.id ?? null };
    return shown;
  }

  override render() {
    return (
      <pre
        ref={this.box}
        class="log mono output"
        role="log"
        aria-live="polite"
        aria-busy={this.props.streaming ? 'true' : undefined}
        tabIndex={0}
        aria-label="Output of the last action"
        onScroll={this.onScroll}
      >
        <samp ref={this.content}>
          {inGroups(this.linesToDraw()).map((group) => (
            <LineGroup key={groupOf(group[0]!)} lines={group} />
          ))}
        </samp>
      </pre>
    );
  }
}

/**
 * The output block as the page holds it now: redrawn with the page, and on its own whenever lines
 * are drawn and nothing else changed.
 */
function LiveOutput({ streaming }: { streaming: boolean }) {
  const page = usePage();
  const [, redraw] = useState(0);
  useEffect(() => page.subscribeLines(() => redraw((n) => n + 1)), [page]);
  return <OutputLines lines={page.state.output} streaming={streaming} />;
}

/** What the last action printed, Stop for the actions that wait on the user, and the collector's log. */
export function ActivityPanel({ state }: { state: AppState }) {
  const page = usePage();
  return (
    <Panel id="out" eyebrow="Activity">
      {isInteractive(state.action) && (
        <div class="row">
          <button type="button" class="quiet" onClick={() => page.stopAllRuns()}>
            Stop
          </button>
        </div>
      )}
      {state.output.length === 0 ? (
        <p class="sub">Output of the last action appears here.</p>
      ) : (
        <LiveOutput streaming={state.action !== null && !isInteractive(state.action)} />
      )}
      <CollectorLog state={state} />
    </Panel>
  );
}
