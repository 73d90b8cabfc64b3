// The state of the transcript's lines in one place: the line being edited, the problem shown under
// a line, the dictionary offer, and where the focus goes once the screen is updated. Answers that
// come back late carry the token of their offer and are dropped once it has been dismissed.
import type { CorrectionPair, TranscriptView } from "../foundation/types";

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
  | { type: "restored"; position: number }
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
    case "dismiss":
      return state.offer === null && state.awaited === null ? state : { ...state, offer: null, awaited: null };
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
        ? closed(state, action.position)
        : { ...state, problem: null, focus: { kind: "edit", position: action.position } };
    case "offer":
      if (state.awaited !== action.token) return state;
      return { ...state, awaited: null, offer: { token: action.token, position: action.position, pair: action.pair, state: { kind: "offered" } } };
    case "offer_state": {
      const offer = state.offer;
      if (offer === null || offer.token !== action.token) return state;
      const focus: FocusTarget | null = action.state.kind === "done" ? { kind: "edit", position: offer.position } : state.focus;
      return { ...state, offer: { ...offer, state: action.state }, focus };
    }
    case "focus":
      return { ...state, focus: action.target };
  }
}
