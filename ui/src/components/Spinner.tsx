import type { ComponentChildren } from 'preact';
import { SPINNER_SOURCES } from '../spinner';

/** A 16 by 16 spinner image in the current scheme; it stands still with reduced motion. */
export function Spinner() {
  return (
    <picture class="spinner-frame">
      <source media="(prefers-reduced-motion: reduce) and (prefers-color-scheme: light)" srcset={SPINNER_SOURCES.lightStill} />
      <source media="(prefers-reduced-motion: reduce)" srcset={SPINNER_SOURCES.darkStill} />
      <source media="(prefers-color-scheme: light)" srcset={SPINNER_SOURCES.light} />
      <img class="spinner" src={SPINNER_SOURCES.dark} width={16} height={16} alt="" />
    </picture>
  );
}

/** A spinner followed by a text ending in "…". */
export function BusyLine({ children }: { children: ComponentChildren }) {
  return (
    <p class="busy">
      <Spinner />
      <span>{children}</span>
    </p>
  );
}
