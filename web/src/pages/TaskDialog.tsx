// The dialog that changes one ToDo item's text, owner and due date. It checks nothing itself: the
// limits are the core's, and its refusal is shown here.
import { useRef, useState, type ReactElement } from "react";
import type { SpeakerChoice, TaskChange, TaskListEntry } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { FormDialog, SaveActions, use_selected_field, use_shown_failure } from "../foundation/ui/dialogs";
import { use_action } from "../foundation/use_action";
import { owner_choice, owner_from_choice } from "../meetings/detail_text";
import { OwnerPicker } from "../meetings/MinutesEditor";

export interface TaskDialogProps {
  item: TaskListEntry;
  speakers: readonly SpeakerChoice[];
  onSave: (change: TaskChange) => Promise<unknown>;
  onClose: (saved: boolean) => void;
}

export function TaskDialog({ item, speakers, onSave, onClose }: TaskDialogProps): ReactElement {
  const what_input = useRef<HTMLInputElement>(null);
  const alert_box = useRef<HTMLDivElement>(null);
  // Stays saving after a success: the page removes the dialog.
  const save = use_action({ hold: true });
  const [what, set_what] = useState(item.what);
  const [choice, set_choice] = useState(() => owner_choice(item.owner));
  const [due, set_due] = useState(item.due ?? "");
  use_selected_field(what_input);
  use_shown_failure(alert_box, save.error);

  const submit = async () => {
    if (await save.run(() => onSave({ what, who: owner_from_choice(choice), due: due === "" ? null : due }))) onClose(true);
  };
  const cancel = () => {
    if (!save.busy) onClose(false);
  };
  const typed =
    <T,>(set: (value: T) => void) =>
    (value: T) => {
      set(value);
      save.clear_error();
    };

  return (
    <FormDialog className="task-dialog" labelledBy="task-dialog-title" onCancel={cancel} onSubmit={() => void submit()}>
      <h2 id="task-dialog-title">ToDo の編集</h2>
      <label className="field">
        <span>内容</span>
        <input ref={what_input} type="text" autoComplete="off" value={what} onChange={(e) => typed(set_what)(e.target.value)} />
      </label>
      <div className="task-dialog-who">
        <OwnerPicker speakers={speakers} choice={choice} small={false} onChange={typed(set_choice)} />
      </div>
      <label className="field">
        <span>期限</span>
        <input type="text" autoComplete="off" value={due} onChange={(e) => typed(set_due)(e.target.value)} />
      </label>
      {save.error !== null && <CauseAlert boxRef={alert_box} lead="ToDo を直せませんでした。" cause={save.error} />}
      <SaveActions tone="primary" busy={save.busy} showSaving onCancel={cancel} />
    </FormDialog>
  );
}
