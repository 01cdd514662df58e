import { useLayoutEffect, useRef } from 'preact/hooks';
import { takeLostFocus } from '../focus';

/**
 * For a control that takes the place of another: when it appears and the one it replaced held
 * focus, focus moves to it (or to the first control inside it).
 */
export function useTakeFocus<T extends Element>() {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    takeLostFocus(ref.current);
  }, []);
  return ref;
}
