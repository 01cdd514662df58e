// A server's error answer worded for people: the message of a JSON error body, not the body.

/**
 * The reason an error body gives: of a JSON object, `error.message`, `message`, `error.code` or a
 * text `error`, the first that is text, else null; of JSON cut short (a long answer arrives cut),
 * the message as far as it goes, with "…"; of an HTML page, its title; of anything else, its
 * first 120 characters.
 */
export function reasonOfBody(body: string): string | null {
  let doc: unknown;
  try {
    doc = JSON.parse(body);
  } catch {
    return reasonOfUnparsed(body);
  }
  if (typeof doc !== 'object' || doc === null) return null;
  const object = doc as Record<string, unknown>;
  const error = typeof object.error === 'object' && object.error !== null ? (object.error as Record<string, unknown>) : null;
  const candidates = [error?.message, object.message, error?.code, object.error];
  return (candidates.find((value) => typeof value === 'string') as string | undefined) ?? null;
}

function reasonOfUnparsed(body: string): string {
  const message = /"message"\s*:\s*"((?:[^"\\]|\\.)*)("?)/.exec(body);
  if (body.trimStart().startsWith('{') && message) {
    let text = message[1] as string;
    try {
      text = JSON.parse(`"${text.replace(/\\$/, '')}"`) as string;
    } catch {
      // kept as it came
    }
    return message[2] === '"' ? text : `${text}…`;
  }
  const title = /<title>([^<]*)<\/title>/i.exec(body);
  if (title && (title[1] as string).trim() !== '') return (title[1] as string).trim();
  return body.slice(0, 120);
}

export interface ServiceFailure {
  /** What went wrong, in words. */
  text: string;
  /** The service answered that it failed (5xx) or is busy (429): not a matter of the connection. */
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
  return { text: `the service answered ${status}: ${reason ? reason : 'no reason given'}`, serverSide: status.startsWith('5') || status === '429' };
}
