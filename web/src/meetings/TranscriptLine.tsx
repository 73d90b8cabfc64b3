// One line of the transcript: its time button, speaker, text with the dictionary's replacements,
// the editor while it is being corrected, and the dictionary offer after a correction.
import { memo, useCallback, type KeyboardEvent, type ReactElement } from "react";
import type { FocusTargets } from "../foundation/focus_targets";
import { format_ms_clock } from "../foundation/format";
import { is_edited_line, speaker_mark } from "../foundation/speakers";
import type { TranscriptLine as Line, TidiedPiece } from "../foundation/types";
import { pieces_of } from "./detail_text";
import type { Offer } from "./transcript_lines";

// What a line asks of its tab.
export interface LineActions {
  play: (start_ms: number) => void;
  start_edit: (position: number) => void;
  type: (text: string) => void;
  save: () => void;
  cancel: (position: number) => void;
  restore: (position: number) => void;
  register: () => void;
  lose_found: (position: number) => void;
}

export interface TranscriptLineProps {
  line: Line;
  // The line's text as the dictionary reads it, when the view has it.
  tidied: readonly TidiedPiece[] | undefined;
  position: number;
  // How many lines the transcript has: only some are in the document at a time.
  count: number;
  // Notes the line's drawn height for the windowed list.
  measure: (element: HTMLElement | null) => void;
  name: string;
  completed: boolean;
  available: boolean;
  // The id of the player's note, which explains a disabled time button.
  noteId: string;
  playing: boolean;
  bookmarked: boolean;
  found: boolean;
  // The edit text while this line is being edited.
  editing: string | null;
  problem: string | null;
  offer: Offer | null;
  targets: FocusTargets;
  actions: LineActions;
}

export const TranscriptLine = memo(function TranscriptLine(props: TranscriptLineProps): ReactElement {
  const { line, position: p, name, completed, editing, offer, targets, actions, measure } = props;
  const target = targets.target(`line:${p}`);
  const ref = useCallback(
    (element: HTMLElement | null) => {
      target(element);
      measure(element);
    },
    [target, measure],
  );
  const time = format_ms_clock(line.start_ms);
  const mark = speaker_mark(line.speaker);
  const is_editing = editing !== null;
  const edited = is_edited_line(line);
  return (
    <li
      ref={ref}
      className="line"
      tabIndex={-1}
      aria-posinset={p + 1}
      aria-setsize={props.count}
      data-row-key={p}
      data-position={p}
      data-speaker={line.speaker}
      data-editable={completed || undefined}
      data-editing={is_editing || undefined}
      data-playing={props.playing || undefined}
      data-edited={edited || undefined}
      data-bookmarked={props.bookmarked || undefined}
      data-found={props.found || undefined}
      aria-current={props.playing ? "true" : undefined}
      onBlur={() => actions.lose_found(p)}
    >
      <button
        type="button"
        className="line-time"
        aria-label={`${time} から再生`}
        aria-describedby={props.available ? undefined : props.noteId}
        disabled={!props.available}
        onClick={() => actions.play(line.start_ms)}
      >
        {time}
      </button>
      <span className="line-speaker">
        <span className="speaker-mark" data-shape={mark.shape} data-tone={mark.tone} aria-hidden="true" />
        {name}
      </span>
      <div className="line-body">
        {props.bookmarked && <span className="line-bookmark">しおり</span>}
        {is_editing ? (
          <>
            {edited && <p className="line-original">元の文: {line.original_text}</p>}
            <LineEditor text={editing} label={`${time} ${name} の文の編集`} inputRef={targets.target(`input:${p}`)} actions={actions} position={p} />
          </>
        ) : (
          <LineText text={line.text} tidied={props.tidied} />
        )}
        {props.problem !== null && (
          <p className="line-error" role="alert">
            {props.problem}
          </p>
        )}
        {edited && <span className="line-fixed">直した</span>}
        {completed && !is_editing && (
          <button
            ref={targets.target(`edit:${p}`)}
            type="button"
            className="line-edit"
            data-action="edit"
            aria-label={`${time} ${name} の文の編集`}
            onClick={() => actions.start_edit(p)}
          >
            編集
          </button>
        )}
        {completed && edited && (
          <button
            type="button"
            className="line-restore"
            data-action="restore"
            aria-label={`${time} ${name} の元に戻す`}
            onClick={() => actions.restore(p)}
          >
            元に戻す
          </button>
        )}
        {edited && !is_editing && <p className="line-original">元の文: {line.original_text}</p>}
        {offer !== null && <DictionaryOffer offer={offer} onRegister={actions.register} />}
      </div>
    </li>
  );
});

