// Whether the view that asked is still on the page, for answers that arrive after it has gone.
import { useEffect, useRef, type MutableRefObject } from "react";

export function use_alive(): MutableRefObject<boolean> {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
