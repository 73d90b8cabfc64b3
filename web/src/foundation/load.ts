// A view's read from the core, kept as a Loading<T>: read when the view is shown, again on demand,
// and on an interval where the view polls. Only the answer to the latest request lands, and nothing
// lands once the view has gone or has asked for another read in its place. A poll is not sent while
// the latest request is still unanswered but goes as soon as that answers, so a core slower than
// the interval still moves the view, and a busy core is not asked again and again meanwhile. An
// answer that never comes does not stop the view: after a few intervals the next poll goes anyway
// and the late answer is dropped; the wait after that is twice as long, and after an answer twice
// what that answer took (never more than half a minute), so that a core that is merely slow still
// lands every answer. A first read, with nothing yet to show, is read again after a few seconds
// (then twice as long), so that a lost answer does not leave the view loading for ever; while
// nothing is shown, the first of those reads to answer lands.
import { useEffect, useState, useSyncExternalStore } from "react";
import { failed, loading, ready, type Loading } from "./loading";
import { SnapshotHolder } from "./snapshot_holder";

export interface LoadOptions<T> {
  // The console line of a failed read.
  log: string;
  // A failed read only writes its line, and what is shown stays (a poll that tries again anyway).
  keep_on_failure?: boolean;
  // How often to read again while this is shown, in ms; null while there is nothing to follow.
  // `acting` holds while an action's answer is awaited (`take`): the view may follow the core
  // meanwhile.
  poll?: (shown: Loading<T>, acting: boolean) => number | null;
  // The first read waits one interval, as the view was handed a fresh value to show meanwhile.
  poll_first?: boolean;
  // The console line of a failed poll, which then leaves what is shown; without it a failed poll is
  // a failed read.
  poll_log?: string;
  // The value to show for a fresh answer or a value given to `show`, given the one shown: the shown
  // one itself when nothing changed. A value that is the one shown sets nothing, so the view is not
  // drawn again.
  merge?: (fresh: T, shown: T | null) => T;
  // Told of every answer that lands, whether or not it changed what is shown.
  landed?: (value: T) => void;
  // A change drops what is shown and reads again from "loading" (another thing in the same place).
  reset_on?: unknown;
  // A change reads again, leaving what is shown until the answer (the view shown again).
  again_on?: unknown;
}

export interface ReadHow {
  // Shows "loading" until the answer.
  fresh?: boolean;
  // The console line of a failure that leaves what is shown.
  quiet?: string;
}

// A read of several calls may ask `current` between them and stop once its answer would be dropped.
export type Read<T> = (current: () => boolean) => Promise<T>;

// Intervals a poll's answer is awaited before the next poll goes anyway.
export const POLL_PATIENCE = 3;
// How long a first read's answer is awaited before it is read again, doubled on each give-up.
export const FIRST_READ_PATIENCE_MS = 5000;
// The longest any answer is awaited before the read goes again.
export const PATIENCE_CAP_MS = 30_000;

export class Loader<T> extends SnapshotHolder<Loading<T>> {
  private read: Read<T> | null = null;
  private last: { read: Read<T>; reset_on: unknown } | null = null;
  private latest = 0;
  // Counts the view's starts and stops: a failure is logged only while the view that asked is there.
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private every: number | null = null;
  // The latest request while it is unanswered; null once it has settled or been dropped.
  private unanswered: number | null = null;
  // Intervals that ran out while the latest request was unanswered, and how many it is given.
  private overdue = 0;
  private patience = POLL_PATIENCE;
  // Actions whose answers are awaited.
  private acting = 0;
  private first_timer: ReturnType<typeof setTimeout> | null = null;
  private first_patience = FIRST_READ_PATIENCE_MS;
  // First reads read again after their patience ran out: their answer still lands while nothing is shown.
  private given_up = new Set<number>();

  constructor(public options: LoadOptions<T>) {
    super(loading);
  }

  // The view shows `read`: a read other than the last one, or another reset_on, starts from "loading".
  start(read: Read<T>, reset_on?: unknown): void {
    const fresh = this.last !== null && (this.last.read !== read || !Object.is(this.last.reset_on, reset_on));
    this.last = { read, reset_on };
    this.read = read;
    this.generation += 1;
    this.patience = POLL_PATIENCE;
    this.first_patience = FIRST_READ_PATIENCE_MS;
    this.given_up.clear();
    this.schedule();
    if (this.options.poll_first !== true || this.every === null) void this.reload({ fresh });
  }

  stop(): void {
    this.read = null;
    this.await_first(null);
    this.drop_under_way();
    this.generation += 1;
    this.schedule();
  }

  // Reads now. Resolves true when the view that asked is still there once the read has settled.
  readonly reload = async (how: ReadHow = {}): Promise<boolean> => {
    const read = this.read;
    if (read === null) return false;
    const mine = this.send();
    const generation = this.generation;
    if (how.fresh === true) this.set(loading);
    try {
      const answer = read(() => mine === this.latest);
      if (this.snapshot().state === "loading") this.await_first(mine);
      const value = await answer;
      if (mine === this.latest || (this.given_up.has(mine) && this.snapshot().state === "loading")) this.land(value);
    } catch (failure) {
      const quiet = how.quiet ?? (this.options.keep_on_failure === true ? this.options.log : undefined);
      if (generation === this.generation) console.error(quiet ?? this.options.log, failure);
      if (mine === this.latest && quiet === undefined) this.set(failed(failure));
    } finally {
      this.answered(mine);
    }
    return generation === this.generation;
  };

