/** The fonts the first screen is drawn with: the display, body and code families, each as the
 * face that holds Latin text. The page's HTML preloads the same files, so they are usually in
 * before the first reading of the machine is. */
export const FIRST_SCREEN_FONTS: readonly string[] = ["1em 'Space Grotesk'", '1em Geist', "1em 'Geist Mono'"];

/** Settles once every font named in `shorthands` (CSS font shorthands) has loaded or failed. A font that cannot load leaves its
 * text in the fallback font; it never holds the first draw. */
export async function fontsSettled(fonts: Pick<FontFaceSet, 'load'>, shorthands: readonly string[]): Promise<void> {
  await Promise.allSettled(shorthands.map(async (shorthand) => fonts.load(shorthand)));
}
