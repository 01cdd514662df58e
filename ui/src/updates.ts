// The page's side of the program's self-update. The header's controls and the state fields are
// in place; the updater's operations (check, download, install) join the bridge with the update
// flow, which then supplies these handlers.

import type { UpdateHandlers } from './components/UpdateControls';
import type { Page } from './page';

export function updateHandlers(_page: Page): UpdateHandlers {
  return {
    check: () => {},
    install: () => {},
    restart: () => {},
  };
}
