import { describe, expect, it } from 'vitest';
import { FRESH_LINES_PER_FRAME as SHARE, firstToDraw, type Drawn } from '../src/outputDrawing';
import type { NumberedLine } from '../src/state';

/** Lines numbered `from` to `to`. */
function held(from: number, to: number): NumberedLine[] {
  return Array.from({ length: to - from + 1 }, (_, i) => ({ id: from + i, text: `line ${from + i}`, err: false }));
}

describe('how much of the output one frame lays out', () => {
  it.each<[string, NumberedLine[], Drawn, boolean, number]>([
    ['a few lines are drawn whole', held(1, 100), { from: null, last: null }, true, 0],
    ['a burst shows its newest share first', held(1, 2000), { from: null, last: null }, true, 2000 - SHARE],
    ['then older lines fill in, a share a frame', held(1, 2000), { from: 2000 - SHARE + 1, last: 2000 }, true, 2000 - 2 * SHARE],
    ['new lines take their part of the share first', held(1, 2000), { from: 1001, last: 1950 }, true, 1000 - (SHARE - 50)],
    ['the fill-in stops at the oldest line kept', held(101, 2100), { from: 150, last: 2100 }, true, 0],
    ['a burst while filling in starts again from the newest', held(5001, 7000), { from: 4000, last: 4500 }, true, 2000 - SHARE],
    ['scrolled up, every line is drawn at once', held(1, 2000), { from: null, last: null }, false, 0],
  ])('%s', (_name, lines, drawn, following, first) => {
    expect(firstToDraw(lines, drawn, following)).toBe(first);
  });
});
