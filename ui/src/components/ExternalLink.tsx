import type { ComponentChildren } from 'preact';
import { usePage } from './context';

/** A link whose click is handed to the shell's opener instead of the web view. */
export function ExternalLink({ url, class: className, children }: { url: string; class?: string; children: ComponentChildren }) {
  const page = usePage();
  return (
    <a
      href="#"
      class={className}
      onClick={(event) => {
        event.preventDefault();
        void page.openLink(url);
      }}
    >
      {children}
    </a>
  );
}
