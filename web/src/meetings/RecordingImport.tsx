// Reading a recording file into a new meeting: the picker, then the import, one at a time. A
// failure after the user left the meetings page is shown on the next visit, and so is one that the
// list had only just shown when a recording took its place (the core ends an import when a
// recording starts).
import { useEffect, useRef, useState, type ReactElement } from "react";
import { import_recording_file, pick_recording_file } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import type { MeetingRecord } from "../foundation/types";
import { use_action } from "../foundation/use_action";
import { use_alive } from "../foundation/use_alive";

// Survives the view.
let pending_import_problem: string | null = null;
// The problem the last list showed when it went, until the next list is shown.
let problem_left: string | null = null;

// The list has just given way to a recording: the problem it showed is shown on its next visit.
export function keep_import_problem(): void {
  if (problem_left !== null) pending_import_problem = problem_left;
  problem_left = null;
}

export function use_recording_import(onImported: (meeting: MeetingRecord) => void) {
  const action = use_action();
  const [name, set_name] = useState<string | null>(null);
  const [problem, set_problem] = useState<string | null>(null);
  // Set with the state, so that a problem the list goes before drawing is still its own.
  const held_problem = useRef<string | null>(null);
  const show_problem = (text: string | null) => {
    held_problem.current = text;
    set_problem(text);
  };
  const alive = use_alive();
  useEffect(() => {
    problem_left = null;
    if (pending_import_problem !== null) {
      held_problem.current = pending_import_problem;
      set_problem(pending_import_problem);
      pending_import_problem = null;
    }
    return () => {
      problem_left = held_problem.current;
    };
  }, []);

  // The failure is kept here rather than in the guard, which drops it once the view has gone.
  const start = () =>
    action.run(async () => {
      show_problem(null);
      try {
        const picked = await pick_recording_file();
        if (picked !== null) {
          if (alive.current) set_name(picked);
          const meeting = await import_recording_file();
          if (alive.current) onImported(meeting);
        }
      } catch (failure) {
        console.error("録音ファイルを読み込めませんでした", failure);
        if (alive.current) show_problem(error_text(failure));
        else pending_import_problem = error_text(failure);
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

// The import's status and problem regions, always present.
export function ImportStatus({ importing }: { importing: RecordingImport }): ReactElement {
  return (
    <>
      <div role="status" className="import-status muted">
        {importing.name !== null && `「${importing.name}」を読み込んでいます。録音が長いと、少し時間がかかります。`}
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
