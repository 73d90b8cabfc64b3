import type { ReactElement } from "react";
import { MainApp } from "./MainApp";
import { MeetingPromptWindow, MiniWindow } from "./SmallWindows";

// The root view of a window, by its label; any other label is the main window.
export function PageRoot({ label }: { label: string }): ReactElement {
  if (label === "mini") return <MiniWindow />;
  if (label === "meeting-prompt") return <MeetingPromptWindow />;
  return <MainApp />;
}
