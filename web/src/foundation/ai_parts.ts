// The AI-model state of one view: refreshed when the view is shown, every 500 ms while the
// download runs or a start or pause awaits its answer, and after start or pause. Only the answer to
// the latest request is applied, and nothing is applied once the view has gone. One start or pause
// at a time: a press while one is under way sends nothing, until its answer comes or a read shows
// the core in another state than at the press (an answer that never comes does not hold the buttons).
import { useEffect, useState, useSyncExternalStore } from "react";
import { get_ai_parts, pause_ai_parts, start_ai_parts } from "./commands";
import { error_text } from "./error_text";
import { Loader } from "./load";
import { ready_value } from "./loading";
import { SnapshotHolder } from "./snapshot_holder";
import type { PartsState } from "./types";

export interface AiPartsSnapshot {
  status: PartsState | null;
  problem: string | null;
  // A start or pause is under way, from the press until its answer.
  busy: boolean;
}

type Loaded = Omit<AiPartsSnapshot, "busy">;

export interface AiPartsCalls {
  get_ai_parts: () => Promise<PartsState>;
  start_ai_parts: () => Promise<PartsState>;
  pause_ai_parts: () => Promise<PartsState>;
}

export const AI_PARTS_POLL_MS = 500;

const nothing: Loaded = { status: null, problem: null };

export class AiPartsHolder extends SnapshotHolder<AiPartsSnapshot> {
  private shown = false;
  // The press under way, with the state it was made in.
  private acting: { from: PartsState["state"] | null } | null = null;
  private readonly loader: Loader<Loaded>;
  // A failed read shows its cause beside the last status, which goes on deciding the polling.
  private readonly read = async (): Promise<Loaded> => {
    try {
      return { status: await this.calls.get_ai_parts(), problem: null };
    } catch (failure) {
      console.error("AI モデルの状態を読み込めませんでした", failure);
      return { status: this.snapshot().status, problem: error_text(failure) };
    }
  };

  constructor(
    private readonly calls: AiPartsCalls = { get_ai_parts, start_ai_parts, pause_ai_parts },
    poll_ms: number = AI_PARTS_POLL_MS,
  ) {
    super({ ...nothing, busy: false });
    this.loader = new Loader<Loaded>({
      log: "AI モデルの状態を読み込めませんでした",
      poll: (shown, acting) => (acting || ready_value(shown)?.status?.state === "downloading" ? poll_ms : null),
    });
    this.loader.subscribe(() => this.publish());
  }

  private publish(): void {
    const loaded = ready_value(this.loader.snapshot()) ?? nothing;
    if (this.acting !== null && loaded.status !== null && loaded.status.state !== this.acting.from) this.acting = null;
    this.set({ ...loaded, busy: this.acting !== null });
  }

  show(): void {
    this.shown = true;
    this.loader.start(this.read);
  }

  hide(): void {
    this.shown = false;
    this.loader.stop();
  }

  readonly refresh = async (): Promise<void> => {
    await this.loader.reload();
  };

  readonly start = (): Promise<void> =>
    this.act(this.calls.start_ai_parts, "ダウンロードを始められませんでした");

  readonly pause = (): Promise<void> =>
    this.act(this.calls.pause_ai_parts, "一時停止できませんでした");

  private async act(command: () => Promise<PartsState>, lead: string): Promise<void> {
    if (this.acting !== null) return;
    const mine = { from: this.snapshot().status?.state ?? null };
    this.acting = mine;
    if (this.shown) this.publish();
    try {
      await this.loader.take(async () => ({ status: await command(), problem: null }));
    } catch (failure) {
      console.error(lead, failure);
      // Shown even when a newer request went out meanwhile: the user asked for this one.
      if (this.shown) this.loader.show({ status: this.snapshot().status, problem: `${lead}。${error_text(failure)}` });
    } finally {
      if (this.acting === mine) this.acting = null;
      if (this.shown) this.publish();
    }
  }
}

export interface AiParts extends AiPartsSnapshot {
  start: () => Promise<void>;
  pause: () => Promise<void>;
  refresh: () => Promise<void>;
}

export function use_ai_parts(): AiParts {
  const [holder] = useState(() => new AiPartsHolder());
  const snapshot = useSyncExternalStore(holder.subscribe, holder.snapshot);
  useEffect(() => {
    holder.show();
    return () => holder.hide();
  }, [holder]);
  return { ...snapshot, start: holder.start, pause: holder.pause, refresh: holder.refresh };
}
