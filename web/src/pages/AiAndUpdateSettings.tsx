// The two rows that drive background work of the core: the AI models and the application update.
import { useEffect, useRef, useState, type ReactElement } from "react";
import { use_ai_parts } from "../foundation/ai_parts";
import { check_ai_parts_update } from "../foundation/commands";
import { download_interrupted } from "../foundation/format";
import type { AppUpdate } from "../foundation/frame_types";
import type { PartsState, PartsUpdateCheck } from "../foundation/types";
import { SettingText } from "../foundation/ui/SettingSwitchRow";
import { has_offered_update, install_failure_text, update_status_text } from "../foundation/update_text";
import { use_action } from "../foundation/use_action";
import { use_alive } from "../foundation/use_alive";
import {
  download_action,
  download_button_label,
  DownloadPanel,
  is_waiting_for_connection,
  source_unconfigured,
} from "./download_panel";

export const model_refresh_text =
  "新しいバージョンの AI モデルがあります。「再ダウンロード」を押すと、ダウンロードできます。";

export function model_state_text(p: PartsState): string | null {
  if (p.state === "downloading") return "ダウンロードしています";
  if (p.state === "paused" || download_interrupted(p)) return null;
  if (p.ready) return p.installed_bytes > 0 ? `ダウンロード済み（${p.installed_label}）` : "ダウンロード済み";
  // Without a source the size is not that of a download; the panel says the source is missing.
  if (source_unconfigured(p)) return "まだダウンロードしていません。整形処理には、AI モデルが要ります。";
  return `まだダウンロードしていません。整形処理には、AI モデル（約 ${p.total_label}）が要ります。`;
}

const model_update_check_texts: Record<PartsUpdateCheck["result"], string> = {
  up_to_date: "最新です。ダウンロード済みの AI モデルは、このソルベダが使うバージョンです。",
  refresh_available: model_refresh_text,
  app_update_needed:
    "新しいバージョンの AI モデルが公開されています。ソルベダを新しいバージョンへ更新すると、ダウンロードできます。",
};

export function AiModelSetting(): ReactElement {
  const parts = use_ai_parts();
  const s = parts.status;
  const checker = use_action();
  const checking = checker.busy;
  const failure = checker.error;
  const [result, set_result] = useState<string | null>(null);
  const alive = use_alive();

  const check = async () => {
    await checker.run(async () => {
      set_result(null);
      const answer = await check_ai_parts_update();
      if (alive.current) set_result(model_update_check_texts[answer.result] ?? null);
      void parts.refresh();
    }, "AI モデルの更新を確認できませんでした");
  };
  // Marked while a start or pause awaits its answer; the holder ignores presses meanwhile.
  const acting = parts.busy ? true : undefined;
  const main = () => {
    if (s === null) return;
    if (download_action(s) === "pause") void parts.pause();
    else void parts.start();
  };

  const ready_idle = s !== null && s.ready && s.state !== "downloading";
  const state_text = s === null ? null : model_state_text(s);
  return (
    <div className="setting setting-top" data-setting="ai-parts">
      <SettingText name="AI モデル" help="文字起こしと議事録の作成に使います。ダウンロードするだけで、会議の中身は送りません。" />
      <div className="setting-control">
        <div className="parts-actions">
          {ready_idle ? (
            <>
              <button
                type="button"
                className="button button-secondary"
                aria-disabled={checking ? true : undefined}
                onClick={() => void check()}
              >
                更新の確認
              </button>
              {s.outdated && (
                <button type="button" className="button button-primary" aria-disabled={acting} onClick={() => void parts.start()}>
                  再ダウンロード
                </button>
              )}
            </>
          ) : (
            s !== null &&
            (s.configured || s.ready) && (
              <button type="button" className="button button-primary" aria-disabled={acting} onClick={main}>
                {download_button_label(s)}
              </button>
            )
          )}
          {s !== null && is_waiting_for_connection(s) && (
            <button type="button" className="button button-quiet" aria-disabled={acting} onClick={() => void parts.pause()}>
              一時停止
            </button>
          )}
        </div>
      </div>
      <div className="setting-status">
        {s === null ? (
          <p role="status">読み込んでいます。</p>
        ) : (
          <>
            {state_text !== null && <p className="parts-state">{state_text}</p>}
            <DownloadPanel status={s} />
          </>
        )}
        {s !== null && s.outdated && s.state !== "downloading" && result === null && (
          <p className="parts-outdated">{model_refresh_text}</p>
        )}
        <div className="parts-live">
          <div role="alert">{parts.problem !== null && <p>{parts.problem}</p>}</div>
          <div role="status" className="parts-check">
            {result !== null && <p>{result}</p>}
          </div>
          <div role="alert">{failure !== null && <p>{`更新を確認できませんでした。原因: ${failure}`}</p>}</div>
        </div>
      </div>
    </div>
  );
}

// Lives as long as the page script, so that a request is served once across visits of the tab.
let last_served_request = 0;

export function AppUpdateSetting({ update, focusRequest }: { update: AppUpdate; focusRequest: number }): ReactElement {
  const status = update.status;
  const kind = status?.kind;
  const installing = kind === "installing";
  const offered = has_offered_update(status) || installing;
  const check_button = useRef<HTMLButtonElement>(null);
  const install_button = useRef<HTMLButtonElement>(null);
  const focus_on_install = useRef(false);

  useEffect(() => {
    if (focusRequest === 0 || focusRequest === last_served_request) return;
    const target = install_button.current ?? check_button.current;
    if (target === null) return;
    target.focus();
    target.scrollIntoView({ block: "nearest", inline: "nearest" });
    last_served_request = focusRequest;
  }, [focusRequest, status]);

  useEffect(() => {
    if (offered || !focus_on_install.current) return;
    focus_on_install.current = false;
    const held = document.activeElement;
    if (held === null || held === document.body) check_button.current?.focus();
  }, [offered]);

  return (
    <div className="setting setting-top" data-setting="app-update">
      <SettingText name="アプリの更新" help="新しいバージョンを確認して、あれば更新します。確認のとき、会議の中身は送りません。" />
      <div className="setting-control">
        <div
          className="parts-actions"
          onFocus={(e) => {
            focus_on_install.current = (e.target as Element) === install_button.current;
          }}
          onBlur={(e) => {
            if (e.relatedTarget !== null && !e.currentTarget.contains(e.relatedTarget as Node)) focus_on_install.current = false;
          }}
        >
          <button
            ref={check_button}
            type="button"
            className="button button-secondary"
            aria-disabled={kind === "checking" || installing ? true : undefined}
            onClick={() => {
              if (kind !== "checking" && !installing) void update.check();
            }}
          >
            更新の確認
          </button>
          {offered && (
            <button
              ref={install_button}
              type="button"
              className="button button-primary"
              aria-disabled={installing ? true : undefined}
              onClick={() => {
                if (!installing) void update.install();
              }}
            >
              {installing ? "更新中…" : kind === "install-failed" ? "更新の再試行" : "更新"}
            </button>
          )}
        </div>
      </div>
      <div className="setting-status">
        <p role="status">{update_status_text(status)}</p>
        {status?.kind === "install-failed" && <p>{install_failure_text(status.reason)}</p>}
        {offered && (
          <p className="muted">
            更新すると、ソルベダは一度終わって、新しいバージョンを入れ直します。録音中と整形処理中は更新できません。
          </p>
        )}
        <div role="alert">{update.problem !== null && <p>{update.problem}</p>}</div>
      </div>
    </div>
  );
}
