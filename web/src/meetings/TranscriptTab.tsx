// The transcript of a meeting: speakers, bookmarks, lines with their editing, and the player.
import { useEffect, useId, useLayoutEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactElement } from "react";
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
import { format_ms_clock } from "../foundation/format";
import { line_at_time } from "../foundation/helpers";
import {
  is_edited_line,
  shown_speaker_name,
  speaker_choices,
  speaker_group_number,
  speaker_label,
  speaker_mark,
} from "../foundation/speakers";
import type { CorrectionPair, MeetingRecord, TranscriptView } from "../foundation/types";
import { ConfirmDialog } from "../foundation/ui/dialogs";
import { dictionary_pair_result_text, line_pieces, shown_line_text } from "./detail_text";
import { PlayerBar, use_playback } from "./player";
import { reveal_line } from "./reveal";

const DIRTY_LINE =
  "いま直している行を、先に保存するか、やめてください（Enter で保存・Esc でキャンセル）。";

type Load = { kind: "loading" } | { kind: "ready"; view: TranscriptView } | { kind: "error"; cause: string };
type OfferState = { kind: "offered" } | { kind: "busy" } | { kind: "done"; message: string } | { kind: "error"; message: string };
interface Offer {
  position: number;
  pair: CorrectionPair;
  state: OfferState;
}

function SpeakerNameDialog({
  speaker,
  given,
  onSave,
  onClose,
}: {
  speaker: string;
  given: string | null;
  onSave: (name: string) => Promise<unknown>;
  onClose: () => void;
}): ReactElement {
  const dialog = useRef<HTMLDialogElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const running = useRef(false);
  const [name, set_name] = useState(given ?? "");
  const [failure, set_failure] = useState<string | null>(null);
  const label = speaker_label(speaker);
  useEffect(() => {
    const d = dialog.current;
    if (d !== null && !d.open) d.showModal();
    field.current?.select();
    return () => {
      if (d?.open) d.close();
    };
  }, []);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (running.current) return;
    running.current = true;
    onSave(name).then(
      () => {
        running.current = false;
        onClose();
      },
      (rejection) => {
        running.current = false;
        set_failure(error_text(rejection));
      },
    );
  };
  return (
    <dialog
      ref={dialog}
      className="name-dialog speaker-name-dialog"
      aria-labelledby="speaker-name-title"
      aria-describedby="speaker-name-help"
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
    >
      <form className="name-form" onSubmit={submit}>
        <h2 id="speaker-name-title">{label}の名前の設定</h2>
        <p id="speaker-name-help" className="muted">
          この会議の「{label}」の発言すべてに、この名前を付けます。名前は会議の中身として、このパソコンの中だけに保存します（外へは送りません）。
        </p>
        <label className="field">
          <span>名前</span>
          <input
            ref={field}
            type="text"
            maxLength={30}
            placeholder="例: 佐藤さん"
            autoComplete="off"
            value={name}
            onChange={(e) => {
              set_name(e.target.value);
              set_failure(null);
            }}
          />
        </label>
        <p className="muted name-note">空にして保存すると、「{label}」に戻ります。</p>
        {failure !== null && (
          <div className="alert" role="alert">
            <p>名前を保存できませんでした。</p>
            <p className="alert-cause">原因: {failure}</p>
          </div>
        )}
        <div className="name-actions">
          <button type="submit" className="button button-secondary">
            保存
          </button>
          <button type="button" className="button button-quiet" onClick={onClose}>
            キャンセル
          </button>
        </div>
      </form>
    </dialog>
  );
}

export interface TranscriptTabProps {
  meeting: MeetingRecord;
  visible: boolean;
  reveal: number | null;
}

