// Playback of a meeting's two voices, kept aligned, and the player row.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { meeting_audio_url } from "../foundation/bridge";
import { playback_start } from "../foundation/commands";
import { format_clock } from "../foundation/format";

const TICK_MS = 200;
export const NO_AUDIO_NOTE = "音声が残っていないので、聞き直せません。文字起こしは読めます。";
const LOAD_ERROR = "音声を読み込めませんでした。";
const OWN_MISSING = "自分の声の音声を読み込めなかったので、相手の声だけを再生しています。";
const REMOTE_MISSING = "相手の声の音声を読み込めなかったので、自分の声だけを再生しています。";

interface Voice {
  el: HTMLAudioElement;
  failed: boolean;
}
interface Pair {
  own: Voice;
  remote: Voice;
}

export interface Playback {
  playing: boolean;
  positionMs: number;
  error: string | null;
  partial: string | null;
  playFrom: (ms: number) => void;
  toggle: () => void;
  seek: (ms: number) => void;
  pause: () => void;
}

export function use_playback(meetingId: number, available: boolean, one_voice: boolean): Playback {
  const [playing, set_playing] = useState(false);
  const [position, set_position] = useState(0);
  const [error, set_error] = useState<string | null>(null);
  const [partial, set_partial] = useState<string | null>(null);
  const pair = useRef<Pair | null>(null);
  const offset = useRef(0);
  const generation = useRef(0);
  const playing_ref = useRef(false);
  const position_ref = useRef(0);

  const set_playing_both = (v: boolean) => {
    playing_ref.current = v;
    set_playing(v);
  };
  const store_position = (ms: number) => {
    position_ref.current = ms;
    set_position(ms);
  };

  const active = (): { voice: Voice; remote: boolean } | null => {
    const p = pair.current;
    if (p === null) return null;
    if (!p.own.failed) return { voice: p.own, remote: false };
    if (!p.remote.failed) return { voice: p.remote, remote: true };
    return null;
  };
  const current_ms = (): number => {
    const a = active();
    if (a === null) return position_ref.current;
    const ms = a.voice.el.currentTime * 1000 + (a.remote ? offset.current : 0);
    return Math.max(0, Math.round(ms));
  };
  const pause_both = () => {
    pair.current?.own.el.pause();
    pair.current?.remote.el.pause();
  };

  const look = useCallback(() => {
    const p = pair.current;
    if (p === null) return;
    if (p.own.failed && p.remote.failed) {
      p.own.el.pause();
      p.remote.el.pause();
      set_playing_both(false);
      set_partial(null);
      set_error(LOAD_ERROR);
    } else if (!one_voice) {
      const ready = (v: Voice) => v.el.readyState >= HTMLMediaElement.HAVE_METADATA;
      if (p.own.failed && ready(p.remote)) set_partial(OWN_MISSING);
      else if (p.remote.failed && ready(p.own)) set_partial(REMOTE_MISSING);
    }
  }, [one_voice]);

  const make_pair = (): Pair => {
    const voice = (which: "own" | "remote"): Voice => {
      const el = new Audio();
      el.preload = "auto";
      const v: Voice = { el, failed: false };
      if (which === "remote" && one_voice) {
        v.failed = true;
        return v;
      }
      el.addEventListener("error", () => {
        v.failed = true;
        look();
      });
      el.addEventListener("loadedmetadata", look);
      el.src = meeting_audio_url(meetingId, which);
      return v;
    };
    return { own: voice("own"), remote: voice("remote") };
  };

  const start = async (at: number, play: boolean) => {
    if (!available) return;
    generation.current += 1;
    const g = generation.current;
    const p_ms = Math.max(0, Math.round(at));
    pair.current ??= make_pair();
    const p = pair.current;
    set_error(null);
    store_position(p_ms);
    let r = p_ms;
    try {
      r = (await playback_start(meetingId, p_ms)).remote_ms;
    } catch (failure) {
      console.error("再生の位置のずれを読み込めませんでした", failure);
    }
    if (generation.current !== g) return;
    offset.current = p_ms - r;
    p.own.el.currentTime = p_ms / 1000;
    if (!one_voice) p.remote.el.currentTime = r / 1000;
    if (!play) return;
    const attempt = (v: Voice) => v.el.play().then(
      () => true,
      () => false,
    );
    const [own_ok, remote_ok] = await Promise.all([attempt(p.own), one_voice ? Promise.resolve(false) : attempt(p.remote)]);
    if (generation.current !== g) return;
    if (!own_ok) p.own.failed = true;
    if (!one_voice && !remote_ok) p.remote.failed = true;
    if (!one_voice && own_ok !== remote_ok) set_partial(own_ok ? REMOTE_MISSING : OWN_MISSING);
    if (own_ok || remote_ok) set_playing_both(true);
    else {
      pause_both();
      set_playing_both(false);
      set_error(LOAD_ERROR);
    }
  };

  const pause = () => {
    // A start still under way gives up too: nothing begins to play after a pause.
    generation.current += 1;
    if (!playing_ref.current) return;
    store_position(current_ms());
    pause_both();
    set_playing_both(false);
  };

  // The timer calls the newest tick, which reads only the voices and the refs.
  const tick = useRef(() => {});
  tick.current = () => {
    const a = active();
    if (!playing_ref.current || a === null) return;
    store_position(current_ms());
    if (a.voice.el.ended) {
      pause_both();
      set_playing_both(false);
    }
  };
  useEffect(() => {
    if (!available) return;
    const timer = window.setInterval(() => tick.current(), TICK_MS);
    return () => window.clearInterval(timer);
  }, [available]);

  useEffect(
    () => () => {
      generation.current += 1;
      const p = pair.current;
      pair.current = null;
      for (const v of p === null ? [] : [p.own, p.remote]) {
        v.el.pause();
        v.el.removeAttribute("src");
        v.el.load();
      }
    },
    [meetingId],
  );

  return {
    playing,
    positionMs: position,
    error,
    partial,
    playFrom: (ms) => void start(ms, true),
    seek: (ms) => void start(ms, playing_ref.current),
    toggle: () => {
      if (playing_ref.current) pause();
      else void start(active()?.voice.el.ended === true ? 0 : position_ref.current, true);
    },
    pause,
  };
}

