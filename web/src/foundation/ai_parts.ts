// The AI-model state of one view: refreshed when the view is shown, every 500 ms while the
// download runs, and after start or pause. Only the answer to the latest request is applied, and
// nothing is applied once the view has gone.
import { useEffect, useState, useSyncExternalStore } from "react";
import { get_ai_parts, pause_ai_parts, start_ai_parts } from "./commands";
import { error_text } from "./error_text";
import { SnapshotHolder } from "./snapshot_holder";
import type { PartsState } from "./types";

export interface AiPartsSnapshot {
  status: PartsState | null;
  problem: string | null;
}

export interface AiPartsCalls {
  get_ai_parts: () => Promise<PartsState>;
  start_ai_parts: () => Promise<PartsState>;
  pause_ai_parts: () => Promise<PartsState>;
}

export const AI_PARTS_POLL_MS = 500;

export class AiPartsHolder extends SnapshotHolder<AiPartsSnapshot> {
  private latest_request = 0;
  private shown = false;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly calls: AiPartsCalls = { get_ai_parts, start_ai_parts, pause_ai_parts },
    private readonly poll_ms: number = AI_PARTS_POLL_MS,
  ) {
    super({ status: null, problem: null });
  }

  show(): void {
    this.shown = true;
    void this.refresh();
  }

  hide(): void {
    this.shown = false;
    this.stop_polling();
  }

  readonly refresh = async (): Promise<void> => {
    const request = ++this.latest_request;
    try {
      const status = await this.calls.get_ai_parts();
      if (this.shown && request === this.latest_request) this.apply(status);
    } catch (failure) {
      console.error("AI モデルの状態を読み込めませんでした", failure);
      if (this.shown && request === this.latest_request) {
        this.set({ status: this.snapshot().status, problem: error_text(failure) });
      }
    }
  };

  readonly start = (): Promise<void> =>
    this.act(this.calls.start_ai_parts, "ダウンロードを始められませんでした");

  readonly pause = (): Promise<void> =>
    this.act(this.calls.pause_ai_parts, "一時停止できませんでした");

  private async act(command: () => Promise<PartsState>, lead: string): Promise<void> {
    const request = ++this.latest_request;
    try {
      const status = await command();
      if (this.shown && request === this.latest_request) this.apply(status);
    } catch (failure) {
      console.error(lead, failure);
      // Shown even when a newer request went out meanwhile: the user asked for this one.
      if (this.shown) this.set({ status: this.snapshot().status, problem: `${lead}。${error_text(failure)}` });
    }
  }

  private apply(status: PartsState): void {
    this.set({ status, problem: null });
    if (status.state === "downloading") this.start_polling();
    else this.stop_polling();
  }

  private start_polling(): void {
    if (this.timer !== null || !this.shown) return;
    this.timer = setInterval(() => void this.refresh(), this.poll_ms);
  }

  private stop_polling(): void {
    if (this.timer === null) return;
    clearInterval(this.timer);
    this.timer = null;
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
