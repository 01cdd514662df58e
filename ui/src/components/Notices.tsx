import { activeHost, type AppState } from '../state';

/**
 * The red notice whenever it is set; the neutral one only without it, and only where the screen
 * shows it here. Both regions stay mounted and only their text changes, so screen readers
 * announce every new notice; an empty one takes no room.
 */
export function Notices({ state }: { state: AppState }) {
  const here = state.wizardShown === true || activeHost(state.desktopState) !== null;
  const status = state.errorNotice === null && here ? (state.statusNotice ?? '') : '';
  return (
    <>
      <p class="notice error" role="alert">
        {state.errorNotice ?? ''}
      </p>
      <p class="notice" role="status">
        {status}
      </p>
    </>
  );
}
