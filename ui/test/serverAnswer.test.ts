import { describe, expect, it } from 'vitest';
import { reasonOfBody, serviceFailure } from '../src/serverAnswer';

describe('reasonOfBody', () => {
  it.each([
    ['the error object message', '{"error":{"code":"x","message":"no access"}}', 'no access'],
    ['the code when there is no message', '{"error":{"code":"conflict"}}', 'conflict'],
    ['JSON without a reason', '{"status":500}', null],
    ['JSON cut short: the message as far as it goes', '{"error":{"code":"internal","message":"the backend \\"db\\" is d', 'the backend "db" is d…'],
    ['JSON cut inside an escape', '{"message":"line\\', 'line…'],
    ['JSON cut after its message', '{"error":{"message":"gone","code":"in', 'gone'],
    ['an HTML page: its title', '<html><head><title> 502 Bad Gateway </title></head><body>…</body></html>', '502 Bad Gateway'],
    ['anything else: its first 120 characters', 'y'.repeat(130), 'y'.repeat(120)],
  ])('%s', (_name, body, reason) => {
    expect(reasonOfBody(body)).toBe(reason);
  });
});

describe('serviceFailure', () => {
  it.each([
    ['a failing service', '503: {"message":"down for maintenance"}', 'the service answered 503: down for maintenance', true],
    ['a busy one', '429: {"error":{"message":"too many requests"}}', 'the service answered 429: too many requests', true],
    ['a refusal', '403: {"error":{"message":"your role does not allow it"}}', 'the service answered 403: your role does not allow it', false],
    ['no answer at all', 'Could not resolve host: api.pellix.dev', 'Could not resolve host: api.pellix.dev', false],
  ])('%s', (_name, message, text, serverSide) => {
    expect(serviceFailure(message)).toEqual({ text, serverSide });
  });
});
