// The first-run steps: welcome with the machine check, the AI model download, how recording
// works, and start at login. The download state belongs to the steps as a whole so that it keeps
// polling while the user moves between them.
import { useEffect, useRef, useState, type ReactElement, type ReactNode } from "react";
import { use_ai_parts, type AiParts } from "../foundation/ai_parts";
import { finish_onboarding, get_settings, get_system_check, set_launch_at_startup } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import type { PartsState, SystemCheck } from "../foundation/types";
import { PageHead } from "../foundation/ui/PageHead";
import { use_alive } from "../foundation/use_alive";
import {
  download_action,
  download_button_label,
  DownloadPanel,
  is_waiting_for_connection,
  source_unconfigured,
  StorageNotice,
} from "./download_panel";
import { startup_description, startup_label, startup_saved_text } from "./startup_text";

export const onboarding_steps = ["ようこそ", "AI モデル", "録音のしくみ", "起動設定"] as const;

interface StepProps {
  next: () => void;
  back: () => void;
}

function Step({ title, children, actions }: { title: string; children: ReactNode; actions: ReactNode }): ReactElement {
  return (
    <>
      <PageHead title={title} />
      <div className="setup-panel">{children}</div>
      <div className="finish-actions">{actions}</div>
    </>
  );
}

function LocalMark(): ReactElement {
  return (
    <svg className="setup-local-mark" width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">
      <rect x="2" y="2" width="16" height="16" rx="3" fill="none" stroke="currentColor" strokeWidth="2" />
      <circle cx="10" cy="10" r="3" fill="currentColor" />
    </svg>
  );
}

// Without a download source the core's "nothing left to download" does not mean downloaded: only
// the free space is stated then (the model step says why).
function space_text(check: SystemCheck, s: PartsState | null): string {
  if (check.free_label === null) return "読み込めませんでした";
  if (source_unconfigured(s)) return check.free_label;
  if (check.required_free_bytes === 0)
    return s === null ? check.free_label : `${check.free_label}（AI モデルはダウンロード済みです）`;
  return `${check.free_label}（AI モデルのダウンロードに ${check.required_label} 要ります）`;
}

function WelcomeStep({ next, parts }: StepProps & { parts: AiParts }): ReactElement {
  const system = use_load(get_system_check, { log: "動作環境の確認を読み込めませんでした" });
  const load = () => void system.reload();
  // A failed recheck leaves the last answer shown beside its failure.
  const last_check = useRef<SystemCheck | null>(null);
  last_check.current = ready_value(system.load) ?? last_check.current;
  const check = last_check.current;
  const failure = system.load.state === "failed" ? system.load.cause : null;
  return (
    <Step
      title="ようこそ、ソルベダへ"
      actions={
        <button type="button" className="button button-primary" onClick={next}>
          準備開始
        </button>
      }
    >
      <p>オンライン会議の音声を、このパソコンの中だけで文字起こしして、AI で議事録にします。</p>
      <p className="setup-local">
        <LocalMark />
        会議の中身はパソコンの外へ送りません
      </p>
      <div className="setup-check" role="status" aria-label="動作環境の確認">
        <dl className="facts">
          <div>
            <dt>メモリ</dt>
            <dd className="check-memory">
              {check === null ? "確認しています" : (check.memory_label ?? "読み込めませんでした")}
            </dd>
          </div>
          <div>
            <dt>空き容量</dt>
            <dd className="check-space">{check === null ? "確認しています" : space_text(check, parts.status)}</dd>
          </div>
        </dl>
        {check !== null && check.memory_below_minimum && (
          <div className="alert alert-warn" data-notice="memory">
            <p>{`このパソコンのメモリは ${check.memory_label ?? ""} です。ソルベダが動作を約束するのは、メモリ 16GB 以上のパソコンです。このまま続けられますが、整形処理が遅くなったり、途中で止まったりするかもしれません。`}</p>
          </div>
        )}
        {check !== null && check.space_shortage_bytes > 0 && (
          <StorageNotice message={check.shortage_message} tone="warn" onRecheck={load} />
        )}
      </div>
      <div role="alert">{failure !== null && <p>{`動作環境の確認を読み込めませんでした。原因: ${failure}`}</p>}</div>
    </Step>
  );
}

