// The speakers of a completed meeting: the voice-group notice with the undo of the newest merge,
// the list with naming and merging, and the two dialogs that name and merge.
import { useId, useState, type ReactElement } from "react";
import type { FocusTargets } from "../foundation/focus_targets";
import { speaker_group_number, speaker_label, speaker_mark } from "../foundation/speakers";
import type { LastMerge } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { ConfirmDialog, NameDialog } from "../foundation/ui/dialogs";

export interface SpeakerListProps {
  speakers: readonly string[];
  groups: readonly string[];
  isFile: boolean;
  lastMerge: LastMerge | null;
  nameOf: (speaker: string) => string;
  undoBusy: boolean;
  undoProblem: string | null;
  targets: FocusTargets;
  onName: (speaker: string) => void;
  onMerge: (speaker: string) => void;
  onUndo: () => void;
}

export function SpeakerList(props: SpeakerListProps): ReactElement {
  const { speakers, groups, lastMerge, nameOf, targets } = props;
  return (
    <div>
      {groups.length > 0 && (
        <p className="speakers-notice">
          {props.isFile ? `話している人を声で ${groups.length} 人に分けました` : `相手側を声で ${groups.length} 人に分けました`}
          {lastMerge !== null && (
            <>
              {" "}
              <span className="unmerge-status">
                「{nameOf(lastMerge.from)}」を「{nameOf(lastMerge.into)}」にまとめています
              </span>{" "}
              <button
                ref={targets.target("unmerge")}
                type="button"
                className="button-text"
                data-action="unmerge"
                aria-disabled={props.undoBusy || undefined}
                onClick={props.onUndo}
              >
                {props.undoBusy ? "解除中…" : "まとめの解除"}
              </button>
            </>
          )}
        </p>
      )}
      {props.undoProblem !== null && (
        <CauseAlert className="speaker-merge-error" lead="まとめを外せませんでした。" cause={props.undoProblem} />
      )}
      <ul className="speakers" aria-label="話し手">
        {speakers.map((s) => {
          const mark = speaker_mark(s);
          return (
            <li key={s} className="speaker-entry" data-speaker={s}>
              <span className="speaker-mark" data-shape={mark.shape} data-tone={mark.tone} aria-hidden="true" />
              <b>{nameOf(s)}</b>
              <button
                ref={targets.target(`name:${s}`)}
                type="button"
                className="button-text speaker-name-button"
                data-name={s}
                aria-label={`${speaker_label(s)}の名前の設定`}
                onClick={() => props.onName(s)}
              >
                名前の設定
              </button>
              {speaker_group_number(s) !== null && groups.length >= 2 && (
                <button
                  ref={targets.target(`merge:${s}`)}
                  type="button"
                  className="button-text"
                  data-action="merge"
                  data-merge={s}
                  aria-label={`${nameOf(s)}を、ほかの話し手と同じ人としてまとめる`}
                  onClick={() => props.onMerge(s)}
                >
                  同じ人としてまとめる
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export interface SpeakerNameDialogProps {
  speaker: string;
  given: string | null;
  onSave: (name: string) => Promise<unknown>;
  onClose: () => void;
}

// Named after the speaker's default label, not its given name.
export function SpeakerNameDialog({ speaker, given, onSave, onClose }: SpeakerNameDialogProps): ReactElement {
  const label = speaker_label(speaker);
  return (
    <NameDialog
      id="speaker-name"
      className="speaker-name-dialog"
      title={`${label}の名前の設定`}
      help={`この会議の「${label}」の発言すべてに、この名前を付けます。名前は会議の中身として、このパソコンの中だけに保存します（外へは送りません）。`}
      label="名前"
      initial={given ?? ""}
      maxLength={30}
      placeholder="例: 佐藤さん"
      note={`空にして保存すると、「${label}」に戻ります。`}
      failureLead="名前を保存できませんでした。"
      onSave={onSave}
      onClose={onClose}
    />
  );
}

export interface MergeDialogProps {
  from: string;
  groups: readonly string[];
  nameOf: (speaker: string) => string;
  onMerge: (from: string, into: string) => Promise<unknown>;
  // Told whether the merge was made.
  onClose: (merged: boolean) => void;
}

// Merges one voice group into another; with more than two groups the user picks the target.
export function MergeDialog({ from, groups, nameOf, onMerge, onClose }: MergeDialogProps): ReactElement | null {
  const others = groups.filter((k) => k !== from);
  const [into, set_into] = useState<string | null>(others[0] ?? null);
  const radio_name = useId();
  if (into === null) return null;
  return (
    <ConfirmDialog
      title={`「${nameOf(from)}」を「${nameOf(into)}」と同じ人としてまとめますか？`}
      confirmLabel="まとめる"
      confirmTone="primary"
      failureLead="まとめられませんでした。"
      onConfirm={() => onMerge(from, into)}
      unsettledNote="もう、まとめられているかもしれません。閉じてから、文字起こしで確かめてください。"
      onClose={onClose}
    >
      <p>
        {`「${nameOf(from)}」の発言が、すべて「${nameOf(into)}」になります。名前を付けていれば、その名前は外れます。議事録があれば、その ToDo の「担当」もそろいます。`}
      </p>
      <p>
        まとめたあとも、「まとめの解除」で元に戻せます（新しいまとめから 1 つずつ）。ただし、まとめたあとに議事録を作り直していたら、外しても議事録は戻らず、行と名前だけが戻ります。
      </p>
      {groups.length > 2 && (
        <fieldset className="merge-target">
          <legend>まとめる先</legend>
          {others.map((k) => (
            <label key={k}>
              <input type="radio" name={radio_name} checked={into === k} onChange={() => set_into(k)} />
              {nameOf(k)}
            </label>
          ))}
        </fieldset>
      )}
    </ConfirmDialog>
  );
}
