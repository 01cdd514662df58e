import { describe, expect, it } from 'vitest';
import { parseDownloadEvent } from '../src/bridge';
import { formatSize, progressPrinter } from '../src/progress';

const KIB = 1024;
const MIB = 1024 * 1024;

/** Plays raw channel messages through the parser and a printer; the lines it printed. */
function linesFor(messages: unknown[]): string[] {
  const lines: string[] = [];
  const print = progressPrinter((line) => lines.push(line));
  for (const message of messages) {
    const event = parseDownloadEvent(message);
    if (event) print(event);
  }
  return lines;
}

const started = (contentLength?: number) => ({ event: 'Started', data: contentLength === undefined ? {} : { contentLength } });
const chunk = (chunkLength: number) => ({ event: 'Progress', data: { chunkLength } });
const chunks = (count: number, size: number) => Array.from({ length: count }, () => chunk(size));
const finished = { event: 'Finished', data: null };

describe('formatSize', () => {
  it.each([
    ['negative', -1, '?'],
    ['not a number', Number.NaN, '?'],
    ['infinite', Number.POSITIVE_INFINITY, '?'],
    ['not a number at all', '12', '?'],
    ['missing', undefined, '?'],
    ['nothing', 0, '0 B'],
    ['bytes, rounded', 1023.4, '1023 B'],
    ['one kibibyte', KIB, '1 KB'],
    ['kibibytes, rounded half up', 1536, '2 KB'],
    ['just below a mebibyte', MIB - 1, '1024 KB'],
    ['one mebibyte', MIB, '1.0 MB'],
    ['mebibytes with one decimal', 25.26 * MIB, '25.3 MB'],
  ])('%s', (_name, bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe('progress lines', () => {
  it('25 MiB without a length: lines at the first chunk, at 10 MiB and at 20 MiB', () => {
    expect(linesFor([started(), ...chunks(400, 64 * KIB), finished])).toEqual([
      'Downloading…',
      '  64 KB received',
      '  10.0 MB received',
      '  20.0 MB received',
      'Downloaded 25.0 MB; verifying the signature and installing…',
    ]);
  });

  it('a known total in one-byte chunks prints one line per tenth, eleven in all', () => {
    const lines = linesFor([started(1000), ...chunks(1000, 1), finished]);
    const percentages = lines.filter((line) => line.includes('%'));
    expect(percentages).toHaveLength(11);
    expect(percentages[0]).toBe('  0% · 1 B of 1000 B');
    expect(percentages[5]).toBe('  50% · 500 B of 1000 B');
    expect(percentages[10]).toBe('  100% · 1000 B of 1000 B');
    expect(lines[0]).toBe('Downloading 1000 B…');
    expect(lines.at(-1)).toBe('Downloaded 1000 B; verifying the signature and installing…');
  });

  it.each([
    ['a chunk past several tenths prints only the tenth it reached', [started(10 * MIB), chunk(5.5 * MIB)], ['  50% · 5.5 MB of 10.0 MB']],
    ['more than announced stops at 100%, printed once', [started(100), chunk(60), chunk(60), chunk(60)], ['  60% · 60 B of 100 B', '  100% · 120 B of 100 B']],
    ['a length of 0 counts as none', [started(0), chunk(11 * MIB)], ['  11.0 MB received']],
    ['a second start counts again from nothing', [started(100), chunk(100), started(100), chunk(10)], ['  100% · 100 B of 100 B', '  10% · 10 B of 100 B']],
    ['other events and malformed chunks print nothing', [started(100), { event: 'Paused', data: null }, { event: 'Progress', data: {} }, 'Finished'], []],
  ])('%s', (_name, messages, expected) => {
    const lines = linesFor(messages).filter((line) => line.startsWith('  '));
    expect(lines).toEqual(expected);
  });
});
