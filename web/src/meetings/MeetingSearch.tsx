// The meetings search: the text is searched 200 ms after the last keystroke, the latest answer
// wins, and the shown outcome is searched again, silently, when the list changes.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactElement } from "react";
import { search_meetings } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import type { MeetingHits } from "../foundation/types";
import { use_alive } from "../foundation/use_alive";

export const search_wait_ms = 200;

type Outcome = { query: string; results: MeetingHits[] } | null;

export function use_meeting_search() {
  const [text, set_text_state] = useState("");
  const [settled, set_settled] = useState("");
  const [outcome, set_outcome] = useState<Outcome>(null);
  const [problem, set_problem] = useState<string | null>(null);
  const [searching, set_searching] = useState(false);
  const sequence = useRef(0);
  const current = useRef("");
  const visible = useRef(false);
  const alive = use_alive();

  useEffect(() => {
    if (text === settled) return;
    const timer = setTimeout(() => set_settled(text), search_wait_ms);
    return () => clearTimeout(timer);
  }, [text, settled]);

  const run = useCallback(async (query: string, silent: boolean) => {
    const mine = ++sequence.current;
    if (!silent) {
      visible.current = true;
      set_searching(true);
      set_problem(null);
    }
    try {
      const results = await search_meetings(query);
      if (!alive.current || mine !== sequence.current) return;
      set_outcome({ query, results });
      set_problem(null);
    } catch (failure) {
      console.error("会議を探せませんでした", failure);
      if (!alive.current || mine !== sequence.current) return;
      set_problem(error_text(failure));
    }
    visible.current = false;
    set_searching(false);
  }, [alive]);

  const query = settled.trim();
  useEffect(() => {
    current.current = query;
    if (query === "") {
      sequence.current += 1;
      visible.current = false;
      set_outcome(null);
      set_problem(null);
      set_searching(false);
      return;
    }
    void run(query, false);
  }, [query, run]);

  const set_text = (next: string) => {
    set_text_state(next);
    if (next.trim() === "") set_settled("");
  };
  const clear = () => {
    set_text_state("");
    set_settled("");
  };
  const refresh = useCallback(() => {
    if (current.current !== "" && !visible.current) void run(current.current, true);
  }, [run]);
  return { text, set_text, clear, outcome, problem, searching, refresh };
}

export type MeetingSearch = ReturnType<typeof use_meeting_search>;

// The search field with its clear button, and the status and problem regions under it.
export function MeetingSearchBox({ search, count }: { search: MeetingSearch; count: number }): ReactElement {
  const search_field = useRef<HTMLInputElement>(null);
  const outcome = search.outcome;
  const on_search_key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape" && search.text !== "") {
      e.preventDefault();
      e.stopPropagation();
      search.clear();
      search_field.current?.focus();
    }
  };
  return (
    <>
      <div role="search" className="search">
        <span className="search-icon" aria-hidden="true">
          ⌕
        </span>
        <input
          ref={search_field}
          id="meeting-search"
          className="search-field"
          type="search"
          maxLength={100}
          autoComplete="off"
          aria-label="会議を探す"
          placeholder="会議の名前・文字起こし・議事録から探す"
          value={search.text}
          onChange={(e) => search.set_text(e.target.value)}
          onKeyDown={on_search_key}
        />
        {search.text !== "" && (
          <button
            type="button"
            className="button-text search-clear"
            onClick={() => {
              search.clear();
              search_field.current?.focus();
            }}
          >
            消去
          </button>
        )}
      </div>
      <div role="status" className="search-status">
        {search.searching ? (
          <span className="search-busy">探しています…</span>
        ) : outcome !== null && count === 0 ? (
          `「${outcome.query}」は見つかりませんでした。`
        ) : outcome !== null ? (
          <span className="visually-hidden">{`「${outcome.query}」に当たる会議が ${count} 件あります。`}</span>
        ) : null}
      </div>
      <div role="alert" className="search-problem">
        {search.problem !== null && <p className="alert-line">会議を探せませんでした。{search.problem}</p>}
      </div>
    </>
  );
}
