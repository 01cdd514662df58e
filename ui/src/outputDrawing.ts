// How much of the output the block lays out in one frame. Laying out a line of new text (shaping
// it, breaking it) costs a page without a JIT about 20 µs, so a tool that prints 2000 lines a
// frame would hold the page for 40 ms a frame and more. While the block follows the end, a frame
// takes in at most FRESH_LINES_PER_FRAME lines it did not draw before: the newest first, then the
// older ones a frame at a time, until it holds every line the page keeps.

import type { NumberedLine } from './state';

export const FRESH_LINES_PER_FRAME = 250;

export interface Drawn {
  /** The id of the oldest line drawn, or null before the first drawing. */
  from: number | null;
  /** The id of the newest line drawn, or null before the first drawing. */
  last: number | null;
}

/**
 * The index in `lines` of the oldest line to draw now. A block scrolled up by the user draws
 * every line, so the one they read stays where it is.
 */
export function firstToDraw(lines: readonly NumberedLine[], drawn: Drawn, following: boolean): number {
  if (!following || lines.length <= FRESH_LINES_PER_FRAME) return 0;
  const last = drawn.last;
  let fresh = 0;
  while (fresh < lines.length && (last === null || lines[lines.length - 1 - fresh]!.id > last)) fresh++;
  if (fresh >= FRESH_LINES_PER_FRAME) return lines.length - FRESH_LINES_PER_FRAME;
  // what was drawn before stays; older lines fill in with what is left of the frame's share
  let held = lines.length - fresh;
  const from = drawn.from;
  if (from !== null) {
    held = 0;
    while (held < lines.length - fresh && lines[held]!.id < from) held++;
  }
  return Math.max(0, held - (FRESH_LINES_PER_FRAME - fresh));
}