export function TranscriptTab({ meeting, visible, reveal }: TranscriptTabProps): ReactElement {
  const [load, set_load] = useState<Load>({ kind: "loading" });
  const [editing, set_editing] = useState<{ position: number; text: string } | null>(null);
  const [problem, set_problem] = useState<{ position: number; message: string } | null>(null);
  const [offer, set_offer] = useState<Offer | null>(null);
  const generation = useRef(0);
  const busy = useRef(false);
  const registering = useRef(false);
  const [naming, set_naming] = useState<string | null>(null);
  const [merge_from, set_merge_from] = useState<string | null>(null);
  const [merge_into, set_merge_into] = useState<string | null>(null);
  const merged = useRef(false);
  const [undo_busy, set_undo_busy] = useState(false);
  const [undo_problem, set_undo_problem] = useState<string | null>(null);
  const [found, set_found] = useState<number | null>(null);
  const revealed = useRef(false);
  const list = useRef<HTMLOListElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const focus_after = useRef<string | null>(null);
  const note_id = useId();
  const radio_name = useId();

  const view = load.kind === "ready" ? load.view : null;
  const completed = meeting.status === "completed";
  const lines = view?.lines ?? [];
  const available = view?.audio_available ?? false;
  const playback = use_playback(meeting.id, available, meeting.form === "file");
  const playing_line = view === null ? null : line_at_time(lines, playback.positionMs);
  const speakers = speaker_choices(meeting.form, lines);
  const groups = speakers.filter((s) => speaker_group_number(s) !== null);
  const total_ms = Math.max(meeting.duration_seconds * 1000, ...lines.map((l) => l.end_ms));
  const names = view?.speaker_names ?? {};
  const name_of = (key: string) => shown_speaker_name(names, key);

  useEffect(() => {
    let alive = true;
    set_load({ kind: "loading" });
    get_transcript(meeting.id).then(
      (v) => {
        if (alive) set_load({ kind: "ready", view: v });
      },
      (failure) => {
        console.error("文字起こしを読み込めませんでした", failure);
        if (alive) set_load({ kind: "error", cause: error_text(failure) });
      },
    );
    return () => {
      alive = false;
    };
  }, [meeting.id]);

  const line_el = (position: number) => list.current?.querySelector<HTMLElement>(`[data-position="${position}"]`) ?? null;
  const focus_selector = (selector: string) => root.current?.querySelector<HTMLElement>(selector)?.focus();

  useLayoutEffect(() => {
    if (revealed.current || reveal === null || view === null) return;
    const el = line_el(reveal);
    if (el === null) return;
    revealed.current = true;
    set_found(reveal);
    reveal_line(el);
  }, [reveal, view]);

  useEffect(() => {
    if (focus_after.current === null) return;
    focus_selector(focus_after.current);
    focus_after.current = null;
  });

  const dismiss_offer = () => {
    set_offer(null);
    generation.current += 1;
  };

  const { pause } = playback;
  useEffect(() => {
    if (visible) return;
    pause();
    dismiss_offer();
  }, [visible]);

  const replace = (v: TranscriptView) => set_load({ kind: "ready", view: v });
  const edit_button = (p: number) => `[data-position="${p}"] [data-action="edit"]`;

  const start_edit = (p: number) => {
    if (view === null) return;
    dismiss_offer();
    if (editing !== null && editing.position !== p) {
      const q = view.lines[editing.position];
      if (q !== undefined && editing.text.trim() !== q.text) {
        set_problem({ position: editing.position, message: DIRTY_LINE });
        focus_selector(`[data-position="${editing.position}"] textarea`);
        return;
      }
    }
    set_problem(null);
    set_editing({ position: p, text: view.lines[p]?.text ?? "" });
  };

  const cancel_edit = (p: number) => {
    set_editing(null);
    set_problem(null);
    focus_after.current = edit_button(p);
  };

  const save_edit = () => {
    if (editing === null || busy.current || view === null) return;
    const p = editing.position;
    const line = view.lines[p];
    if (line === undefined) return;
    if (editing.text.trim() === line.text) {
      cancel_edit(p);
      return;
    }
    const before = shown_line_text(view, p);
    dismiss_offer();
    busy.current = true;
    edit_transcript_line(meeting.id, p, editing.text).then(
      (v) => {
        busy.current = false;
        replace(v);
        cancel_edit(p);
        if (v.lines[p] === undefined) return;
        const g = generation.current;
        correction_pair(before, shown_line_text(v, p)).then(
          (pair) => {
            if (pair !== null && generation.current === g) set_offer({ position: p, pair, state: { kind: "offered" } });
          },
          (failure) => console.error("辞書に登録する語の組を出せませんでした", failure),
        );
      },
      (failure) => {
        busy.current = false;
        set_problem({ position: p, message: error_text(failure) });
      },
    );
  };

  const restore = (p: number) => {
    if (busy.current) return;
    dismiss_offer();
    busy.current = true;
    restore_transcript_line(meeting.id, p).then(
      (v) => {
        busy.current = false;
        replace(v);
        if (editing?.position === p) cancel_edit(p);
        else {
          set_problem(null);
          focus_after.current = edit_button(p);
        }
      },
      (failure) => {
        busy.current = false;
        set_problem({ position: p, message: error_text(failure) });
      },
    );
  };

  const register = () => {
    if (offer === null || offer.state.kind === "busy" || registering.current) return;
    const g = generation.current;
    const { position, pair } = offer;
    registering.current = true;
    set_offer({ ...offer, state: { kind: "busy" } });
    register_dictionary_pair(meeting.id, pair.before, pair.after).then(
      async (result) => {
        try {
          replace(await get_transcript(meeting.id));
        } catch (failure) {
          console.error("登録のあと、文字起こしを読み直せませんでした", failure);
        }
        registering.current = false;
        if (generation.current !== g) return;
        set_offer({ position, pair, state: { kind: "done", message: dictionary_pair_result_text(result) } });
        focus_after.current = edit_button(position);
      },
      (failure) => {
        registering.current = false;
        if (generation.current === g) set_offer({ position, pair, state: { kind: "error", message: error_text(failure) } });
      },
    );
  };

  const on_key = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === "Enter") {
      e.preventDefault();
      if (!e.shiftKey) save_edit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      if (editing !== null) cancel_edit(editing.position);
    }
  };

  const play_line = (start_ms: number) => {
    dismiss_offer();
    playback.playFrom(start_ms);
  };

  const jump = (line: number | null) => {
    if (line === null) return;
    const el = line_el(line);
    const target = lines[line];
    if (el === null || target === undefined) return;
    dismiss_offer();
    set_found(line);
    reveal_line(el);
    if (available) playback.playFrom(target.start_ms);
  };

  const open_merge = (g: string) => {
    dismiss_offer();
    set_undo_problem(null);
    set_merge_from(g);
    set_merge_into(groups.find((k) => k !== g) ?? null);
  };

  const undo_merge = () => {
    if (undo_busy || view?.last_merge == null) return;
    const from = view.last_merge.from;
    dismiss_offer();
    set_undo_busy(true);
    set_undo_problem(null);
    unmerge_speakers(meeting.id).then(
      (v) => {
        set_undo_busy(false);
        replace(v);
        focus_after.current = `[data-merge="${from}"]`;
      },
      (failure) => {
        console.error("まとめを外せませんでした", failure);
        set_undo_busy(false);
        set_undo_problem(error_text(failure));
      },
    );
  };

  const is_file = meeting.form === "file";
  const bookmarked = new Set(view?.bookmarks.map((b) => b.line) ?? []);

  return (
    <div ref={root} className="transcript">
      {meeting.status === "failed" && (
        <>
          <p className="notice-inline">整形処理は途中で止まっています。ここに出ているのは、止まるまでにできた文字起こしです。</p>
          {lines.length > 0 &&
            (groups.length > 0 ? (
              <p className="muted" data-notice="voice-groups">
                {is_file
                  ? `話している人を声で ${groups.length} 人に分けてから止まりました`
                  : `相手側を声で ${groups.length} 人に分けてから止まりました`}
              </p>
            ) : (
              <p className="muted" data-notice="voice-pending">
                {is_file
                  ? "話している人は、まだ声で分けていません（発言は「話し手」のままです）"
                  : "相手側は、まだ声で分けていません（発言は「相手」のままです）"}
              </p>
            ))}
        </>
      )}
      {load.kind === "loading" && <p role="status">文字起こしを読み込んでいます。</p>}
      {load.kind === "error" && (
        <div className="alert" role="alert">
          <p>文字起こしを読み込めませんでした。</p>
          <p className="alert-cause">原因: {load.cause}</p>
        </div>
      )}
      {view !== null && lines.length === 0 && (
        <p className="muted">発言が見つかりませんでした。録音に声が入っていなかったかもしれません。</p>
      )}
      {view !== null && lines.length > 0 && completed && (
        <div>
          {groups.length > 0 && (
            <p className="speakers-notice">
              {is_file ? `話している人を声で ${groups.length} 人に分けました` : `相手側を声で ${groups.length} 人に分けました`}
              {view.last_merge !== null && (
                <>
                  {" "}
                  <span className="unmerge-status">
                    「{name_of(view.last_merge.from)}」を「{name_of(view.last_merge.into)}」にまとめています
                  </span>{" "}
                  <button
                    type="button"
                    className="button-text"
                    data-action="unmerge"
                    aria-disabled={undo_busy || undefined}
                    onClick={undo_merge}
                  >
                    {undo_busy ? "解除中…" : "まとめの解除"}
                  </button>
                </>
              )}
            </p>
          )}
          {undo_problem !== null && (
            <div className="alert speaker-merge-error" role="alert">
              <p>まとめを外せませんでした。</p>
              <p className="alert-cause">原因: {undo_problem}</p>
            </div>
          )}
          <ul className="speakers" aria-label="話し手">
            {speakers.map((s) => {
              const mark = speaker_mark(s);
              return (
                <li key={s} className="speaker-entry" data-speaker={s}>
                  <span className="speaker-mark" data-shape={mark.shape} data-tone={mark.tone} aria-hidden="true" />
                  <b>{name_of(s)}</b>
                  <button
                    type="button"
                    className="button-text speaker-name-button"
                    data-name={s}
                    aria-label={`${speaker_label(s)}の名前の設定`}
                    onClick={() => {
                      dismiss_offer();
                      set_naming(s);
                    }}
                  >
                    名前の設定
                  </button>
                  {speaker_group_number(s) !== null && groups.length >= 2 && (
                    <button
                      type="button"
                      className="button-text"
                      data-action="merge"
                      data-merge={s}
                      aria-label={`${name_of(s)}を、ほかの話し手と同じ人としてまとめる`}
                      onClick={() => open_merge(s)}
                    >
                      同じ人としてまとめる
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
      )}
      {view !== null && lines.length > 0 && (
        <>
          {view.bookmarks.length > 0 && (
            <section className="bookmarks" aria-labelledby={`${note_id}-bookmarks`}>
              <h2 id={`${note_id}-bookmarks`} className="bookmarks-title">
                しおり
              </h2>
              <ul className="bookmark-list">
                {view.bookmarks.map((b, i) => (
                  <li key={i}>
                    <button
                      type="button"
                      className="button-text bookmark-jump"
                      aria-label={`しおり ${format_ms_clock(b.at_ms)} の行へ移る`}
                      onClick={() => jump(b.line)}
                    >
                      {format_ms_clock(b.at_ms)}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
          <ol ref={list} className="lines">
            {lines.map((line, p) => {
              const time = format_ms_clock(line.start_ms);
              const name = name_of(line.speaker);
              const mark = speaker_mark(line.speaker);
              const is_editing = editing?.position === p;
              const edited = is_edited_line(line);
              const mine_offer = offer?.position === p ? offer : null;
              return (
                <li
                  key={p}
                  className="line"
                  tabIndex={-1}
                  data-position={p}
                  data-speaker={line.speaker}
                  data-editable={completed || undefined}
                  data-editing={is_editing || undefined}
                  data-playing={playing_line === p || undefined}
                  data-edited={edited || undefined}
                  data-bookmarked={bookmarked.has(p) || undefined}
                  data-found={found === p || undefined}
                  aria-current={playing_line === p ? "true" : undefined}
                  onBlur={() => {
                    if (found === p) set_found(null);
                  }}
                >
                  <button
                    type="button"
                    className="line-time"
                    aria-label={`${time} から再生`}
                    aria-describedby={available ? undefined : note_id}
                    disabled={!available}
                    onClick={() => play_line(line.start_ms)}
                  >
                    {time}
                  </button>
                  <span className="line-speaker">
                    <span className="speaker-mark" data-shape={mark.shape} data-tone={mark.tone} aria-hidden="true" />
                    {name}
                  </span>
                  <div className="line-body">
                    {bookmarked.has(p) && <span className="line-bookmark">しおり</span>}
                    {is_editing ? (
                      <>
                        {edited && <p className="line-original">元の文: {line.original_text}</p>}
                        <textarea
                          className="line-input"
                          rows={2}
                          maxLength={2000}
                          aria-label={`${time} ${name} の文の編集`}
                          value={editing.text}
                          autoFocus
                          onFocus={(e) => e.currentTarget.setSelectionRange(e.currentTarget.value.length, e.currentTarget.value.length)}
                          onChange={(e) => {
                            set_editing({ position: p, text: e.target.value });
                            set_problem(null);
                          }}
                          onKeyDown={on_key}
                        />
                        <div className="line-actions">
                          <button type="button" className="button button-secondary" onClick={save_edit}>
                            保存
                          </button>
                          <button type="button" className="button button-quiet" onClick={() => cancel_edit(p)}>
                            キャンセル
                          </button>
                          <small className="line-hint">Enter で保存・Esc でキャンセル</small>
                        </div>
                      </>
                    ) : (
                      <p className="line-text">
                        {line_pieces(view, p).map((piece, i) =>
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
                    )}
                    {problem?.position === p && (
                      <p className="line-error" role="alert">
                        {problem.message}
                      </p>
                    )}
                    {edited && <span className="line-fixed">直した</span>}
                    {completed && !is_editing && (
                      <button
                        type="button"
                        className="line-edit"
                        data-action="edit"
                        aria-label={`${time} ${name} の文の編集`}
                        onClick={() => start_edit(p)}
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
                        onClick={() => restore(p)}
                      >
                        元に戻す
                      </button>
                    )}
                    {edited && !is_editing && <p className="line-original">元の文: {line.original_text}</p>}
                    {mine_offer !== null && (
                      <div className="line-dictionary">
                        <p className="line-dictionary-result" role="status">
                          {mine_offer.state.kind === "done" ? mine_offer.state.message : ""}
                        </p>
                        {mine_offer.state.kind !== "done" && (
                          <>
                            <span className="line-pair">
                              {mine_offer.pair.before} → {mine_offer.pair.after}
                            </span>
                            <button
                              type="button"
                              className="button button-secondary"
                              data-action="register-dictionary"
                              aria-label={`「${mine_offer.pair.before}」を「${mine_offer.pair.after}」として辞書に登録`}
                              aria-disabled={mine_offer.state.kind === "busy" || undefined}
                              onClick={register}
                            >
                              {mine_offer.state.kind === "busy" ? "登録中…" : "辞書に登録"}
                            </button>
                          </>
                        )}
                        {mine_offer.state.kind === "error" && (
                          <p className="line-error" role="alert">
                            {mine_offer.state.message}
                          </p>
                        )}
                      </div>
                    )}
                  </div>
                </li>
              );
            })}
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
            focus_after.current = `[data-name="${naming}"]`;
            set_naming(null);
          }}
        />
      )}
      {merge_from !== null && merge_into !== null && (
        <ConfirmDialog
          title={`「${name_of(merge_from)}」を「${name_of(merge_into)}」と同じ人としてまとめますか？`}
          confirmLabel="まとめる"
          confirmTone="primary"
          failureLead="まとめられませんでした。"
          onConfirm={() =>
            merge_speakers(meeting.id, merge_from, merge_into).then((v) => {
              merged.current = true;
              replace(v);
            })
          }
          onClose={(confirmed) => {
            focus_after.current = confirmed && merged.current ? '[data-action="unmerge"]' : `[data-merge="${merge_from}"]`;
            merged.current = false;
            set_merge_from(null);
            set_merge_into(null);
          }}
        >
          <p>
            {`「${name_of(merge_from)}」の発言が、すべて「${name_of(merge_into)}」になります。名前を付けていれば、その名前は外れます。議事録があれば、その ToDo の「担当」もそろいます。`}
          </p>
          <p>
            まとめたあとも、「まとめの解除」で元に戻せます（新しいまとめから 1 つずつ）。ただし、まとめたあとに議事録を作り直していたら、外しても議事録は戻らず、行と名前だけが戻ります。
          </p>
          {groups.length > 2 && (
            <fieldset className="merge-target">
              <legend>まとめる先</legend>
              {groups
                .filter((k) => k !== merge_from)
                .map((k) => (
                  <label key={k}>
                    <input type="radio" name={radio_name} checked={merge_into === k} onChange={() => set_merge_into(k)} />
                    {name_of(k)}
                  </label>
                ))}
            </fieldset>
          )}
        </ConfirmDialog>
      )}
    </div>
  );
}
