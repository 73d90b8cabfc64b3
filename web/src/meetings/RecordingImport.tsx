// Reading a recording file into a new meeting: the picker, then the import, one at a time. The
// problem is the frame's to keep, so that a failure that comes after the list has gone (the user
// left, or a recording took its place and ended the import) is shown by the next list.
import { useState, type ReactElement } from "react";
import { import_recording_file, pick_recording_file } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import type { MeetingRecord } from "../foundation/types";
import { use_action } from "../foundation/use_action";
import { use_alive } from "../foundation/use_alive";

export interface ImportProblem {
  problem: string | null;
  set_problem: (text: string | null) => void;
}

// `onPicked` is told as the import's line shows, in the same drawing.
export function use_recording_import(
  onImported: (meeting: MeetingRecord) => void,
  { problem, set_problem }: ImportProblem,
  onPicked?: () => void,
) {
  const action = use_action();
  const [name, set_name] = useState<string | null>(null);
  const alive = use_alive();

  // The failure is kept by the frame rather than in the guard, which drops it once the view has gone.
  const start = () =>
    action.run(async () => {
      set_problem(null);
      try {
        const picked = await pick_recording_file();
        if (picked !== null) {
          if (alive.current) {
            set_name(picked);
            onPicked?.();
          }
          const meeting = await import_recording_file();
          if (alive.current) onImported(meeting);
        }
      } catch (failure) {
        console.error("録音ファイルを読み込めませんでした", failure);
        set_problem(error_text(failure));
      }
      if (alive.current) set_name(null);
    });
  return { busy: action.busy, name, problem, start };
}

export type RecordingImport = ReturnType<typeof use_recording_import>;

export function ImportButton({ importing }: { importing: RecordingImport }): ReactElement {
  return (
    <button
      type="button"
      className="button button-secondary"
      aria-disabled={importing.busy || undefined}
      onClick={() => void importing.start()}
    >
      録音ファイルの読み込み
    </button>
  );
}

// The import's status and problem regions, always present. `yields` while a later notice takes the
// line: the page shows one line of news, the latest.
export function ImportStatus({ importing, yields = false }: { importing: RecordingImport; yields?: boolean }): ReactElement {
  return (
    <>
      <div role="status" className="import-status muted">
        {importing.name !== null && !yields && `「${importing.name}」を読み込んでいます。録音が長いと、少し時間がかかります。`}
      </div>
      <div role="alert" className="import-problem">
        {importing.problem !== null && (
          <div className="alert">
            <p>{importing.problem}</p>
            <p className="alert-cause">別のファイルを読み込むときは、もう一度「録音ファイルの読み込み」を押してください。</p>
          </div>
        )}
      </div>
    </>
  );
}
