// Elements that a later focus request names by a key instead of a selector: each element takes
// the ref that `target` gives for its key and leaves the register when it goes.
import { useEffect, useMemo, useState } from "react";

export interface FocusTargets {
  target: (key: string) => (element: HTMLElement | null) => void;
  get: (key: string) => HTMLElement | undefined;
}

export function use_focus_targets(): FocusTargets {
  const [targets] = useState<FocusTargets>(() => {
    const elements = new Map<string, HTMLElement>();
    // One callback per key, so that React does not detach and attach it at every drawing.
    const refs = new Map<string, (element: HTMLElement | null) => void>();
    return {
      target: (key) => {
        let ref = refs.get(key);
        if (ref === undefined) {
          ref = (element) => {
            if (element !== null) elements.set(key, element);
            else elements.delete(key);
          };
          refs.set(key, ref);
        }
        return ref;
      },
      get: (key) => elements.get(key),
    };
  });
  return targets;
}

// The key no element registers: the page title.
export const page_title = "page-title";

export interface FocusRequests extends FocusTargets {
  // Focuses, right after the next drawing, the element registered under the key, or the element
  // handed over (a menu's button); when that is not in the page, the page title.
  request: (to: string | HTMLElement) => void;
}

export function use_focus_requests(): FocusRequests {
  const targets = use_focus_targets();
  const [pending, set_pending] = useState<{ to: string | HTMLElement } | null>(null);
  useEffect(() => {
    if (pending === null) return;
    set_pending(null);
    const element = typeof pending.to === "string" ? targets.get(pending.to) : pending.to;
    (element?.isConnected === true ? element : document.getElementById(page_title))?.focus();
  }, [pending, targets]);
  return useMemo(() => ({ ...targets, request: (to: string | HTMLElement) => set_pending({ to }) }), [targets]);
}
