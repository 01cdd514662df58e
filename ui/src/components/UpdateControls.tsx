import type { AppState } from '../state';
import type { UpdateHandlers } from '../updates/updateFlow';
import { Spinner } from './Spinner';

/**
 * The header's update controls, drawn from the update fields of the state. The update flow
 * (check, background and interactive install, restart) supplies the handlers.
 */
export function UpdateControls({ state, handlers }: { state: AppState; handlers: UpdateHandlers }) {
  const { updateState, action, checkingUpdates, autoInstallingVersion, installedVersion, desktopState } = state;
  const backgroundInstall = autoInstallingVersion !== null;
  const noReport = desktopState === null;
  let button = null;
  if (!backgroundInstall) {
    if (updateState.offered !== null && action !== 'update') {
      button = (
        <button type="button" disabled={action !== null || checkingUpdates || noReport} onClick={handlers.install}>
          Install
        </button>
      );
    } else if (installedVersion === null) {
      button = (
        <button
          type="button"
          class="quiet"
          disabled={checkingUpdates || action === 'update' || noReport}
          onClick={handlers.check}
        >
          Check for updates
        </button>
      );
    } else {
      button = (
        <button type="button" disabled={action !== null} onClick={handlers.restart}>
          Restart
        </button>
      );
    }
  }
  const spinning = checkingUpdates || action === 'update' || backgroundInstall;
  return (
    <div class="updates">
      {/* mounted once, so each new caption is announced */}
      <span class="update-caption" role="status">
        {updateState.caption !== null && (
          <>
            {spinning && <Spinner />}
            {updateState.caption}
          </>
        )}
        {/* inside the caption, so it stands beside the words it puts away */}
        {updateState.dismissable === true && updateState.caption !== null && (
          <button type="button" class="quiet" aria-label="Dismiss the update check failure" onClick={handlers.dismiss}>
            Dismiss
          </button>
        )}
      </span>
      {button}
    </div>
  );
}
