// The application update's status, polled every 2 s while a check or an installation runs and
// every 60 s otherwise; one check or installation at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { app_update_status, check_app_update, install_app_update } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import type { AppUpdate } from "../foundation/frame_types";
import type { AppUpdateStatus } from "../foundation/types";
import { has_offered_update, install_refusal_text, offered_update_version } from "../foundation/update_text";
import { use_action } from "../foundation/use_action";

export const update_poll_busy_ms = 2000;
export const update_poll_idle_ms = 60000;

export function use_app_update(): AppUpdate {
  const [status, set_status_state] = useState<AppUpdateStatus | null>(null);
  const [problem, set_problem] = useState<string | null>(null);
  const current = useRef<AppUpdateStatus | null>(null);
  const request = useRef(0);
  const shown = useRef(true);
  // One check or installation at a time; their failures take two rules, so the text is kept here.
  const { run } = use_action();

  const set_status = useCallback((next: AppUpdateStatus) => {
    current.current = next;
    set_status_state(next);
  }, []);
  const apply = useCallback(
    (mine: number, answer: AppUpdateStatus) => {
      if (shown.current && mine === request.current) set_status(answer);
    },
    [set_status],
  );

  const refresh = useCallback(async () => {
    const mine = ++request.current;
    try {
      apply(mine, await app_update_status());
    } catch (failure) {
      console.error("更新の状態を読み込めませんでした", failure);
    }
  }, [apply]);

  useEffect(() => {
    shown.current = true;
    void refresh();
    return () => {
      shown.current = false;
    };
  }, [refresh]);

  const working = status?.kind === "checking" || status?.kind === "installing";
  useEffect(() => {
    const timer = setInterval(() => void refresh(), working ? update_poll_busy_ms : update_poll_idle_ms);
    return () => clearInterval(timer);
  }, [working, refresh]);

  const check = useCallback(async () => {
    await run(async () => {
      set_problem(null);
      const mine = ++request.current;
      const before = current.current;
      if (!has_offered_update(before) && before?.kind !== "installing") set_status({ kind: "checking" });
      try {
        apply(mine, await check_app_update());
      } catch (failure) {
        console.error("新しいバージョンを確かめられませんでした", failure);
        if (shown.current) set_problem(error_text(failure));
        await refresh();
      }
    });
  }, [refresh, run, apply, set_status]);

  const install = useCallback(async () => {
    await run(
      async () => {
        set_problem(null);
        ++request.current;
        const version = offered_update_version(current.current);
        if (version !== null) set_status({ kind: "installing", version });
        try {
          await install_app_update();
        } catch (failure) {
          console.error("更新できませんでした", failure);
          if (shown.current) set_problem(install_refusal_text(typeof failure === "string" ? failure : ""));
        }
      },
      undefined,
      refresh,
    );
  }, [refresh, run, set_status]);

  return { status, problem, check, install };
}
