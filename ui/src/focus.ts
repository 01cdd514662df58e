// Where keyboard focus goes when the control that held it leaves the page: a confirmation stage
// that replaces its button, a wizard step that ends, a prompt that goes away. Without help the
// browser drops focus on the document body and a keyboard user starts again from the top.

let lastFocused: Element | null = null;
/** The place (`data-focus-home`: a row, a panel, a step) the last focused element was in. */
let lastFocusedHome: Element | null = null;
/** A control disabled while it held focus (its action runs); it gets focus back when it can. */
let disabledHolder: HTMLElement | null = null;

/** Follows which element holds focus; the result stops following. */
export function trackFocus(doc: Document = document): () => void {
  const onFocusIn = (event: FocusEvent): void => {
    if (!(event.target instanceof Element)) return;
    lastFocused = event.target;
    lastFocusedHome = event.target.closest('[data-focus-home]');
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

/**
 * Gives focus to `element` (or the first control in it) when focus was lost from the same place
 * (row, panel, step) or from none; whether it did. Controls of a place that has just come up do
 * not take the focus of one that went away with another.
 */
export function takeLostFocus(element: Element | null): boolean {
  const target = firstFocusable(element);
  if (target === null || !focusLost(target.ownerDocument)) return false;
  if (lastFocusedHome !== null && target.closest('[data-focus-home]') !== lastFocusedHome) return false;
  target.focus();
  return target.ownerDocument.activeElement === target;
}

/** Where focus waits for a control of `home` (a row, a panel, a wizard step): its marked label. */
function waitingPlace(control: Element): HTMLElement | null {
  const home = control.closest('[data-focus-home]');
  return home?.querySelector<HTMLElement>('[data-focus-label]') ?? null;
}

/**
 * Where focus that was lost goes when nothing took it in the control's place: the label of the
 * row, panel or step the control was in, while that is still on the page; else null.
 */
export function placeOfLostFocus(): HTMLElement | null {
  if (lastFocusedHome === null || !lastFocusedHome.isConnected) return null;
  return lastFocusedHome.querySelector<HTMLElement>('[data-focus-label]');
}

/**
 * Runs after every draw. A control that is disabled while it holds focus (the action it started
 * runs) would leave focus on the document: focus waits on the label of its row, panel or step
 * instead, and goes back to the control once it can be pressed again, unless the user moved on.
 */
export function keepFocusThroughDisable(doc: Document = document): void {
  const active = doc.activeElement;
  const idle = active === null || active === doc.body;
  if (disabledHolder !== null) {
    const holder = disabledHolder;
    if (!holder.isConnected) {
      disabledHolder = null;
      return;
    }
    if (holder.matches(':disabled')) return;
    disabledHolder = null;
    if (idle || active === waitingPlace(holder)) holder.focus();
    return;
  }
  const held = idle ? lastFocused : active;
  if (!(held instanceof HTMLElement) || !held.isConnected || !held.matches(':disabled')) return;
  const place = waitingPlace(held);
  if (place === null) return;
  disabledHolder = held;
  place.focus({ preventScroll: true });
}
