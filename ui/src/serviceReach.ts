// Whether the service answers, as far as the page can tell: from its own calls through
// `api_post`, and from the tool's status report when the tool checks it. Neither the program nor
// the collector reports it otherwise.

import type { ApiReach } from './reports';

/**
 * What an own call to the service says of it: null when the service answered (an error status
 * counts as an answer), else why it could not be reached.
 */
export function unreachableAfterCall(error: string | null): string | null {
  if (error === null || /^\d{3}: /.test(error)) return null;
  return error.trim().replace(/\.$/, '') || 'no answer';
}

/** What the tool's status report says of the service: undefined when it says nothing. */
export function unreachableAfterStatus(api: ApiReach | undefined): string | null | undefined {
  if (api === undefined) return undefined;
  if (api.reachable) return null;
  return api.url === '' ? 'the tool got no answer from it' : `the tool got no answer from ${api.url}`;
}

/** The machine panel's line while the service cannot be reached. */
export function unreachableText(reason: string): string {
  return `Cannot be reached: ${reason}. The organization and workspace lists and every change on the service wait until it answers; check your connection.`;
}
