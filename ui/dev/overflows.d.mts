/** What sticks out of the page it runs in; empty when nothing does. */
export function overflows(): string[];
