// Elements that a later focus request names by a key instead of a selector: each element takes
// the ref that `target` gives for its key and leaves the register when it goes.
import { useState } from "react";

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
