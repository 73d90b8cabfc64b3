// What a view has read from the core: still loading, ready with the value, or failed with the
// failure's text.
import { error_text } from "./error_text";

export type Loading<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "failed"; cause: string };

export const loading: Loading<never> = { state: "loading" };

export function ready<T>(value: T): Loading<T> {
  return { state: "ready", value };
}

export function failed(failure: unknown): Loading<never> {
  return { state: "failed", cause: error_text(failure) };
}

export function ready_value<T>(load: Loading<T>): T | null {
  return load.state === "ready" ? load.value : null;
}
