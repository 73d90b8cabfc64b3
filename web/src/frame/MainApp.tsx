import type { ReactElement } from "react";

export function MainApp(): ReactElement {
  return <div className="app" />;
}
