// A server's error answer worded for people: the message of a JSON error body, not the body.

/**
 * The reason an error body gives: of a JSON object, `error.message`, `message`, `error.code` or a
 * text `error`, the first that is text, else null; of anything else, its first 120 characters.
 */
export function reasonOfBody(body: string): string | null {
  let doc: unknown;
  try {
    doc = JSON.parse(body);
  } catch {
    return body.slice(0, 120);
  }
  if (typeof doc !== 'object' || doc === null) return null;
  const object = doc as Record<string, unknown>;
  const error = typeof object.error === 'object' && object.error !== null ? (object.error as Record<string, unknown>) : null;
  const candidates = [error?.message, object.message, error?.code, object.error];
  return (candidates.find((value) => typeof value === 'string') as string | undefined) ?? null;
}

export interface ServiceFailure {
  /** What went wrong, in words. */
  text: string;
  /** The service answered with a 5xx status: it failed, not the connection. */
  serverSide: boolean;
}

/**
 * An `api_post` error worded for people: "{status}: {body}" becomes "the service answered
 * {status}: {reason}"; any other error (no answer at all) stays as it is.
 */
export function serviceFailure(message: string): ServiceFailure {
  const match = /^(\d{3}): ([\s\S]*)$/.exec(message);
  if (!match) return { text: message, serverSide: false };
  const status = match[1] as string;
  const reason = reasonOfBody(match[2] as string);
  return { text: `the service answered ${status}: ${reason ? reason : 'no reason given'}`, serverSide: status.startsWith('5') };
}
