import { useEffect, useRef } from 'preact/hooks';
import { statusLine } from '../delivery';
import { DESKTOP_GUIDE_URL } from '../links';
import type { AppState } from '../state';
import type { UpdateHandlers } from '../updates/updateFlow';
import { ExternalLink } from './ExternalLink';
import { Lockup } from './Lockup';
import { UpdateControls } from './UpdateControls';

export function Header({ state, now, updates }: { state: AppState; now: number; updates: UpdateHandlers }) {
  const masthead = useRef<HTMLElement>(null);
  // The sticky header's height is what a focused control must keep clear of when it scrolls into view.
  useEffect(() => {
    const element = masthead.current;
    if (element === null || typeof ResizeObserver === 'undefined') return;
    const root = element.ownerDocument.documentElement;
    const observer = new ResizeObserver(() => root.style.setProperty('--masthead-height', `${element.offsetHeight}px`));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const line = statusLine(state.desktopState, now);
  return (
    <header class="masthead" ref={masthead}>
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
