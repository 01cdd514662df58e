import { statusLine } from '../delivery';
import { DESKTOP_GUIDE_URL } from '../links';
import type { AppState } from '../state';
import { ExternalLink } from './ExternalLink';
import { Lockup } from './Lockup';
import { UpdateControls, type UpdateHandlers } from './UpdateControls';

export function Header({ state, now, updates }: { state: AppState; now: number; updates: UpdateHandlers }) {
  const line = statusLine(state.desktopState, now);
  return (
    <header class="masthead">
      <Lockup />
      <span class="spacer" />
      <p class="version">
        <span class={line.dotClass} aria-hidden="true" />
        <span>{line.text}</span>
        {line.version !== null && (
          <>
            {' · '}
            <span class="mono">{line.version}</span>
          </>
        )}
      </p>
      <ExternalLink url={DESKTOP_GUIDE_URL} class="guide-link">
        Desktop app guide
      </ExternalLink>
      <UpdateControls state={state} handlers={updates} />
    </header>
  );
}
