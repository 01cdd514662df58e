import { describe, expect, it } from 'vitest';
import { commandName, keepTail, relativeTime } from '../src/format';

describe('relativeTime', () => {
  const now = Date.parse('2025-03-10T12:00:00Z');
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

  it.each([
    ['missing', undefined, 'never'],
    ['null', null, 'never'],
    ['empty', '', 'never'],
    ['not a text', 1741600000, 'never'],
    ['unparsable, shown as written', 'yesterday-ish', 'yesterday-ish'],
    ['in the future, counted as now', ago(-30), '0s ago'],
    ['0 seconds', ago(0), '0s ago'],
    ['59 seconds', ago(59), '59s ago'],
    ['60 seconds', ago(60), '1m ago'],
    ['59 minutes 59 seconds', ago(3599), '59m ago'],
    ['one hour and thirty seconds', ago(3630), '1h ago'],
    ['23 hours 59 minutes', ago(86399), '23h ago'],
    ['one day', ago(86400), '1d ago'],
    ['ten and a half days', ago(10.5 * 86400), '10d ago'],
    ['fractional second rounded down', new Date(now - 1999).toISOString(), '1s ago'],
  ])('%s', (_name, timestamp, expected) => {
    expect(relativeTime(timestamp, now)).toBe(expected);
  });

  it('takes the current time as a Date too', () => {
    expect(relativeTime(ago(120), new Date(now))).toBe('2m ago');
  });
});

describe('commandName', () => {
  it.each([
    [['agent', 'enroll', '--org', 'acme', '--harness', 'codex'], 'pellix agent enroll'],
    [['logout'], 'pellix logout'],
    [['login', '--browser', '--signup'], 'pellix login'],
    [['--json'], 'pellix'],
    [['agent', 'reassign', '--harness', 'codex,cursor'], 'pellix agent reassign'],
  ])('%j gives %s', (args, expected) => {
    expect(commandName(args)).toBe(expected);
  });
});

describe('keepTail', () => {
  it.each([
    ['short text stays', 'abc', 5, 'abc'],
    ['exact length stays', 'abcde', 5, 'abcde'],
    ['long text keeps its end', 'abcdefgh', 5, 'defgh'],
  ])('%s', (_name, text, limit, expected) => {
    expect(keepTail(text, limit)).toBe(expected);
  });
});
