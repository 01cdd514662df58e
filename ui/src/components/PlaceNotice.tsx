import { useLayoutEffect, useRef } from 'preact/hooks';
import { noticeAt, type Place } from '../places';
import type { AppState } from '../state';

/**
 * The error notice again, beside the controls of the place whose action put it up, where the user
 * who pressed one is looking; brought into view when the control stood at the window's edge. The
 * notice at the top of the page stays the one screen readers announce; this copy is for the eye
 * and is not announced a second time.
 */
export function PlaceNotice({ state, place }: { state: AppState; place: Place }) {
  const text = noticeAt(state, place);
  const shown = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => {
    if (text !== null) shown.current?.scrollIntoView?.({ block: 'nearest' });
  }, [text]);
  if (text === null) return null;
  return (
    <p class="place-notice" ref={shown}>
      {text}
    </p>
  );
}
