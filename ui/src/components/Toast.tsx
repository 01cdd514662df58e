import { usePage } from './context';

export function Toast({ text }: { text: string }) {
  const page = usePage();
  return (
    <div class="toast">
      <span class="toast-glyph" aria-hidden="true">
        ✓
      </span>
      <span class="toast-text">{text}</span>
      <button type="button" class="quiet" onClick={() => page.dismissToast()}>
        Dismiss
      </button>
    </div>
  );
}
