// The minutes page that the minutes tab shows: loaded when the tab is shown, asked for every
// second while a rebuild runs, and read again after a refused save. The last answer wins.
import { useCallback, useEffect, useRef, useState } from "react";
import { get_minutes } from "../foundation/commands";
import type { MinutesPage } from "../foundation/types";
import { failed, loading, ready, type Loading } from "../foundation/loading";

const POLL_MS = 1000;

export type MinutesLoad = Loading<MinutesPage>;

export interface MinutesPageHolder {
  load: MinutesLoad;
  show: (page: MinutesPage) => void;
  // The answer of a successful save: shown, and a reload started before it is dropped.
  show_saved: (page: MinutesPage) => void;
  reload_after_refusal: () => void;
}

export function use_minutes_page(meeting_id: number, completed: boolean, visible: boolean): MinutesPageHolder {
  const [load, set_load] = useState<MinutesLoad>(loading);
  const save_count = useRef(0);
  const reloading = useRef(false);
  const show = useCallback((p: MinutesPage) => set_load(ready(p)), []);
  const running = load.state === "ready" && load.value.rebuild?.state === "running";

  useEffect(() => {
    if (!visible || !completed) return;
    let alive = true;
    get_minutes(meeting_id).then(
      (p) => {
        if (alive) show(p);
      },
      (failure) => {
        console.error("議事録を読み込めませんでした", failure);
        if (alive) set_load(failed(failure));
      },
    );
    return () => {
      alive = false;
    };
  }, [meeting_id, completed, visible, show]);

  useEffect(() => {
    if (!running) return;
    let alive = true;
    const timer = window.setInterval(() => {
      get_minutes(meeting_id).then(
        (p) => {
          if (alive) show(p);
        },
        (failure) => console.error("議事録の進み具合を読み込めませんでした", failure),
      );
    }, POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [running, meeting_id, show]);

  const show_saved = (p: MinutesPage) => {
    save_count.current += 1;
    show(p);
  };

  const reload_after_refusal = () => {
    if (reloading.current) return;
    reloading.current = true;
    const count = save_count.current;
    get_minutes(meeting_id).then(
      (p) => {
        reloading.current = false;
        if (save_count.current === count) show(p);
      },
      (failure) => {
        reloading.current = false;
        console.error("断られたあと、議事録を読み直せませんでした", failure);
      },
    );
  };

  return { load, show, show_saved, reload_after_refusal };
}