// The line's text with the dictionary applied; a replaced word shows its stored form on focus.
function LineText({ text, tidied }: { text: string; tidied: readonly TidiedPiece[] | undefined }): ReactElement {
  return (
    <p className="line-text">
      {pieces_of(text, tidied).map((piece, i) =>
        piece.original === null ? (
          <span key={i}>{piece.text}</span>
        ) : (
          <span
            key={i}
            className="line-replaced"
            tabIndex={0}
            title={`元の語: ${piece.original}`}
            onFocus={(e) => {
              const note = e.currentTarget.querySelector(".line-replaced-note");
              window.requestAnimationFrame(() => note?.scrollIntoView({ block: "nearest" }));
            }}
          >
            {piece.text}
            <span className="line-replaced-note">元の語: {piece.original}</span>
          </span>
        ),
      )}
    </p>
  );
}

interface LineEditorProps {
  text: string;
  label: string;
  position: number;
  inputRef: (element: HTMLElement | null) => void;
  actions: LineActions;
}

// Enter saves and Escape cancels; no line break can be typed.
function LineEditor({ text, label, position, inputRef, actions }: LineEditorProps): ReactElement {
  const on_key = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === "Enter") {
      e.preventDefault();
      if (!e.shiftKey) actions.save();
    } else if (e.key === "Escape") {
      e.preventDefault();
      actions.cancel(position);
    }
  };
  return (
    <>
      <textarea
        ref={inputRef}
        className="line-input"
        rows={2}
        maxLength={2000}
        aria-label={label}
        value={text}
        autoFocus
        onFocus={(e) => e.currentTarget.setSelectionRange(e.currentTarget.value.length, e.currentTarget.value.length)}
        onChange={(e) => actions.type(e.target.value)}
        onKeyDown={on_key}
      />
      <div className="line-actions">
        <button type="button" className="button button-secondary" onClick={actions.save}>
          保存
        </button>
        <button type="button" className="button button-quiet" onClick={() => actions.cancel(position)}>
          キャンセル
        </button>
        <small className="line-hint">Enter で保存・Esc でキャンセル</small>
      </div>
    </>
  );
}

// The pair that a correction offers for the dictionary, and the outcome of registering it.
function DictionaryOffer({ offer, onRegister }: { offer: Offer; onRegister: () => void }): ReactElement {
  const { pair, state } = offer;
  return (
    <div className="line-dictionary">
      <p className="line-dictionary-result" role="status">
        {state.kind === "done" ? state.message : ""}
      </p>
      {state.kind !== "done" && (
        <>
          <span className="line-pair">
            {pair.before} → {pair.after}
          </span>
          <button
            type="button"
            className="button button-secondary"
            data-action="register-dictionary"
            aria-label={`「${pair.before}」を「${pair.after}」として辞書に登録`}
            aria-disabled={state.kind === "busy" || undefined}
            onClick={onRegister}
          >
            {state.kind === "busy" ? "登録中…" : "辞書に登録"}
          </button>
        </>
      )}
      {state.kind === "error" && (
        <p className="line-error" role="alert">
          {state.message}
        </p>
      )}
    </div>
  );
}
