// Hooks that follow a CSS media query.
import { useEffect, useState } from "react";

function matches_now(query: string): boolean {
  try {
    return window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

export function media_matches(query: string): boolean {
  const [matches, set_matches] = useState(() => matches_now(query));
  useEffect(() => {
    let list: MediaQueryList;
    try {
      list = window.matchMedia(query);
    } catch {
      set_matches(false);
      return;
    }
    const follow = () => set_matches(list.matches);
    follow();
    list.addEventListener("change", follow);
    return () => list.removeEventListener("change", follow);
  }, [query]);
  return matches;
}

export const use_reduced_motion = (): boolean => media_matches("(prefers-reduced-motion: reduce)");
