// The application update's status, polled every 2 s while a check or an installation runs and
// every 60 s otherwise; one check or installation at a time.
import { useCallback, useRef, useState } from "react";
import { app_update_status, check_app_update, install_app_update } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import type { AppUpdate } from "../foundation/frame_types";
import { use_load } from "../foundation/load";
import { ready_value, type Loading } from "../foundation/loading";
import type { AppUpdateStatus } from "../foundation/types";
import { has_offered_update, install_refusal_text, offered_update_version } from "../foundation/update_text";
import { use_action } from "../foundation/use_action";
import { use_alive } from "../foundation/use_alive";

export const update_poll_busy_ms = 2000;
export const update_poll_idle_ms = 60000;

const poll_every = (shown: Loading<AppUpdateStatus>): number => {
  const kind = ready_value(shown)?.kind;
  return kind === "checking" || kind === "installing" ? update_poll_busy_ms : update_poll_idle_ms;
};

export function use_app_update(): AppUpdate {
  const [problem, set_problem] = useState<string | null>(null);
  const alive = use_alive();
  // One check or installation at a time; their failures take two rules, so the text is kept here.
  const { run } = use_action();
  const { load, reload, take, show } = use_load(app_update_status, {
    log: "更新の状態を読み込めませんでした",
    keep_on_failure: true,
    poll: poll_every,
  });
  const status = ready_value(load);
  const current = useRef(status);
  current.current = status;

  const check = useCallback(async () => {
    await run(async () => {
      set_problem(null);
      const before = current.current;
      const checking = !has_offered_update(before) && before?.kind !== "installing";
      try {
        await take(check_app_update, checking ? { kind: "checking" } : undefined);
      } catch (failure) {
        console.error("新しいバージョンを確かめられませんでした", failure);
        if (alive.current) set_problem(error_text(failure));
        await reload();
      }
    });
  }, [reload, run, take, alive]);

  const install = useCallback(async () => {
    await run(
      async () => {
        set_problem(null);
        const version = offered_update_version(current.current);
        if (version !== null) show({ kind: "installing", version });
        try {
          await install_app_update();
        } catch (failure) {
          console.error("更新できませんでした", failure);
          if (alive.current) set_problem(install_refusal_text(typeof failure === "string" ? failure : ""));
        }
      },
      undefined,
      reload,
    );
  }, [reload, run, show, alive]);

  return { status, problem, check, install };
}