  // An action whose answer is the value: it counts as the latest read, its answer lands unless a
  // newer read or answer came since, and its rejection is the caller's. `meanwhile` is shown until
  // then. An answer that a poll overtook is followed by one more read once no read is under way,
  // so that the view ends on what the core says after the action.
  readonly take = async (call: () => Promise<T>, meanwhile?: T): Promise<void> => {
    const mine = this.send();
    const generation = this.generation;
    this.acting += 1;
    let overtaken = false;
    try {
      if (meanwhile !== undefined) this.set(ready(meanwhile));
      this.schedule();
      const value = await call();
      if (mine === this.latest) this.land(value);
      else overtaken = true;
    } finally {
      this.acting -= 1;
      this.answered(mine);
      this.schedule();
    }
    if (overtaken && generation === this.generation && this.unanswered === null) {
      const quiet = this.options.poll_log;
      void this.reload(quiet === undefined ? {} : { quiet });
    }
  };

  // A value the view got otherwise (an action's answer): shown at once, and reads under way are dropped.
  readonly show = (value: T): void => {
    this.drop_under_way();
    this.present(value);
  };

  // Changes the shown value in place; nothing while no value is shown.
  readonly update = (change: (shown: T) => T): void => {
    const now = this.snapshot();
    if (now.state === "ready") this.show(change(now.value));
  };

  private send(): number {
    this.latest += 1;
    this.unanswered = this.latest;
    this.overdue = 0;
    return this.latest;
  }

  // Answers to requests sent so far are dropped from here on, so none of them holds the poll back.
  private drop_under_way(): void {
    this.given_up.clear();
    this.latest += 1;
    this.unanswered = null;
    this.poll_if_due();
  }

  private answered(mine: number): void {
    if (this.unanswered !== mine) return;
    this.unanswered = null;
    this.first_patience = FIRST_READ_PATIENCE_MS;
    this.patience = this.capped(2 * this.overdue);
    this.poll_if_due();
  }

  // A patience in intervals, at least the usual one and at most the cap.
  private capped(intervals: number): number {
    const most = this.every === null ? intervals : Math.floor(PATIENCE_CAP_MS / this.every);
    return Math.max(POLL_PATIENCE, Math.min(intervals, most));
  }

  // The read `mine` is read again when it is still unanswered with nothing shown once its
  // patience has run out (a read that polls has the poll's own give-up); null stops the wait.
  private await_first(mine: number | null): void {
    if (this.first_timer !== null) clearTimeout(this.first_timer);
    this.first_timer = null;
    if (mine === null) return;
    this.first_timer = setTimeout(() => {
      this.first_timer = null;
      if (this.unanswered !== mine || this.every !== null || this.snapshot().state !== "loading") return;
      this.given_up.add(mine);
      this.first_patience = Math.min(2 * this.first_patience, PATIENCE_CAP_MS);
      void this.reload();
    }, this.first_patience);
  }

  // A poll whose interval ran out while the answer was awaited goes at once.
  private poll_if_due(): void {
    if (this.overdue === 0) return;
    this.overdue = 0;
    this.poll();
  }

  private land(fresh: T): void {
    const value = this.present(fresh);
    this.options.landed?.(value);
  }

  // Shows `fresh` merged with the value shown, and answers what is then shown.
  private present(fresh: T): T {
    const now = this.snapshot();
    const shown = now.state === "ready" ? now.value : null;
    const value = this.options.merge === undefined ? fresh : this.options.merge(fresh, shown);
    if (!(now.state === "ready" && Object.is(value, shown))) this.set(ready(value));
    return value;
  }

  protected override set(next: Loading<T>): void {
    if (next.state !== "loading") this.given_up.clear();
    super.set(next);
    this.schedule();
  }

  // The interval follows what is shown; it is started again only when its length changes.
  private schedule(): void {
    const every = this.read === null ? null : (this.options.poll?.(this.snapshot(), this.acting > 0) ?? null);
    if (every === this.every) return;
    this.every = every;
    this.wait();
  }

  private wait(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const every = this.every;
    if (every === null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.tick();
    }, every);
  }

  private tick(): void {
    if (this.unanswered === null) return this.poll();
    this.overdue += 1;
    if (this.overdue < this.patience) return this.wait();
    // Given up: the late answer is dropped, and the next one is awaited twice as long.
    this.patience = this.capped(2 * this.patience);
    this.overdue = 0;
    this.poll();
  }

  // A poll, and the wait for the next one from its sending.
  private poll(): void {
    if (this.read === null || this.every === null) return;
    this.wait();
    const quiet = this.options.poll_log;
    void this.reload(quiet === undefined ? {} : { quiet });
  }
}

export interface Load<T> {
  load: Loading<T>;
  reload: Loader<T>["reload"];
  take: Loader<T>["take"];
  show: Loader<T>["show"];
  update: Loader<T>["update"];
}

// `read` is read when the view is shown and whenever it changes (give it from useCallback); null
// reads nothing for now and keeps what is shown.
export function use_load<T>(read: Read<T> | null, options: LoadOptions<T>): Load<T> {
  const [loader] = useState(() => new Loader<T>(options));
  loader.options = options;
  const load = useSyncExternalStore(loader.subscribe, loader.snapshot);
  const { reset_on, again_on } = options;
  useEffect(() => {
    if (read === null) return;
    loader.start(read, reset_on);
    return () => loader.stop();
  }, [loader, read, reset_on, again_on]);
  return { load, reload: loader.reload, take: loader.take, show: loader.show, update: loader.update };
}
