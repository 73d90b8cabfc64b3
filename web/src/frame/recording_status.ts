// The running recording, polled: every 250 ms while one runs, at the idle interval otherwise.
import { useCallback, useEffect, useRef } from "react";
import { recording_status, take_stopped } from "../foundation/commands";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import type { RecordingStatus, StoppedNotice } from "../foundation/types";
import { use_alive } from "../foundation/use_alive";

export const RECORDING_POLL_MS = 250;
export const recording_idle_poll_ms = 2000;

const LEAD = "録音の状態を読み込めませんでした";

export function missing_voice_text(status: Pick<RecordingStatus, "own_voice_health" | "remote_voice_health">): string {
  const own = status.own_voice_health === "silent";
  const remote = status.remote_voice_health === "silent";
  if (own && remote) return "自分と相手の声";
  if (own) return "自分の声";
  if (remote) return "相手の声";
  return "";
}

export function use_recording_status(
  on_stopped?: (notice: StoppedNotice) => void,
  idle_ms?: number,
): { status: RecordingStatus | null; refresh: () => void } {
  const was_recording = useRef(false);
  // Set at first and whenever the window shows again: a recording that ended meanwhile is then
  // handed over even though no poll saw it running.
  const fresh = useRef(true);
  const alive = use_alive();
  const stopped = useRef(on_stopped);
  stopped.current = on_stopped;
  const has_callback = on_stopped !== undefined;

  const { load, reload } = use_load(recording_status, {
    log: LEAD,
    keep_on_failure: true,
    poll: (shown) => (ready_value(shown) !== null ? RECORDING_POLL_MS : (idle_ms ?? null)),
    landed: (answer) => {
      const ended = answer === null && (was_recording.current || fresh.current);
      was_recording.current = answer !== null;
      fresh.current = false;
      if (!ended || stopped.current === undefined) return;
      take_stopped().then(
        (notice) => {
          if (notice !== null && alive.current) stopped.current?.(notice);
        },
        (failure) => console.error(LEAD, failure),
      );
    },
  });
  const status = ready_value(load);
  const poll = useCallback(() => void reload(), [reload]);

  useEffect(() => {
    if (!has_callback) return;
    const shown = () => {
      if (document.visibilityState !== "visible") return;
      fresh.current = true;
      poll();
    };
    document.addEventListener("visibilitychange", shown);
    return () => document.removeEventListener("visibilitychange", shown);
  }, [has_callback, poll]);

  return { status, refresh: poll };
}