function model_announcement(s: NonNullable<AiParts["status"]>): string {
  let text = "";
  if (is_waiting_for_connection(s)) text += "接続を待っています";
  if (s.state === "downloading" && !is_waiting_for_connection(s)) text += "ダウンロードしています";
  if (s.state === "paused") text += "一時停止しました";
  if (s.state === "complete") text += "ダウンロードが終わりました";
  return text;
}

function ModelStep({ next, back, parts }: StepProps & { parts: AiParts }): ReactElement {
  const s = parts.status;
  const action = s === null ? "start" : download_action(s);
  const later = async () => {
    if (s !== null && s.state === "downloading") await parts.pause();
    next();
  };
  const primary = () => {
    if (s === null || parts.busy) return;
    if (action === "next") next();
    else if (action === "pause") void parts.pause();
    else void parts.start();
  };
  const shows_primary = s === null || s.configured || s.ready;
  // Marked while a start or pause awaits its answer; the holder ignores presses meanwhile.
  const acting = parts.busy ? true : undefined;
  return (
    <Step
      title="AI モデルのダウンロード"
      actions={
        <>
          {shows_primary && (
            <button type="button" className="button button-primary" disabled={s === null} aria-disabled={acting} onClick={primary}>
              {s === null ? "ダウンロード" : download_button_label(s)}
            </button>
          )}
          {s !== null && is_waiting_for_connection(s) && (
            <button type="button" className="button button-quiet" aria-disabled={acting} onClick={() => void parts.pause()}>
              一時停止
            </button>
          )}
          {action !== "next" && (
            <button type="button" className="button button-quiet" onClick={() => void later()}>
              あとでダウンロード
            </button>
          )}
          <button type="button" className="button button-quiet" onClick={back}>
            戻る
          </button>
          {s === null && parts.problem !== null && (
            <button type="button" className="button button-quiet" onClick={() => void parts.refresh()}>
              再読み込み
            </button>
          )}
        </>
      }
    >
      {/* Parts named on this machine and no source: nothing is to be downloaded. */}
      {!(s !== null && s.ready && !s.configured) && <p>
        {source_unconfigured(s)
          ? "文字起こしと議事録を作る AI モデルを、インターネットから 1 回だけダウンロードします。会議の中身は送りません。"
          : `文字起こしと議事録を作る AI モデル（約 ${s === null ? "5GB" : s.total_label}）を、インターネットから 1 回だけダウンロードします。会議の中身は送りません。`}
      </p>}
      {s !== null && s.ready && s.state !== "downloading" && (
        <p className="parts-ready ok-mark">AI モデルは、このパソコンにダウンロード済みです</p>
      )}
      {s !== null && <DownloadPanel status={s} />}
      <div role="alert">{parts.problem !== null && <p>{parts.problem}</p>}</div>
      <p className="visually-hidden" role="status">
        {s === null ? "" : model_announcement(s)}
      </p>
    </Step>
  );
}

function RecordingStep({ next, back }: StepProps): ReactElement {
  return (
    <Step
      title="録音のしくみ"
      actions={
        <>
          <button type="button" className="button button-primary" onClick={next}>
            次へ
          </button>
          <button type="button" className="button button-quiet" onClick={back}>
            戻る
          </button>
        </>
      }
    >
      <p>会議の音は、2 本に分けて録音します。</p>
      <dl className="voices">
        <div>
          <dt>自分の声</dt>
          <dd>マイクに入った声を録音します。</dd>
        </div>
        <div>
          <dt>相手の声</dt>
          <dd>パソコンから出る音（会議の相手の声）を、マイクとは別に録音します。</dd>
        </div>
      </dl>
      <p>
        会議に録音ボットは参加しません。録音は、このパソコンの中だけで行います。録音中は、ソルベダの画面の上とタスクトレイに「録音中」の印が出ます。
      </p>
    </Step>
  );
}

