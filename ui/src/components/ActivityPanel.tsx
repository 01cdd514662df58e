import { readCollectorLog, openLogFile } from '../activity';
import '../styles/status.css';
import { isInteractive, type AppState } from '../state';
import { usePage } from './context';
import { Panel } from './Panel';
import { BusyLine } from './Spinner';

function CollectorLog({ state }: { state: AppState }) {
  const page = usePage();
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
        if ((event.currentTarget as HTMLDetailsElement).open) void readCollectorLog(page);
      }}
    >
      <summary>Collector log</summary>
      {content}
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
        <pre class="log mono" role="log" aria-live="polite" tabIndex={0} aria-label="Output of the last action">
          {state.output.map((line, index) => (
            <span key={index} class={line.err ? 'err' : undefined}>
              {line.text}
              {'\n'}
            </span>
          ))}
        </pre>
      )}
      <CollectorLog state={state} />
    </Panel>
  );
}
