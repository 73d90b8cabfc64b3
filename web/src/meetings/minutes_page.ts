// The minutes page that the minutes tab shows: loaded when the tab is shown, asked for every
// second while a rebuild runs, and read again after a refused save. The last answer wins.
import { useCallback, useRef } from "react";
import { get_minutes } from "../foundation/commands";
import { use_load } from "../foundation/load";
import type { Loading } from "../foundation/loading";
import type { MinutesPage } from "../foundation/types";

const POLL_MS = 1000;

export type MinutesLoad = Loading<MinutesPage>;

export interface MinutesPageHolder {
  load: MinutesLoad;
  // An answer of the core's (a save, a rebuild): shown, and a read started before it is dropped.
  show: (page: MinutesPage) => void;
  reload_after_refusal: () => void;
}

const rebuild_running = (shown: MinutesLoad): number | null =>
  shown.state === "ready" && shown.value.rebuild?.state === "running" ? POLL_MS : null;

export function use_minutes_page(meeting_id: number, completed: boolean, visible: boolean): MinutesPageHolder {
  // Read each time the tab is shown; a poll goes on while it is hidden.
  const shows = useRef({ count: 0, visible: false });
  if (visible && !shows.current.visible) shows.current.count += 1;
  shows.current.visible = visible;
  const read = useCallback(() => get_minutes(meeting_id), [meeting_id]);
  const { load, show, reload } = use_load(completed && shows.current.count > 0 ? read : null, {
    log: "議事録を読み込めませんでした",
    poll: rebuild_running,
    poll_log: "議事録の進み具合を読み込めませんでした",
    again_on: shows.current.count,
  });
  const reload_after_refusal = () => void reload({ quiet: "断られたあと、議事録を読み直せませんでした" });
  return { load, show, reload_after_refusal };
}
