// The bookmark action and the voice meter bar, shared by the recording view and the mini window.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { add_bookmark } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { bookmark_note_text } from "../foundation/helpers";
import type { RecordingStatus } from "../foundation/types";
import { use_alive } from "../foundation/use_alive";

export const bookmark_note_ms = 3000;

export const level_percent = (level: number): number =>
  Math.round(Math.min(1, Math.max(0, Number.isFinite(level) ? level : 0)) * 100);

export interface BookmarkNote {
  text: string;
  kind: "done" | "refused";
}

export function use_bookmark(status: RecordingStatus | null, refusal_note?: string) {
  const [note, set_note] = useState<BookmarkNote | null>(null);
  const [shown, set_shown] = useState(0);
  const [adding, set_adding] = useState(false);
  const adding_ref = useRef(false);
  const seen = useRef<{ id: number; count: number; refused: boolean } | null>(null);
  const alive = use_alive();

  const show_note = useCallback((next: BookmarkNote) => {
    set_note(next);
    set_shown((n) => n + 1);
  }, []);
  const show = useCallback((ms: number, count: number) => show_note({ text: bookmark_note_text(ms, count), kind: "done" }), [show_note]);
  const refuse = useCallback(() => {
    if (refusal_note !== undefined) show_note({ text: refusal_note, kind: "refused" });
  }, [refusal_note, show_note]);

  useEffect(() => {
    if (shown === 0) return;
    const timer = setTimeout(() => set_note(null), bookmark_note_ms);
    return () => clearTimeout(timer);
  }, [shown]);

  useEffect(() => {
    if (status === null) {
      seen.current = null;
      return;
    }
    const last = seen.current;
    const now = { id: status.meeting_id, count: status.bookmark_count, refused: status.bookmark_refusal !== null };
    seen.current = now;
    if (last === null || last.id !== now.id) return;
    if (now.count > last.count && status.last_bookmark_ms !== null) show(status.last_bookmark_ms, now.count);
    else if (now.refused && !last.refused) refuse();
  }, [status, show, refuse]);

  const add = useCallback(
    async (on_failure: (text: string) => void) => {
      if (adding_ref.current) return;
      adding_ref.current = true;
      set_adding(true);
      try {
        const added = await add_bookmark();
        if (alive.current) {
          if (added === null) refuse();
          else show(added.at_ms, added.count);
        }
      } catch (failure) {
        console.error("しおりを付けられませんでした", failure);
        if (alive.current) on_failure(`しおりを付けられませんでした。${error_text(failure)}`);
      }
      adding_ref.current = false;
      if (alive.current) set_adding(false);
    },
    [refuse, show, alive],
  );
  return { note, adding, add, show, refuse };
}

export interface MeterBarProps {
  labelledBy: string;
  percent: number;
  fill: number;
  valueText?: string;
}

export function MeterBar({ labelledBy, percent, fill, valueText }: MeterBarProps): ReactElement {
  return (
    <div
      className="meter-bar"
      role="meter"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      aria-valuetext={valueText}
      aria-labelledby={labelledBy}
    >
      <div className="meter-fill" style={{ width: `${fill}%` }} />
    </div>
  );
}

// The two buttons that the recording view and the mini window share.
export function StopButton({ stopping, onStop }: { stopping: boolean; onStop: () => void }): ReactElement {
  return (
    <button type="button" className="button button-primary button-stop" aria-disabled={stopping} onClick={onStop}>
      {stopping ? "停止中" : "停止"}
    </button>
  );
}

// A press while stopping does nothing; a failure goes to the window's problem line.
export function BookmarkButton({
  stopping,
  bookmark,
  onProblem,
}: {
  stopping: boolean;
  bookmark: ReturnType<typeof use_bookmark>;
  onProblem: (text: string | null) => void;
}): ReactElement {
  return (
    <button
      type="button"
      className="button button-secondary button-bookmark"
      aria-disabled={stopping || bookmark.adding}
      onClick={() => {
        if (stopping) return;
        onProblem(null);
        void bookmark.add(onProblem);
      }}
    >
      しおり
    </button>
  );
}
