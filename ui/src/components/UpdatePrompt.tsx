import type { AppState } from '../state';
import { dismissUpdatePrompt, installUpdate } from '../updates/updateFlow';
import { promptInstallDisabled, promptShown } from '../updates/updateRules';
import { usePage } from './context';

/** The offer of an update the automatic checker found; it carries the gold marker of the page. */
export function UpdatePrompt({ state }: { state: AppState }) {
  const page = usePage();
  const prompt = state.updatePrompt;
  if (prompt === null || !promptShown(state)) return null;
  return (
    <section class="panel update-prompt" role="status" aria-label="Update available">
      <p class="eyebrow first">Update</p>
      <h2 class="headline">{`Pellix ${prompt.version} is available`}</h2>
      <p class="sub">
        {`You are on ${prompt.currentVersion}. Install downloads the new version, checks its signature, and relaunches Pellix.`}
      </p>
      <div class="row">
        <button type="button" class="primary" disabled={promptInstallDisabled(state)} onClick={() => void installUpdate(page)}>
          Install and relaunch
        </button>
        <button type="button" class="quiet" onClick={() => dismissUpdatePrompt(page)}>
          Later
        </button>
      </div>
    </section>
  );
}
