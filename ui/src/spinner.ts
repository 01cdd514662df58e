// The spinner: an open ring with a centre dot and a gold dot that circles once every 2.4 s.
// Four drawings, for both schemes, moving and still; the page picks one with media queries,
// since a drawing shown as an image cannot be relied on to see the page's preferences.

export interface SpinnerLook {
  light: boolean;
  still: boolean;
}

export function spinnerSvg({ light, still }: SpinnerLook): string {
  const ink = light ? '#0c0a08' : '#cec4b5';
  const gold = light ? '#df9d21' : '#f4b13e';
  const glow = light
    ? ''
    : '<defs><filter id="g" x="-1" y="-1" width="3" height="3"><feGaussianBlur stdDeviation="1"/></filter></defs>' +
      '<circle cx="8" cy="2" r="2.6" fill="#c65a2e" opacity=".7" filter="url(#g)"/>';
  const motion = still
    ? ''
    : '<animateTransform attributeName="transform" type="rotate" from="0 8 8" to="360 8 8" dur="2.4s" repeatCount="indefinite"/>';
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">' +
    `<path d="M13.2 5A6 6 0 1 1 10 2.35" fill="none" stroke="${ink}" stroke-width="1.5" stroke-linecap="round"/>` +
    `<circle cx="8" cy="8" r="1.5" fill="${ink}"/>` +
    `<g>${glow}<circle cx="8" cy="2" r="1.9" fill="${gold}"/>${motion}</g>` +
    '</svg>'
  );
}

function dataUrl(svg: string): string {
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

export const SPINNER_SOURCES = {
  dark: dataUrl(spinnerSvg({ light: false, still: false })),
  light: dataUrl(spinnerSvg({ light: true, still: false })),
  darkStill: dataUrl(spinnerSvg({ light: false, still: true })),
  lightStill: dataUrl(spinnerSvg({ light: true, still: true })),
};
