import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { window_label } from "./foundation/bridge";
import { PageRoot } from "./frame/PageRoot";
import "./styles.css";

// The label is read once: a window's root never changes.
const label = window_label();
const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <PageRoot label={label} />
    </StrictMode>,
  );
}
