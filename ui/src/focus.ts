// Where keyboard focus goes when the control that held it leaves the page: a confirmation stage
// that replaces its button, a wizard step that ends, a prompt that goes away. Without help the
// browser drops focus on the document body and a keyboard user starts again from the top.

let lastFocused: Element | null = null;

/** Follows which element holds focus; the result stops following. */
export function trackFocus(doc: Document = document): () => void {
  const onFocusIn = (event: FocusEvent): void => {
    if (event.target instanceof Element) lastFocused = event.target;
  };
  doc.addEventListener('focusin', onFocusIn);
  return () => doc.removeEventListener('focusin', onFocusIn);
}

/** Focus fell to the document because the element that held it left the page. */
export function focusLost(doc: Document = document): boolean {
  const active = doc.activeElement;
  return (active === null || active === doc.body) && lastFocused !== null && !lastFocused.isConnected;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

/**
 * The element itself when it can take focus, else the control inside it marked to take focus
 * (`data-takes-focus`: the one in the place of the control that left), else the first one.
 */
export function firstFocusable(element: Element | null): HTMLElement | null {
  if (element === null) return null;
  if (element.matches(FOCUSABLE)) return element as HTMLElement;
  const marked = [...element.querySelectorAll<HTMLElement>('[data-takes-focus]')].find((node) => node.matches(FOCUSABLE));
  return marked ?? element.querySelector<HTMLElement>(FOCUSABLE);
}

/** Gives focus to `element` (or the first control in it) when focus was lost; whether it did. */
export function takeLostFocus(element: Element | null): boolean {
  const target = firstFocusable(element);
  if (target === null || !focusLost(target.ownerDocument)) return false;
  target.focus();
  return target.ownerDocument.activeElement === target;
}
