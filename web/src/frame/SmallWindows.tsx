import type { ReactElement } from "react";

export function MiniWindow(): ReactElement {
  return <div className="mini" />;
}

// Hidden until the core holds a prompt.
export function MeetingPromptWindow(): ReactElement {
  return <div className="prompt" hidden />;
}
