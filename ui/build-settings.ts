// Build-time settings of the page. PELLIX_DOCS_URL names the maker's documentation site
// (the guides are paths below it); it is read when the page is built, never at run time.
export const DEFAULT_DOCS_URL = 'https://pellix.dev';

export function docsBaseDefine(env: Record<string, string | undefined> = process.env): Record<string, string> {
  const base = (env.PELLIX_DOCS_URL ?? '').trim() || DEFAULT_DOCS_URL;
  return { __PELLIX_DOCS_URL__: JSON.stringify(base.replace(/\/+$/, '')) };
}
