// The running recording, polled: every 250 ms while one runs, at the idle interval otherwise.
import { useCallback, useEffect, useRef, useState } from "react";
import { recording_status, take_stopped } from "../foundation/commands";
import type { RecordingStatus, StoppedNotice } from "../foundation/types";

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
  const [status, set_status] = useState<RecordingStatus | null>(null);
  const request = useRef(0);
  const was_recording = useRef(false);
  // Set at first and whenever the window shows again: a recording that ended meanwhile is then
  // handed over even though no poll saw it running.
  const fresh = useRef(true);
  const alive = useRef(true);
  const stopped = useRef(on_stopped);
  stopped.current = on_stopped;
  const has_callback = on_stopped !== undefined;

  const poll = useCallback(async () => {
    const mine = ++request.current;
    let answer: RecordingStatus | null;
    try {
      answer = await recording_status();
    } catch (failure) {
      if (alive.current) console.error(LEAD, failure);
      return;
    }
    if (!alive.current || mine !== request.current) return;
    set_status(answer);
    const ended = answer === null && (was_recording.current || fresh.current);
    was_recording.current = answer !== null;
    fresh.current = false;
    const callback = stopped.current;
    if (!ended || callback === undefined) return;
    try {
      const notice = await take_stopped();
      if (notice !== null && alive.current) stopped.current?.(notice);
    } catch (failure) {
      console.error(LEAD, failure);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void poll();
    return () => {
      alive.current = false;
    };
  }, [poll]);

  const recording = status !== null;
  useEffect(() => {
    const every = recording ? RECORDING_POLL_MS : idle_ms;
    if (every === undefined) return;
    const timer = setInterval(() => void poll(), every);
    return () => clearInterval(timer);
  }, [recording, idle_ms, poll]);

  useEffect(() => {
    if (!has_callback) return;
    const shown = () => {
      if (document.visibilityState !== "visible") return;
      fresh.current = true;
      void poll();
    };
    document.addEventListener("visibilitychange", shown);
    return () => document.removeEventListener("visibilitychange", shown);
  }, [has_callback, poll]);

  const refresh = useCallback(() => void poll(), [poll]);
  return { status, refresh };
}
