import { useEffect, useRef, useState } from 'preact/hooks';
import { statusLine } from '../delivery';
import { DESKTOP_GUIDE_URL } from '../links';
import type { AppState } from '../state';
import type { UpdateHandlers } from '../updates/updateFlow';
import { ExternalLink } from './ExternalLink';
import { Lockup } from './Lockup';
import { UpdateControls } from './UpdateControls';

/** A header taller than this share of the window scrolls away instead of staying on top. */
export const STICKY_HEADER_SHARE = 0.25;

export function Header({ state, now, updates }: { state: AppState; now: number; updates: UpdateHandlers }) {
  const masthead = useRef<HTMLElement>(null);
  const [tall, setTall] = useState(false);
  // The sticky header's height is what a focused control must keep clear of when it scrolls into
  // view. At large text or in a short window it would cover most of the page: it scrolls away.
  useEffect(() => {
    const element = masthead.current;
    if (element === null || typeof ResizeObserver === 'undefined') return;
    const view = element.ownerDocument.defaultView;
    const root = element.ownerDocument.documentElement;
    const fit = () => {
      const height = element.offsetHeight;
      const scrolls = view !== null && height > view.innerHeight * STICKY_HEADER_SHARE;
      setTall(scrolls);
      root.style.setProperty('--masthead-height', scrolls ? '0px' : `${height}px`);
    };
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    view?.addEventListener('resize', fit);
    return () => {
      observer.disconnect();
      view?.removeEventListener('resize', fit);
    };
  }, []);
  const line = statusLine(state.desktopState, now);
  return (
    <header class={tall ? 'masthead tall' : 'masthead'} ref={masthead}>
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
