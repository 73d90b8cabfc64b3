export const UNKNOWN_CAUSE = "原因が分かりませんでした";

// The cause to show for a failed call: the core and the shell reject with bare strings.
export function error_text(value: unknown): string {
  if (typeof value === "string" && value !== "") return value;
  if (value instanceof Error && value.message !== "") return value.message;
  return UNKNOWN_CAUSE;
}
