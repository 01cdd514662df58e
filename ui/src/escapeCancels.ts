// Escape steps back out of an open confirmation (De-register…, Uninstall…), as its Cancel does.

import type { Page } from './page';

/** Listens on the document for as long as the answer is not called. */
export function cancelOnEscape(page: Page, doc: Document = document): () => void {
  const onKeyDown = (event: KeyboardEvent): void => {
    if (event.key !== 'Escape' || event.defaultPrevented || page.state.confirmStage === null) return;
    event.preventDefault();
    page.cancelConfirmation();
  };
  doc.addEventListener('keydown', onKeyDown);
  return () => doc.removeEventListener('keydown', onKeyDown);
}
