import '../styles/agents.css';
import { reapplyTools } from '../agentActions';
import { hooksText, reapplyFailureNote } from '../hooksText';
import { TOOLS_PLACE } from '../places';
import { activeHost, type AppState } from '../state';
import { usePage } from './context';
import { PlaceNotice } from './PlaceNotice';

/**
 * The panel "Tools out of date": why the hooks or the collector do not run this app's tools, and
 * "Re-apply". Draws nothing when the hooks and the collector are in step with this app.
 */
export function ToolsOutOfDate({ state }: { state: AppState }) {
  const page = usePage();
  const report = state.desktopState;
  const note = reapplyFailureNote(report);
  const text = hooksText(activeHost(report), report);
  if (note === null && text === null) return null;
  return (
    <section class="panel tools-out-of-date" aria-label="Tools out of date">
      {note !== null && (
        <p class="notice error" role="alert">
          {note}
        </p>
      )}
      {text !== null && <p>{text}</p>}
      <div class="row">
        <button type="button" disabled={state.action !== null} onClick={() => void reapplyTools(page)}>
          Re-apply
        </button>
      </div>
      <PlaceNotice state={state} place={TOOLS_PLACE} />
    </section>
  );
}