function StartupStep({ back, onFinished }: StepProps & { onFinished: () => void }): ReactElement {
  const [notice, set_notice] = useState<string | null>(null);
  const [problem, set_problem] = useState<string | null>(null);
  const [finishing, set_finishing] = useState(false);
  const alive = use_alive();
  const settings = use_load(get_settings, { log: "起動設定を読み込めませんでした" });
  const setting = ready_value(settings.load)?.launch_at_startup ?? null;
  const { load: settings_load, update: change_settings } = settings;
  useEffect(() => {
    if (settings_load.state === "failed") set_problem(`起動設定を読み込めませんでした。${settings_load.cause}`);
  }, [settings_load]);
  const change = (enabled: boolean) => {
    if (setting === null) return;
    set_problem(null);
    set_launch_at_startup(enabled).then(
      () => {
        if (!alive.current) return;
        change_settings((view) => ({ ...view, launch_at_startup: enabled }));
        set_notice(startup_saved_text(enabled));
      },
      (failure) => {
        console.error("自動起動設定を変えられませんでした", failure);
        if (!alive.current) return;
        set_notice(null);
        set_problem(`設定を変えられませんでした。原因: ${error_text(failure)}`);
      },
    );
  };
  const finish = () => {
    if (finishing) return;
    set_finishing(true);
    set_problem(null);
    finish_onboarding().then(
      () => onFinished(),
      (failure) => {
        console.error("準備を終えられませんでした", failure);
        if (!alive.current) return;
        set_problem(`準備を終えられませんでした。原因: ${error_text(failure)}`);
        set_finishing(false);
      },
    );
  };
  return (
    <Step
      title="パソコンの起動時の設定"
      actions={
        <>
          <button type="button" className="button button-primary" disabled={finishing} onClick={finish}>
            利用開始
          </button>
          <button type="button" className="button button-quiet" onClick={back}>
            戻る
          </button>
        </>
      }
    >
      <label className="check">
        <input
          type="checkbox"
          checked={setting === true}
          aria-disabled={setting === null ? true : undefined}
          onChange={(e) => change(e.target.checked)}
        />
        <span className="setting-text">
          <strong>{startup_label}</strong>
          <span>{startup_description}</span>
        </span>
      </label>
      <p className="muted">あとから、設定のページでいつでも変えられます。</p>
      <div role="alert">{problem !== null && <p className="alert-cause">{problem}</p>}</div>
      <div role="status">{notice !== null && <p className="notice">{notice}</p>}</div>
    </Step>
  );
}

export function Onboarding({ onFinished }: { onFinished: () => void }): ReactElement {
  const [step, set_step] = useState(0);
  const parts = use_ai_parts();
  useEffect(() => {
    document.getElementById("page-title")?.focus();
  }, [step]);
  const next = () => set_step((n) => Math.min(3, n + 1));
  const back = () => set_step((n) => Math.max(0, n - 1));
  const step_state = (i: number) => (i < step ? "done" : i === step ? "current" : "pending");
  return (
    <section className="page setup" data-view="onboarding" aria-labelledby="page-title">
      <ol className="setup-steps" aria-label="初期設定の段階">
        {onboarding_steps.map((name, i) => (
          <li
            key={name}
            className="setup-step"
            data-state={step_state(i)}
            aria-current={i === step ? "step" : undefined}
          >
            <span className="stage-mark" aria-hidden="true">
              {i < step ? "" : i + 1}
            </span>
            <span>
              {name}
              {i < step && <span className="visually-hidden">（終わりました）</span>}
            </span>
          </li>
        ))}
      </ol>
      {step === 0 && <WelcomeStep next={next} back={back} parts={parts} />}
      {step === 1 && <ModelStep next={next} back={back} parts={parts} />}
      {step === 2 && <RecordingStep next={next} back={back} />}
      {step === 3 && <StartupStep next={next} back={back} onFinished={onFinished} />}
    </section>
  );
}
