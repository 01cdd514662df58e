// Addresses the page opens in the browser. The documentation site's base address is a build
// setting (PELLIX_DOCS_URL when the page is built).

declare const __PELLIX_DOCS_URL__: string;

export const DOCS_BASE_URL: string = __PELLIX_DOCS_URL__;

export function docsUrl(path: string): string {
  return `${DOCS_BASE_URL}${path}`;
}

export const DESKTOP_GUIDE_URL = docsUrl('/docs/cli/desktop');
export const WRAP_AN_AGENT_URL = docsUrl('/docs/cli/wrap-an-agent');
