// Reads the machine. Calls may overlap; only the newest call's result is applied.

import { errorMessage } from './bridge';

export interface RefreshRequest {
  /** Start a new read even when one is in flight. */
  force?: boolean;
  /** Ask for the tool's status report as well; the wish waits for the next read that starts. */
  status?: boolean;
}

export interface RefreshTarget<Result> {
  /** Reads; `early` applies a first part of the result while the rest is still being read. */
  read(withStatus: boolean, early: (part: Result) => void): Promise<Result>;
  apply(result: Result): void;
  fail(message: string): void;
}

export class Refresher<Result> {
  private generation = 0;
  private inFlight: Promise<void> | null = null;
  private statusWanted = false;

  constructor(private readonly target: RefreshTarget<Result>) {}

  refresh(request: RefreshRequest = {}): Promise<void> {
    if (request.status) this.statusWanted = true;
    if (!request.force && this.inFlight) return this.inFlight;

    const generation = ++this.generation;
    const withStatus = this.statusWanted;
    this.statusWanted = false;

    const early = (part: Result) => {
      if (generation === this.generation) this.target.apply(part);
    };
    const read = this.target.read(withStatus, early).then(
      (result) => {
        if (generation === this.generation) this.target.apply(result);
      },
      (error: unknown) => {
        if (generation === this.generation) this.target.fail(errorMessage(error));
      },
    );
    const tracked = read.finally(() => {
      if (this.inFlight === tracked) this.inFlight = null;
    });
    this.inFlight = tracked;
    return tracked;
  }

  /** Drops the read under way: its result is never applied. */
  invalidate(): void {
    this.generation++;
    this.inFlight = null;
  }
}
