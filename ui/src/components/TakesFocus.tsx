import type { ComponentChildren } from 'preact';
import { useTakeFocus } from './useTakeFocus';

/**
 * Controls that take the place of others (a confirmation stage, a row's buttons): when the
 * control they replaced held focus, the first of them gets it. Give each stage its own key.
 */
export function TakesFocus({ children }: { children: ComponentChildren }) {
  const ref = useTakeFocus<HTMLDivElement>();
  return (
    <div class="takes-focus" ref={ref}>
      {children}
    </div>
  );
}
