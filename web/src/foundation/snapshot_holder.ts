// A value that views follow through useSyncExternalStore: the current snapshot and the listeners
// told of every new one.
export class SnapshotHolder<T> {
  private current: T;
  private readonly listeners = new Set<() => void>();

  constructor(initial: T) {
    this.current = initial;
  }

  readonly snapshot = (): T => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected set(next: T): void {
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  }
}
