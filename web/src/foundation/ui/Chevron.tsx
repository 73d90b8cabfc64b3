import type { ReactElement } from "react";

export function Chevron({ direction }: { direction: "forward" | "back" }): ReactElement {
  return <span className="chevron" data-direction={direction} aria-hidden="true" />;
}
