// One action at a time, with the text of its last failure: the guard that the page's buttons and
// forms share. A press while the action runs is ignored; once the view has gone, nothing of the
// action's outcome is kept.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { error_text } from "./error_text";
import { SnapshotHolder } from "./snapshot_holder";

export interface ActionSnapshot {
  busy: boolean;
  // error_text of the last failure, until the next run (or clear_error).
  error: string | null;
}

export interface ActionOptions {
  // Still busy after a success: the view that ran it is about to be removed by its caller.
  hold?: boolean;
  // The last failure stays shown while the next run is under way.
  keep_error?: boolean;
  // The failure's text, for a view whose own rule differs from error_text.
  cause?: (failure: unknown) => string;
}

export class ActionGuard extends SnapshotHolder<ActionSnapshot> {
  private running = false;
  private attached = true;

  constructor(private readonly options: ActionOptions = {}) {
    super({ busy: false, error: null });
  }

  attach(): void {
    this.attached = true;
  }

  detach(): void {
    this.attached = false;
  }

  // Runs the work unless a run is under way. True when it succeeded and the view is still there;
  // a failure is written to the console with the given line and kept as the error at once. `after`
  // runs once the work has settled, success or not, before the next run is let in; the run ends
  // even when `after` rejects (its rejection is the caller's).
  readonly run = async (work: () => Promise<unknown>, log?: string, after?: () => Promise<unknown>): Promise<boolean> => {
    if (!this.begin()) return false;
    let error: string | null = null;
    try {
      await work();
    } catch (failure) {
      if (log !== undefined) console.error(log, failure);
      error = (this.options.cause ?? error_text)(failure);
      this.set({ busy: true, error });
    }
    try {
      if (after !== undefined) await after();
    } finally {
      this.end(error, error === null && this.options.hold === true);
    }
    return error === null && this.attached;
  };

  // The same guard for a caller that shows the failure itself (a dialog): it is handed on, not kept.
  // False when a run was under way and the work did not run.
  readonly run_or_throw = async (work: () => Promise<unknown>): Promise<boolean> => {
    if (!this.begin()) return false;
    try {
      await work();
    } catch (failure) {
      this.end(null);
      throw failure;
    }
    this.end(null, this.options.hold === true);
    return true;
  };

  // Ends a run that `hold` keeps busy, for a success after which the view stays after all.
  readonly release = (): void => {
    this.running = false;
    this.set({ ...this.snapshot(), busy: false });
  };

  readonly clear_error = (): void => {
    const now = this.snapshot();
    if (now.error !== null) this.set({ ...now, error: null });
  };

  private begin(): boolean {
    if (this.running) return false;
    this.running = true;
    this.set({ busy: true, error: this.options.keep_error === true ? this.snapshot().error : null });
    return true;
  }

  // Ends a run with its failure text or none; a held run stays busy.
  private end(error: string | null, hold = false): void {
    if (hold) return;
    this.running = false;
    this.set({ busy: false, error });
  }

  protected override set(next: ActionSnapshot): void {
    if (this.attached) super.set(next);
  }
}

export interface Action extends ActionSnapshot {
  run: ActionGuard["run"];
  run_or_throw: ActionGuard["run_or_throw"];
  release: () => void;
  clear_error: () => void;
}

// A new guard whenever `reset_on` changes (a view that shows another thing in the same place): the
// old run's outcome is dropped and the next press is let in at once.
export function use_action(options: ActionOptions = {}, reset_on?: unknown): Action {
  const held = useRef<{ key: unknown; guard: ActionGuard } | null>(null);
  if (held.current === null || !Object.is(held.current.key, reset_on)) held.current = { key: reset_on, guard: new ActionGuard(options) };
  const guard = held.current.guard;
  const snapshot = useSyncExternalStore(guard.subscribe, guard.snapshot);
  useEffect(() => {
    guard.attach();
    return () => guard.detach();
  }, [guard]);
  return { ...snapshot, run: guard.run, run_or_throw: guard.run_or_throw, release: guard.release, clear_error: guard.clear_error };
}
