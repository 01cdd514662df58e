import '../styles/wizard.css';
import { reassignLabel, selectedOrg, signedInAndLive, targetDiffers, workspaceNeeded } from '../selection';
import { WORKSPACE_PLACE } from '../places';
import type { AppState } from '../state';
import { reassign, resetPicks, setAlsoDefault } from '../workspaceChange';
import { usePage } from './context';
import { OrgWorkspaceSelects } from './OrgWorkspaceSelects';
import { Panel } from './Panel';
import { PlaceNotice } from './PlaceNotice';
import { Spinner } from './Spinner';

/** Moves the enrolled machine to another workspace without unenrolling it. */
export function WorkspacePanel({ state }: { state: AppState }) {
  const page = usePage();
  const live = signedInAndLive(state);
  const needed = workspaceNeeded(state);
  const offered = needed || targetDiffers(state);
  return (
    <Panel id="ws" eyebrow="Workspace">
      <p class="sub">
        {
          "Where this machine's sessions land. Changing it revokes the current enrollment and enrolls again; the device key, port and hooks stay."
        }
      </p>
      <div class="row">
        <OrgWorkspaceSelects state={state} />
        {!live && <span class="pill">sign in to change</span>}
        {live && needed && <span class="pill">{`pick a workspace in ${selectedOrg(state) ?? ''}`}</span>}
      </div>
      {offered && (
        <div class="row">
          <button
            type="button"
            class="primary"
            disabled={state.action !== null || !live || needed}
            onClick={() => void reassign(page)}
          >
            {state.action === 'apply' ? (
              <>
                <Spinner />
                Applying…
              </>
            ) : (
              reassignLabel(state)
            )}
          </button>
          <label class="check">
            <input
              type="checkbox"
              id="also-default"
              checked={state.alsoDefault}
              onChange={(event) => setAlsoDefault(page, (event.currentTarget as HTMLInputElement).checked)}
            />
            also make it the CLI default
          </label>
          <button type="button" class="quiet" onClick={() => resetPicks(page)}>
            Reset
          </button>
        </div>
      )}
      <PlaceNotice state={state} place={WORKSPACE_PLACE} />
    </Panel>
  );
}
