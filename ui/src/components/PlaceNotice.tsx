import { noticeAt, type Place } from '../places';
import type { AppState } from '../state';

/**
 * The error notice again, beside the controls of the place whose action put it up, where the user
 * who pressed one is looking. The notice at the top of the page stays the one screen readers
 * announce; this copy is for the eye and is not announced a second time.
 */
export function PlaceNotice({ state, place }: { state: AppState; place: Place }) {
  const text = noticeAt(state, place);
  if (text === null) return null;
  return <p class="place-notice">{text}</p>;
}
