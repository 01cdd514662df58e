import { describe, expect, it } from 'vitest';
import { Refresher } from '../src/refresher';
import { deferred, flush, type Deferred } from './fakeTransport';

/** A refresher whose reads the test finishes by hand. */
function setup() {
  const reads: Array<{ withStatus: boolean; result: Deferred<string>; early: (part: string) => void }> = [];
  const applied: string[] = [];
  const failed: string[] = [];
  const refresher = new Refresher<string>({
    read: (withStatus, early) => {
      const result = deferred<string>();
      reads.push({ withStatus, result, early });
      return result.promise;
    },
    apply: (result) => applied.push(result),
    fail: (message) => failed.push(message),
  });
  const read = (index: number) => {
    const entry = reads[index];
    if (!entry) throw new Error(`no read ${index}`);
    return entry;
  };
  return { refresher, reads, read, applied, failed };
}

describe('Refresher', () => {
  it('an unforced call joins the read in flight; a forced one starts a new read', async () => {
    const { refresher, reads } = setup();
    const first = refresher.refresh();
    expect(refresher.refresh()).toBe(first);
    expect(reads).toHaveLength(1);
    void refresher.refresh({ force: true });
    expect(reads).toHaveLength(2);
  });

  it('starts a new read once the one in flight has ended', async () => {
    const { refresher, reads, read, applied } = setup();
    void refresher.refresh();
    read(0).result.resolve('first');
    await flush();
    void refresher.refresh();
    expect(reads).toHaveLength(2);
    expect(applied).toEqual(['first']);
  });

  it('a stale read never overwrites a newer one', async () => {
    const { refresher, read, applied } = setup();
    void refresher.refresh();
    void refresher.refresh({ force: true });
    read(1).result.resolve('newer');
    await flush();
    read(0).result.resolve('older');
    await flush();
    expect(applied).toEqual(['newer']);
  });

  it("a read's early part is applied at once, unless a newer read has started", async () => {
    const { refresher, read, applied } = setup();
    void refresher.refresh();
    read(0).early('report');
    expect(applied).toEqual(['report']);
    void refresher.refresh({ force: true });
    read(0).early('stale report');
    read(1).early('newer report');
    read(1).result.resolve('newer report and status');
    await flush();
    expect(applied).toEqual(['report', 'newer report', 'newer report and status']);
  });

  it('a stale failure is dropped too; the newest failure is reported', async () => {
    const { refresher, read, failed } = setup();
    void refresher.refresh();
    void refresher.refresh({ force: true });
    read(0).result.reject(new Error('old failure'));
    read(1).result.reject('desktop_state failed');
    await flush();
    expect(failed).toEqual(['desktop_state failed']);
  });

  it('invalidating drops the read under way and forgets it', async () => {
    const { refresher, reads, read, applied } = setup();
    void refresher.refresh();
    refresher.invalidate();
    void refresher.refresh();
    expect(reads).toHaveLength(2);
    read(0).result.resolve('before the action');
    read(1).result.resolve('after');
    await flush();
    expect(applied).toEqual(['after']);
  });

  it('the status wish waits for the next read that starts, which consumes it', async () => {
    const { refresher, reads, read } = setup();
    void refresher.refresh();
    void refresher.refresh({ status: true }); // joins the read in flight; the wish waits
    read(0).result.resolve('x');
    await flush();
    void refresher.refresh();
    void refresher.refresh({ force: true });
    expect(reads.map((entry) => entry.withStatus)).toEqual([false, true, false]);
  });
});
