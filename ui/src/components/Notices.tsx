import { activeHost, type AppState } from '../state';

/** The red notice first whenever it is set; the neutral one only without it, and only where the screen shows it here. */
export function Notices({ state }: { state: AppState }) {
  if (state.errorNotice !== null) {
    return (
      <p class="notice error" role="alert">
        {state.errorNotice}
      </p>
    );
  }
  const here = state.wizardShown === true || activeHost(state.desktopState) !== null;
  if (state.statusNotice !== null && here) {
    return (
      <p class="notice" role="status">
        {state.statusNotice}
      </p>
    );
  }
  return null;
}
