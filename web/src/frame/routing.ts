// Which meetings view a meeting opens in, by its status.
import type { DetailTarget, MeetingRecord, ProcessingFailure } from "../foundation/types";

export type MeetingSubview =
  | { kind: "list" }
  | { kind: "choose"; meeting: MeetingRecord; justStopped: boolean; imported: boolean; notice: string | null }
  | { kind: "scheduled"; meeting: MeetingRecord }
  | { kind: "processing"; meeting: MeetingRecord }
  | { kind: "failed"; meeting: MeetingRecord; failure: ProcessingFailure | null }
  | { kind: "detail"; meeting: MeetingRecord; fromFailure: boolean; target?: DetailTarget };

// The view for a meeting whose status needs no further answer; "failed" first reads its failure
// record, and a running recording changes nothing (null).
export function subview_for(meeting: MeetingRecord, target?: DetailTarget): MeetingSubview | "failed" | null {
  switch (meeting.status) {
    case "scheduled":
      return { kind: "scheduled", meeting };
    case "processing":
    case "queued":
      return { kind: "processing", meeting };
    case "completed":
      return target === undefined
        ? { kind: "detail", meeting, fromFailure: false }
        : { kind: "detail", meeting, fromFailure: false, target };
    case "failed":
      return "failed";
    case "recorded":
      return { kind: "choose", meeting, justStopped: false, imported: false, notice: null };
    default:
      return null;
  }
}
