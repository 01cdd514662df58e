import { describe, expect, it } from 'vitest';
import { readStatusReport } from '../src/reports';
import { unreachableAfterCall, unreachableAfterStatus } from '../src/serviceReach';

describe('whether the service answers', () => {
  it.each([
    ['a call that worked', null, null],
    ['an error status is an answer', '503: {"error":{"message":"down"}}', null],
    ['an expired sign-in is an answer', '401: {"error":"expired"}', null],
    ['no answer at all', 'Could not connect to server: Connection refused.', 'Could not connect to server: Connection refused'],
    ['an empty error', '  ', 'no answer'],
  ])('%s', (_name, error, expected) => {
    expect(unreachableAfterCall(error)).toBe(expected);
  });

  it("reads the tool's status report only when the tool checked", () => {
    const read = (api: unknown) => unreachableAfterStatus(readStatusReport(JSON.stringify({ enrolled: true, api }))?.api);
    expect(read(undefined)).toBeUndefined();
    expect(read('yes')).toBeUndefined();
    expect(read({ url: 'https://api.pellix.dev' })).toBeUndefined();
    expect(read({ url: 'https://api.pellix.dev', reachable: true })).toBeNull();
    expect(read({ url: 'https://api.pellix.dev', reachable: false })).toBe('the tool got no answer from https://api.pellix.dev');
    expect(read({ url: 7, reachable: false })).toBe('the tool got no answer from it');
  });
});
