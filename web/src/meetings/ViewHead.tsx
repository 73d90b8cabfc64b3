// The head of a meeting's processing, scheduled and failure views: the back link "会議", the
// title with its rename button, and the state line under them.
import type { ReactElement } from "react";
import type { MeetingRecord } from "../foundation/types";
import { Chevron } from "../foundation/ui/Chevron";
import { RenameButton } from "../foundation/ui/dialogs";

export interface ViewHeadProps {
  meeting: Pick<MeetingRecord, "id" | "title">;
  onBack: () => void;
  onRename: (meeting: MeetingRecord) => void;
  state: string;
  stateClass: string;
}

export function ViewHead({ meeting, onBack, onRename, state, stateClass }: ViewHeadProps): ReactElement {
  return (
    <div className="page-head processing-head">
      <button type="button" className="button-text back-link" onClick={onBack}>
        <Chevron direction="back" />
        会議
      </button>
      <div className="title-row">
        <h1 id="page-title" tabIndex={-1}>
          {meeting.title}
        </h1>
        <RenameButton meeting={meeting} onRename={onRename} />
      </div>
      <p className={stateClass}>{state}</p>
    </div>
  );
}
