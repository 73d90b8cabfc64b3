// The transcript of a meeting: speakers, bookmarks, lines with their editing, and the player.
import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactElement } from "react";
import {
  correction_pair,
  edit_transcript_line,
  get_transcript,
  merge_speakers,
  register_dictionary_pair,
  restore_transcript_line,
  set_speaker_name,
  unmerge_speakers,
} from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { use_focus_targets } from "../foundation/focus_targets";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import { focus_with_reveal } from "../foundation/reveal";
import { format_ms_clock } from "../foundation/format";
import { line_at_time } from "../foundation/helpers";
import { shown_speaker_name, speaker_choices, speaker_group_number } from "../foundation/speakers";
import type { BookmarkLine, MeetingRecord, TranscriptView } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { use_action } from "../foundation/use_action";
import { dictionary_pair_result_text, failed_speakers_notice, shown_line_text } from "./detail_text";
import { PlayerBar, use_playback } from "./player";
import { reveal_line } from "./reveal";
import { use_row_window } from "./row_window";
import { MergeDialog, SpeakerList, SpeakerNameDialog } from "./SpeakerList";
import { TranscriptLine, type LineActions } from "./TranscriptLine";
import { focus_key, keep_unchanged, lines_reducer, no_lines_state } from "./transcript_lines";

const no_lines: TranscriptView["lines"] = [];
const no_names: TranscriptView["speaker_names"] = {};

// Where an answer has the line stored at `position`: lines above it may have gone meanwhile, as
// another program deleted them. -1 when it has gone itself.
const index_of = (v: TranscriptView, position: number): number => v.lines.findIndex((l) => l.position === position);

export interface TranscriptTabProps {
  meeting: MeetingRecord;
  visible: boolean;
  reveal: number | null;
}

