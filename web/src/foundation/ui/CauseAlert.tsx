// A failure as the page shows it everywhere: the lead sentence, then "原因: " with the cause.
import type { ReactElement, ReactNode, Ref } from "react";

export interface CauseAlertProps {
  lead: ReactNode;
  cause: string;
  // Extra classes beside "alert".
  className?: string;
  // Inside a region that is the alert already (a live region kept in place while empty).
  bare?: boolean;
  // Focusable by script, for a view that moves the focus to it.
  focusable?: boolean;
  boxRef?: Ref<HTMLDivElement>;
  children?: ReactNode;
}

export function CauseAlert({ lead, cause, className, bare = false, focusable = false, boxRef, children }: CauseAlertProps): ReactElement {
  return (
    <div
      ref={boxRef}
      className={className === undefined ? "alert" : `alert ${className}`}
      role={bare ? undefined : "alert"}
      tabIndex={focusable ? -1 : undefined}
    >
      <p>{lead}</p>
      <p className="alert-cause">原因: {cause}</p>
      {children}
    </div>
  );
}
