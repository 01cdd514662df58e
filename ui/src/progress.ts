// A download's progress as lines for the output: a line when it starts, one per tenth of a known
// size (or per ten mebibytes without one), and one when it is done.

import type { DownloadEvent } from './bridge';

const KIB = 1024;
const MIB = 1024 * 1024;

/** A size for people: "?" when it is not a size at all, else bytes, KB or MB with one decimal. */
export function formatSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '?';
  if (bytes < KIB) return `${Math.round(bytes)} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

export interface Progress {
  received: number;
  /** The size the download announced, or null without one. */
  total: number | null;
  /** The last mark a line was printed for: a percentage, or mebibytes, both multiples of 10. */
  mark: number;
}

export const NO_PROGRESS: Progress = { received: 0, total: null, mark: -1 };

/** Takes one event into the progress; gives the progress after it and the line to print, if any. */
export function advance(progress: Progress, event: DownloadEvent): { progress: Progress; line: string | null } {
  switch (event.event) {
    case 'Started': {
      const total = event.data.contentLength ?? null;
      return {
        progress: { received: 0, total, mark: -1 },
        line: total === null ? 'Downloading…' : `Downloading ${formatSize(total)}…`,
      };
    }
    case 'Progress': {
      const received = progress.received + event.data.chunkLength;
      const { total } = progress;
      const mark =
        total !== null && total > 0
          ? Math.floor(Math.min(100, Math.floor((received / total) * 100)) / 10) * 10
          : Math.floor(Math.floor(received / MIB) / 10) * 10;
      if (mark <= progress.mark) return { progress: { ...progress, received }, line: null };
      const line =
        total !== null && total > 0
          ? `  ${mark}% · ${formatSize(received)} of ${formatSize(total)}`
          : `  ${formatSize(received)} received`;
      return { progress: { received, total, mark }, line };
    }
    case 'Finished':
      return { progress, line: `Downloaded ${formatSize(progress.received)}; verifying the signature and installing…` };
  }
}

/** A listener for one download that hands each line it makes to `print`. */
export function progressPrinter(print: (line: string) => void): (event: DownloadEvent) => void {
  let progress = NO_PROGRESS;
  return (event) => {
    const step = advance(progress, event);
    progress = step.progress;
    if (step.line !== null) print(step.line);
  };
}