export function TranscriptTab({ meeting, visible, reveal }: TranscriptTabProps): ReactElement {
  const read = useCallback(() => get_transcript(meeting.id), [meeting.id]);
  const { load, show: replace, reload } = use_load(read, {
    log: "文字起こしを読み込めませんでした",
    // A changed view keeps the lines that stayed the same as they were, so that only the changed
    // ones are drawn again.
    merge: (fresh, shown) => keep_unchanged(shown, fresh),
  });
  const [state, dispatch] = useReducer(lines_reducer, no_lines_state);
  // Saving and restoring a line exclude each other; registering and undoing have guards of their own.
  const line_action = use_action();
  const registering = use_action();
  const undo = use_action();
  const tokens = useRef(0);
  const [naming, set_naming] = useState<string | null>(null);
  const [merge_from, set_merge_from] = useState<string | null>(null);
  const [found, set_found] = useState<number | null>(null);
  const revealed = useRef(false);
  // A line being brought into view: rendered wherever it is, and revealed again while the lines
  // around it are measured for the first time and so move it.
  const [wanted, set_wanted] = useState<number | null>(null);
  const settling = useRef<{ position: number; top: number | null; until: number } | null>(null);
  const targets = use_focus_targets();
  const note_id = useId();

  const view = ready_value(load);
  const completed = meeting.status === "completed";
  const is_file = meeting.form === "file";
  const lines = view?.lines ?? no_lines;
  const available = view?.audio_available ?? false;
  const playback = use_playback(meeting.id, available, is_file);
  const playing_line = view === null ? null : line_at_time(lines, playback.positionMs);
  const speakers = useMemo(() => speaker_choices(meeting.form, lines), [meeting.form, lines]);
  const groups = useMemo(() => speakers.filter((s) => speaker_group_number(s) !== null), [speakers]);
  const total_ms = useMemo(
    () => lines.reduce((most, l) => Math.max(most, l.end_ms), meeting.duration_seconds * 1000),
    [lines, meeting.duration_seconds],
  );
  const names = view?.speaker_names ?? no_names;
  const name_of = useCallback((key: string) => shown_speaker_name(names, key), [names]);
  const line_el = useCallback((position: number) => targets.get(`line:${position}`) ?? null, [targets]);

  // Only the lines in and near the view are rendered; the ones the tab works on stay too.
  const line_count = lines.length;
  const line_keys = useMemo(() => Array.from({ length: line_count }, (_, p) => String(p)), [line_count]);
  const editing_at = state.editing?.position;
  const problem_at = state.problem?.position;
  const offer_at = state.offer?.position;
  const kept = useMemo(
    () =>
      [editing_at, problem_at, offer_at, found, wanted, reveal].filter(
        (p): p is number => typeof p === "number" && p >= 0 && p < line_count,
      ),
    [editing_at, problem_at, offer_at, found, wanted, reveal, line_count],
  );
  const windowed = use_row_window(line_keys, null, kept);

  useLayoutEffect(() => {
    if (revealed.current || reveal === null || view === null) return;
    const el = line_el(reveal);
    if (el === null) return;
    revealed.current = true;
    set_found(reveal);
    bring_into_view(reveal);
  }, [reveal, view, line_el]);

  // After every drawing, while a line is settling: revealed again until it stays put, for at most
  // half a second (a scroll of the user's after that is left alone).
  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every render, on purpose
  useLayoutEffect(() => {
    const s = settling.current;
    if (s === null) return;
    const el = line_el(s.position);
    if (el === null) return;
    const top = el.getBoundingClientRect().top;
    if ((s.top !== null && Math.abs(top - s.top) < 0.5) || performance.now() > s.until) {
      settling.current = null;
      set_wanted(null);
      return;
    }
    reveal_line(el);
    s.top = el.getBoundingClientRect().top;
  });

  // Every focus request is carried out here, once the screen shows its target.
  useEffect(() => {
    if (state.focus === null) return;
    focus_with_reveal(targets.get(focus_key(state.focus)));
    dispatch({ type: "focus", target: null });
  }, [state.focus, targets]);

  const dismiss_offer = () => dispatch({ type: "dismiss" });

  function bring_into_view(position: number) {
    settling.current = { position, top: null, until: performance.now() + 500 };
    set_wanted(position);
  }

  const { pause } = playback;
  const pause_ref = useRef(pause);
  pause_ref.current = pause;
  useEffect(() => {
    if (visible) return;
    pause_ref.current();
    dispatch({ type: "dismiss" });
  }, [visible]);

  const save_edit = () => {
    const editing = state.editing;
    if (editing === null || view === null) return;
    const p = editing.position;
    void line_action.run(async () => {
      const line = view.lines[p];
      if (line === undefined) return;
      if (editing.text.trim() === line.text) {
        dispatch({ type: "close", position: p });
        return;
      }
      const before = shown_line_text(view, p);
      dismiss_offer();
      let v: TranscriptView;
      try {
        v = await edit_transcript_line(meeting.id, line.position, editing.text);
      } catch (failure) {
        dispatch({ type: "problem", position: p, message: error_text(failure) });
        return;
      }
      replace(v);
      const at = index_of(v, line.position);
      const token = at < 0 ? null : ++tokens.current;
      dispatch({ type: "saved", position: at < 0 ? p : at, awaits: token });
      if (token === null) return;
      correction_pair(before, shown_line_text(v, at)).then(
        (pair) => {
          if (pair !== null) dispatch({ type: "offer", token, position: at, pair });
        },
        (failure) => console.error("辞書に登録する語の組を出せませんでした", failure),
      );
    });
  };

  const restore = (p: number) =>
    void line_action.run(async () => {
      const line = view?.lines[p];
      if (line === undefined) return;
      dismiss_offer();
      try {
        const v = await restore_transcript_line(meeting.id, line.position);
        replace(v);
        const at = index_of(v, line.position);
        dispatch({ type: "restored", position: p, at: at < 0 ? p : at });
      } catch (failure) {
        dispatch({ type: "problem", position: p, message: error_text(failure) });
      }
    });

  const register = () => {
    const offer = state.offer;
    if (offer === null || offer.state.kind === "busy") return;
    const { token, pair } = offer;
    void registering.run(async () => {
      dispatch({ type: "offer_state", token, state: { kind: "busy" } });
      try {
        const result = await register_dictionary_pair(meeting.id, pair.before, pair.after);
        // The outcome is the answer's: the lines it replaced follow with the reload.
        dispatch({ type: "offer_state", token, state: { kind: "done", message: dictionary_pair_result_text(result) } });
      } catch (failure) {
        dispatch({ type: "offer_state", token, state: { kind: "error", message: error_text(failure) } });
        return;
      }
      await reload({ quiet: "登録のあと、文字起こしを読み直せませんでした" });
    });
  };

  const jump = (line: number | null) => {
    if (line === null) return;
    const target = lines[line];
    if (target === undefined) return;
    dismiss_offer();
    set_found(line);
    bring_into_view(line);
    if (available) playback.playFrom(target.start_ms);
  };

  const open_merge = (g: string) => {
    dismiss_offer();
    undo.clear_error();
    set_merge_from(g);
  };

  const undo_merge = () => {
    const from = view?.last_merge?.from;
    if (from === undefined || undo.busy) return;
    dismiss_offer();
    void undo.run(async () => {
      replace(await unmerge_speakers(meeting.id));
      dispatch({ type: "focus", target: { kind: "merge", speaker: from } });
    }, "まとめを外せませんでした");
  };

  const handlers: LineActions = {
    play: (start_ms) => {
      dismiss_offer();
      playback.playFrom(start_ms);
    },
    start_edit: (p) => {
      if (view === null) return;
      dismiss_offer();
      dispatch({ type: "start", position: p, view });
    },
    type: (text) => dispatch({ type: "type", text }),
    save: save_edit,
    cancel: (p) => dispatch({ type: "close", position: p }),
    restore,
    register,
    lose_found: (p) => {
      if (found === p) set_found(null);
    },
  };
  // The lines keep one set of actions, which call the newest handlers: an unchanged line is not
  // drawn again.
  const handlers_ref = useRef(handlers);
  handlers_ref.current = handlers;
  const actions = useMemo<LineActions>(() => {
    const h = () => handlers_ref.current;
    return {
      play: (start_ms) => h().play(start_ms),
      start_edit: (p) => h().start_edit(p),
      type: (text) => h().type(text),
      save: () => h().save(),
      cancel: (p) => h().cancel(p),
      restore: (p) => h().restore(p),
      register: () => h().register(),
      lose_found: (p) => h().lose_found(p),
    };
  }, []);

  const bookmarks = view?.bookmarks;
  const bookmarked = useMemo(() => new Set(bookmarks?.map((b) => b.line) ?? []), [bookmarks]);

  return (
    <div className="transcript">
      {meeting.status === "failed" && (
        <FailedNotice has_lines={lines.length > 0} groups={groups.length} voice_grouped={view?.voice_grouped === true} is_file={is_file} />
      )}
      {load.state === "loading" && <p role="status">文字起こしを読み込んでいます。</p>}
      {load.state === "failed" && <CauseAlert lead="文字起こしを読み込めませんでした。" cause={load.cause} />}
      {view !== null && lines.length === 0 && (
        <p className="muted">発言が見つかりませんでした。録音に声が入っていなかったかもしれません。</p>
      )}
      {view !== null && lines.length > 0 && completed && (
        <SpeakerList
          speakers={speakers}
          groups={groups}
          isFile={is_file}
          lastMerge={view.last_merge}
          nameOf={name_of}
          undoBusy={undo.busy}
          undoProblem={undo.error}
          targets={targets}
          onName={(s) => {
            dismiss_offer();
            set_naming(s);
          }}
          onMerge={open_merge}
          onUndo={undo_merge}
        />
      )}
      {view !== null && lines.length > 0 && (
        <>
          {view.bookmarks.length > 0 && <Bookmarks id={`${note_id}-bookmarks`} bookmarks={view.bookmarks} onJump={jump} />}
          <ol className="lines" ref={windowed.holder}>
            {windowed.spans.flatMap((span) => [
              ...(span.gap > 0 ? [<li key={`gap-${span.from}`} className="line-gap" aria-hidden="true" style={{ height: span.gap }} />] : []),
              ...lines.slice(span.from, span.to).map((line, i) => {
                const p = span.from + i;
                return (
              <TranscriptLine
                key={p}
                line={line}
                tidied={view.tidied[p]}
                position={p}
                count={lines.length}
                measure={windowed.measure}
                name={name_of(line.speaker)}
                completed={completed}
                available={available}
                noteId={note_id}
                playing={playing_line === p}
                bookmarked={bookmarked.has(p)}
                found={found === p}
                editing={state.editing?.position === p ? state.editing.text : null}
                problem={state.problem?.position === p ? state.problem.message : null}
                offer={state.offer?.position === p ? state.offer : null}
                targets={targets}
                actions={actions}
              />
                );
              }),
            ])}
            {windowed.tail > 0 && <li className="line-gap" aria-hidden="true" style={{ height: windowed.tail }} />}
          </ol>
          <PlayerBar playback={playback} available={available} totalMs={total_ms} noteId={note_id} />
        </>
      )}
      {naming !== null && (
        <SpeakerNameDialog
          speaker={naming}
          given={names[naming] ?? null}
          onSave={(name) => set_speaker_name(meeting.id, naming, name).then(replace)}
          onClose={() => {
            dispatch({ type: "focus", target: { kind: "name", speaker: naming } });
            set_naming(null);
          }}
        />
      )}
      {merge_from !== null && (
        <MergeDialog
          from={merge_from}
          groups={groups}
          nameOf={name_of}
          onMerge={(from, into) => merge_speakers(meeting.id, from, into).then(replace)}
          onClose={(merged) => {
            dispatch({ type: "focus", target: merged ? { kind: "unmerge" } : { kind: "merge", speaker: merge_from } });
            set_merge_from(null);
          }}
        />
      )}
    </div>
  );
}

// What a meeting whose processing stopped says above its transcript.
function FailedNotice(props: { has_lines: boolean; groups: number; voice_grouped: boolean; is_file: boolean }): ReactElement {
  const speakers = failed_speakers_notice(props.groups, props.voice_grouped, props.is_file);
  return (
    <>
      <p className="notice-inline">整形処理は途中で止まっています。ここに出ているのは、止まるまでにできた文字起こしです。</p>
      {props.has_lines && (
        <p className="muted" data-notice={speakers.notice}>
          {speakers.text}
        </p>
      )}
    </>
  );
}

function Bookmarks({ id, bookmarks, onJump }: { id: string; bookmarks: readonly BookmarkLine[]; onJump: (line: number | null) => void }): ReactElement {
  return (
    <section className="bookmarks" aria-labelledby={id}>
      <h2 id={id} className="bookmarks-title">
        しおり
      </h2>
      <ul className="bookmark-list">
        {bookmarks.map((b, i) => (
          <li key={i}>
            <button
              type="button"
              className="button-text bookmark-jump"
              aria-label={`しおり ${format_ms_clock(b.at_ms)} の行へ移る`}
              onClick={() => onJump(b.line)}
            >
              {format_ms_clock(b.at_ms)}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
