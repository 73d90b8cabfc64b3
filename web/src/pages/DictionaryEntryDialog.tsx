// The dialog that adds a dictionary entry or changes one: the correct form and its variants.
import { useRef, useState, type ReactElement } from "react";
import { add_dictionary_entry, edit_dictionary_entry } from "../foundation/commands";
import type { DictionaryEntry, DictionarySaveResult } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { FormDialog, SaveActions, use_selected_field, use_shown_failure } from "../foundation/ui/dialogs";
import { use_action } from "../foundation/use_action";
import { correct_max_length, split_variants } from "./dictionary_text";

export interface DictionaryEntryDialogProps {
  entry: DictionaryEntry | null;
  // The saved answer, or null when closed without saving.
  onClose: (result: DictionarySaveResult | null) => void;
}

export function DictionaryEntryDialog({ entry, onClose }: DictionaryEntryDialogProps): ReactElement {
  const correct_field = useRef<HTMLInputElement>(null);
  const alert_box = useRef<HTMLDivElement>(null);
  // The failure stays until the user types.
  const save = use_action({ keep_error: true });
  const [correct, set_correct] = useState(entry?.correct ?? "");
  const [variants, set_variants] = useState(entry?.variants.join("\n") ?? "");
  use_selected_field(correct_field);
  use_shown_failure(alert_box, save.error);

  // A save under way is let finish, so that its outcome is not lost with the dialog.
  const cancel = () => {
    if (!save.busy) onClose(null);
  };
  const submit = async () => {
    const input = { correct, variants: split_variants(variants) };
    const answer: { result?: DictionarySaveResult } = {};
    const saved = await save.run(async () => {
      answer.result = entry === null ? await add_dictionary_entry(input) : await edit_dictionary_entry(entry.id, input);
    }, "辞書の項目を保存できませんでした");
    if (saved && answer.result !== undefined) onClose(answer.result);
  };
  const typed = (set: (text: string) => void) => (text: string) => {
    set(text);
    save.clear_error();
  };

  return (
    <FormDialog
      className="dictionary-dialog"
      labelledBy="dictionary-dialog-title"
      describedBy="dictionary-dialog-help"
      onCancel={cancel}
      onSubmit={() => void submit()}
    >
      <h2 id="dictionary-dialog-title">{entry === null ? "辞書への追加" : "辞書の項目の編集"}</h2>
      <p id="dictionary-dialog-help" className="muted">
        誤った表記を、正しい表記へ置き換えます。過去の会議にもすぐ効きますが、保存した文字起こしは変わりません。辞書は、このパソコンの中だけに保存します（外へは送りません）。
      </p>
      <label className="field">
        <span>正しい表記</span>
        <input
          ref={correct_field}
          type="text"
          maxLength={correct_max_length}
          autoComplete="off"
          placeholder="ソルベダ"
          value={correct}
          onChange={(e) => typed(set_correct)(e.target.value)}
        />
      </label>
      <label className="field">
        <span>誤った表記</span>
        <textarea
          rows={3}
          placeholder="そるべだ、反る部だ"
          aria-describedby="dictionary-variants-hint"
          value={variants}
          onChange={(e) => typed(set_variants)(e.target.value)}
        />
        <small id="dictionary-variants-hint">
          読点（、）か改行で区切ります。ひらがなとカタカナは同じとみなし、完全に同じ語だけを置き換えます。
        </small>
      </label>
      {save.error !== null && (
        <CauseAlert
          boxRef={alert_box}
          lead={entry === null ? "辞書へ追加できませんでした。" : "辞書の項目を直せませんでした。"}
          cause={save.error}
        />
      )}
      <SaveActions tone="primary" busy={save.busy} onCancel={cancel} />
    </FormDialog>
  );
}
