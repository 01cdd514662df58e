import type { ComponentChildren } from 'preact';

/** A panel labelled by its eyebrow; `first` draws the gold marker. */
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
    <section class="panel" id={id} aria-label={label} aria-labelledby={label ? undefined : eyebrowId}>
      <p class={first ? 'eyebrow first' : 'eyebrow'} id={eyebrowId}>
        {eyebrow}
      </p>
      {children}
    </section>
  );
}
