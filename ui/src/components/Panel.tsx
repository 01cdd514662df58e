import type { ComponentChildren } from 'preact';

/**
 * A panel labelled by its eyebrow, which is its heading; `first` draws the gold marker. Focus
 * waits on the eyebrow while a control of the panel is disabled by the action it started.
 */
export function Panel({
  id,
  eyebrow,
  first,
  label,
  children,
}: {
  id?: string;
  eyebrow: string;
  first?: boolean;
  label?: string;
  children?: ComponentChildren;
}) {
  const eyebrowId = id ? `${id}-eyebrow` : undefined;
  return (
    <section class="panel" id={id} aria-label={label} aria-labelledby={label ? undefined : eyebrowId} data-focus-home>
      <h2 class={first ? 'eyebrow first' : 'eyebrow'} id={eyebrowId} tabIndex={-1} data-focus-label>
        {eyebrow}
      </h2>
      {children}
    </section>
  );
}
