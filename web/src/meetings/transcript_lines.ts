// The state of the transcript's lines in one place: the line being edited, the problem shown under
// a line, the dictionary offer, and where the focus goes once the screen is updated. Answers that
// come back late carry the token of their offer and are dropped once it has been dismissed; a
// registration under way is not dismissed, so that its outcome is still read.
import type { CorrectionPair, TidiedPiece, TranscriptLine, TranscriptView } from "../foundation/types";

export const DIRTY_LINE = "いま直している行を、先に保存するか、やめてください（Enter で保存・Esc でキャンセル）。";

export type OfferState =
  | { kind: "offered" }
  | { kind: "busy" }
  | { kind: "done"; message: string }
  | { kind: "error"; message: string };

export interface Offer {
  token: number;
  position: number;
  pair: CorrectionPair;
  state: OfferState;
  // Dismissed while its registration ran: the outcome shows, but takes no focus.
  dismissed?: boolean;
}

// The elements a focus request can name.
export type FocusTarget =
  | { kind: "edit"; position: number }
  | { kind: "input"; position: number }
  | { kind: "name"; speaker: string }
  | { kind: "merge"; speaker: string }
  | { kind: "unmerge" };

export interface LinesState {
  editing: { position: number; text: string } | null;
  problem: { position: number; message: string } | null;
  offer: Offer | null;
  // The token of the offer that a save is waiting for, until it comes or is dismissed.
  awaited: number | null;
  focus: FocusTarget | null;
}

export type LinesAction =
  | { type: "dismiss" }
  | { type: "start"; position: number; view: TranscriptView }
  | { type: "type"; text: string }
  | { type: "close"; position: number }
  | { type: "problem"; position: number; message: string }
  | { type: "saved"; position: number; awaits: number | null }
  // `at` is where the answer has the restored line, should lines above it have gone meanwhile.
  | { type: "restored"; position: number; at: number }
  | { type: "offer"; token: number; position: number; pair: CorrectionPair }
  | { type: "offer_state"; token: number; state: OfferState }
  | { type: "focus"; target: FocusTarget | null };

export const no_lines_state: LinesState = { editing: null, problem: null, offer: null, awaited: null, focus: null };

// The focus key of a target: the key its element registers under.
export function focus_key(target: FocusTarget): string {
  switch (target.kind) {
    case "edit":
    case "input":
      return `${target.kind}:${target.position}`;
    case "name":
    case "merge":
      return `${target.kind}:${target.speaker}`;
    case "unmerge":
      return "unmerge";
  }
}

const closed = (state: LinesState, position: number): LinesState => ({
  ...state,
  editing: null,
  problem: null,
  focus: { kind: "edit", position },
});

export function lines_reducer(state: LinesState, action: LinesAction): LinesState {
  switch (action.type) {
    case "dismiss": {
      const offer = state.offer;
      if (offer?.state.kind === "busy")
        return offer.dismissed === true && state.awaited === null ? state : { ...state, offer: { ...offer, dismissed: true }, awaited: null };
      return offer === null && state.awaited === null ? state : { ...state, offer: null, awaited: null };
    }
    case "start": {
      const open = state.editing;
      const q = open === null || open.position === action.position ? undefined : action.view.lines[open.position];
      // A changed line stays open: the user saves or cancels it first.
      if (open !== null && q !== undefined && open.text.trim() !== q.text) {
        return {
          ...state,
          problem: { position: open.position, message: DIRTY_LINE },
          focus: { kind: "input", position: open.position },
        };
      }
      const text = action.view.lines[action.position]?.text ?? "";
      return { ...state, problem: null, editing: { position: action.position, text } };
    }
    case "type":
      return state.editing === null ? state : { ...state, editing: { ...state.editing, text: action.text }, problem: null };
    case "close":
      return closed(state, action.position);
    case "problem":
      return { ...state, problem: { position: action.position, message: action.message } };
    case "saved":
      return { ...closed(state, action.position), awaited: action.awaits };
    case "restored":
      return state.editing?.position === action.position
        ? closed(state, action.at)
        : { ...state, problem: null, focus: { kind: "edit", position: action.at } };
    case "offer":
      if (state.awaited !== action.token) return state;
      return { ...state, awaited: null, offer: { token: action.token, position: action.position, pair: action.pair, state: { kind: "offered" } } };
    case "offer_state": {
      const offer = state.offer;
      if (offer === null || offer.token !== action.token) return state;
      const focus: FocusTarget | null =
        action.state.kind === "done" && offer.dismissed !== true ? { kind: "edit", position: offer.position } : state.focus;
      return { ...state, offer: { ...offer, state: action.state }, focus };
    }
    case "focus":
      return { ...state, focus: action.target };
  }
}

const same_line = (a: TranscriptLine, b: TranscriptLine): boolean =>
  a.position === b.position &&
  a.start_ms === b.start_ms &&
  a.end_ms === b.end_ms &&
  a.speaker === b.speaker &&
  a.text === b.text &&
  (a.original_text ?? null) === (b.original_text ?? null);

const same_pieces = (a: readonly TidiedPiece[], b: readonly TidiedPiece[]): boolean =>
  a.length === b.length && a.every((piece, i) => piece.text === b[i]!.text && piece.original === b[i]!.original);

// `fresh` with each item that equals the one at its place in `old` replaced by that one; `old`
// itself when every item stayed.
function keep_same<T>(old: readonly T[], fresh: readonly T[], same: (a: T, b: T) => boolean): readonly T[] {
  let all = old.length === fresh.length;
  const out = fresh.map((item, i) => {
    const before = old[i];
    if (before !== undefined && same(before, item)) return before;
    all = false;
    return item;
  });
  return all ? old : out;
}

// `next` with every line and dictionary reading that did not change kept as the value shown.
export function keep_unchanged(shown: TranscriptView | null, next: TranscriptView): TranscriptView {
  if (shown === null) return next;
  return Object.freeze({
    ...next,
    lines: keep_same(shown.lines, next.lines, same_line) as TranscriptLine[],
    tidied: keep_same(shown.tidied, next.tidied, same_pieces) as TidiedPiece[][],
  });
}
