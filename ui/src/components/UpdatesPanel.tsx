import type { AppState } from '../state';
import { setAutoUpdate } from '../updates/updateFlow';
import { shownBlocker, updatesPanelShown } from '../updates/updateRules';
import { usePage } from './context';

/** The automatic-update setting, on macOS once the policy has been read. */
export function UpdatesPanel({ state }: { state: AppState }) {
  const page = usePage();
  const policy = state.updatePolicy;
  if (policy === null || !updatesPanelShown(state)) return null;
  const blocker = shownBlocker(policy);
  return (
    <section class="panel" id="updates" aria-labelledby="updates-eyebrow">
      <h2 class="eyebrow" id="updates-eyebrow">
        Updates
      </h2>
      <p class="sub">With this on, Pellix installs each new version in the background, and your next restart runs it.</p>
      <label class="check" for="auto-update">
        <input
          type="checkbox"
          id="auto-update"
          checked={policy.auto_update}
          onChange={(event) => void setAutoUpdate(page, event.currentTarget.checked)}
        />
        Install updates automatically
      </label>
      {blocker !== null && <p class="sub">{blocker}</p>}
    </section>
  );
}