export interface PlayerBarProps {
  playback: Playback;
  available: boolean;
  totalMs: number;
  noteId: string;
}

export function PlayerBar({ playback, available, totalMs, noteId }: PlayerBarProps): ReactElement {
  const shown = Math.min(playback.positionMs, totalMs);
  const time = `${format_clock(Math.floor(shown / 1000))} / ${format_clock(Math.floor(totalMs / 1000))}`;
  let note: ReactElement | null = null;
  if (!available) note = <>{NO_AUDIO_NOTE}</>;
  return (
    <div className="player" role="group" aria-label="再生">
      <button
        type="button"
        className="button button-secondary player-toggle"
        data-playing={playback.playing || undefined}
        disabled={!available}
        onClick={playback.toggle}
      >
        {playback.playing ? "一時停止" : "再生"}
      </button>
      <span className="player-time" aria-hidden="true">
        {time}
      </span>
      <input
        type="range"
        className="player-seek"
        aria-label="再生位置"
        aria-valuetext={time}
        min={0}
        max={Math.max(1, totalMs)}
        step={1000}
        value={shown}
        disabled={!available}
        onChange={(e) => playback.seek(Number(e.target.value))}
      />
      {available ? (
        <p
          id={noteId}
          className="player-note"
          role={playback.error !== null ? "alert" : playback.partial !== null ? "status" : undefined}
        >
          {playback.error ?? playback.partial ?? ""}
        </p>
      ) : (
        <p id={noteId} className="player-note">
          {note}
        </p>
      )}
    </div>
  );
}
