import { describe, expect, it } from 'vitest';
import { fontsSettled } from '../src/fonts';

type Load = (shorthand: string) => Promise<FontFace[]>;

/** A font set whose loads the test settles by hand, one per font named. */
function handSettledFonts() {
  const pending = new Map<string, { resolve: () => void; reject: (error: Error) => void }>();
  const load: Load = (shorthand) =>
    new Promise((resolve, reject) => pending.set(shorthand, { resolve: () => resolve([]), reject }));
  return { fonts: { load }, pending };
}

async function isSettled(promise: Promise<void>): Promise<boolean> {
  let settled = false;
  void promise.then(() => (settled = true));
  await new Promise((later) => setTimeout(later, 0));
  return settled;
}

describe('fontsSettled', () => {
  it('waits for the slowest font, and a failed font counts as settled', async () => {
    const { fonts, pending } = handSettledFonts();
    const settled = fontsSettled(fonts, ['1em A', '1em B', '1em C']);
    pending.get('1em A')!.resolve();
    pending.get('1em B')!.reject(new Error('network'));
    expect(await isSettled(settled)).toBe(false);
    pending.get('1em C')!.resolve();
    expect(await isSettled(settled)).toBe(true);
  });

  it.each<[string, Load]>([
    ['rejects', () => Promise.reject(new Error('decode failed'))],
    ['throws before it answers', () => {
      throw new SyntaxError('not a font');
    }],
  ])('never fails when a load %s', async (_, load) => {
    await expect(fontsSettled({ load }, ['1em A'])).resolves.toBeUndefined();
  });
});
