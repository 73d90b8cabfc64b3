// The settings page: five tabs, one command per control, saved at once. The notice and the problem
// carry the tab on which their action started and show only while that tab is current.
import { useCallback, useLayoutEffect, useRef, useState, type ReactElement } from "react";
import {
  audio_retention_preview,
  get_settings,
  list_microphones,
  set_audio_retention,
  set_default_finish_time,
  set_launch_at_startup,
  set_meeting_prompt,
  set_microphone,
} from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { use_focus_requests } from "../foundation/focus_targets";
import type { AppUpdate } from "../foundation/frame_types";
import { is_clock_time } from "../foundation/helpers";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import { retention_choices } from "../foundation/tables";
import type { RetentionId, SettingsView } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { ConfirmDialog } from "../foundation/ui/dialogs";
import { PageHead } from "../foundation/ui/PageHead";
import { SettingRow, SettingSwitchRow, SettingText } from "../foundation/ui/SettingSwitchRow";
import { TabBar } from "../foundation/ui/TabBar";
import { TimeField } from "../foundation/ui/TimeField";
import { use_action } from "../foundation/use_action";
import { use_alive } from "../foundation/use_alive";
import { LegalSection, PrivacySection, SupportSection } from "./AboutTab";
import { AiModelSetting, AppUpdateSetting } from "./AiAndUpdateSettings";
import { SaveSettings, type SaveReport } from "./SaveSettings";
import { startup_description, startup_label, startup_saved_text } from "./startup_text";

export const settings_tabs = [
  { id: "record", label: "録音" },
  { id: "process", label: "整形処理" },
  { id: "save", label: "保存" },
  { id: "startup", label: "起動と更新" },
  { id: "about", label: "情報" },
] as const;

interface Tagged {
  text: string;
  tab: string;
}

const retention_label = (id: RetentionId): string => retention_choices.find((c) => c.id === id)?.label ?? id;

export function retention_saved_text(choice: RetentionId, deleted: number): string {
  if (choice === "never") return "保存しました。音声は、自動では削除しません。";
  const count = deleted > 0 ? `${deleted} 件の会議の音声を削除しました。` : "";
  return `保存しました。${count}これからも、整形処理が終わってから ${retention_label(choice)}を過ぎた会議の音声を削除します（起動したときと、1 時間ごと）。文字起こしと議事録は残ります。`;
}

// What a row needs of the page: the page's copy, and notice and problem tagged with the row's tab.
interface Report extends SaveReport {
  view: SettingsView;
  update: (change: Partial<SettingsView>) => void;
}

function MicrophoneSetting({ report }: { report: Report }): ReactElement {
  const stored = report.view.microphone;
  const devices = use_load(list_microphones, { log: "マイクの一覧を読み込めませんでした", keep_on_failure: true });
  const load = () => void devices.reload();
  const names = ready_value(devices.load) ?? [];
  const choose = (value: string) => {
    const name = value === "" ? null : value;
    set_microphone(name).then(
      () => {
        report.update({ microphone: name });
        report.clear_problem();
        report.notice(
          name === null
            ? "保存しました。次の録音から、デスクトップの既定のマイクを使います。"
            : `保存しました。次の録音から、「${name}」を使います。見つからないときは、既定のマイクで録音します。`,
        );
      },
      (failure) => report.problem(failure, "使うマイクを保存できませんでした"),
    );
  };
  return (
    <SettingRow
      row="microphone"
      name="マイク"
      htmlFor="setting-microphone"
      help="次の録音から使います。選んだマイクが見つからないときは、デスクトップの既定のマイクで録音します。"
    >
      <select id="setting-microphone" className="select-input" value={stored ?? ""} onFocus={load} onChange={(e) => choose(e.target.value)}>
        <option value="">既定のマイク（デスクトップの設定）</option>
        {names.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
        {stored !== null && !names.includes(stored) && <option value={stored}>{`${stored}（見つかりません）`}</option>}
      </select>
    </SettingRow>
  );
}

function AudioRetentionSetting({ report }: { report: Report }): ReactElement {
  const stored = report.view.audio_retention;
  const [pending, set_pending] = useState<{ choice: RetentionId; count: number } | null>(null);
  const choosing = use_action();
  // Asked for as the dialog goes: carried out once it is gone, as it keeps the focus inside it.
  const focus = use_focus_requests();
  const saved = (choice: RetentionId, deleted: number) => {
    report.update({ audio_retention: choice });
    report.clear_problem();
    report.notice(retention_saved_text(choice, deleted));
  };
  // The failure goes to the tab's one problem line.
  const choose = async (choice: RetentionId) => {
    if (choice === stored) return;
    await choosing.run(async () => {
      try {
        const count = await audio_retention_preview(choice);
        if (count > 0) {
          set_pending({ choice, count });
          return;
        }
        saved(choice, await set_audio_retention(choice));
      } catch (failure) {
        report.problem(failure, "音声の自動削除の期間を保存できませんでした");
      }
    });
  };
  return (
    <div className="setting" data-setting="audio-retention">
      <SettingText name="音声の自動削除" htmlFor="setting-audio-retention" help="整形処理後、期間を過ぎた音声を削除します。文字起こしと議事録は残ります。" />
      <div className="setting-control">
        <select
          id="setting-audio-retention"
          className="select-input"
          ref={focus.target("retention")}
          value={stored}
          onChange={(e) => void choose(e.target.value as RetentionId)}
        >
          {retention_choices.map((c) => (
            <option key={c.id} value={c.id}>
              {c.label}
            </option>
          ))}
        </select>
      </div>
      {pending !== null && (
        <ConfirmDialog
          title={`${pending.count} 件の会議の音声を、いま削除しますか？`}
          confirmLabel="削除して保存"
          confirmTone="danger"
          failureLead="音声を削除できませんでした。"
          unsettledNote="音声は、もう削除されているかもしれません。閉じてから、この設定を確かめてください。"
          onConfirm={async () => saved(pending.choice, await set_audio_retention(pending.choice))}
          onClose={() => {
            set_pending(null);
            focus.request("retention");
          }}
        >
          <p>{`「${retention_label(pending.choice)}」にすると、整形処理が終わってから ${retention_label(pending.choice)}を過ぎた ${pending.count} 件の会議の音声が、いま削除されます。削除した音声は、元に戻せません。`}</p>
          <p className="muted">文字起こしと議事録は残ります。聞き直しはできなくなります。</p>
        </ConfirmDialog>
      )}
    </div>
  );
}

export interface SettingsPageProps {
  tab: string;
  onTab: (tab: string) => void;
  onChanged: () => void;
  update: AppUpdate;
  updateRequest: number;
}

export function SettingsPage({ tab, onTab, onChanged, update, updateRequest }: SettingsPageProps): ReactElement {
  const [finish_time, set_finish_time] = useState("");
  const [notice, set_notice] = useState<Tagged | null>(null);
  const [problem, set_problem] = useState<Tagged | null>(null);
  const folder = use_action();
  const alive = use_alive();
  const { load, update: change_view } = use_load(get_settings, {
    log: "設定を読み込めませんでした",
    landed: (view) => set_finish_time(view.default_finish_time),
  });

  const update_view = useCallback((change: Partial<SettingsView>) => change_view((v) => ({ ...v, ...change })), [change_view]);

  const report_for = (where: string, view: SettingsView): Report => ({
    view,
    update: update_view,
    notice: (text) => {
      if (alive.current) set_notice({ text, tab: where });
    },
    problem: (failure, console_text) => {
      console.error(console_text, failure);
      if (!alive.current) return;
      set_notice(null);
      set_problem({ text: error_text(failure), tab: where });
    },
    clear_problem: () => {
      if (alive.current) set_problem(null);
    },
  });

  const shown_notice = notice !== null && notice.tab === tab ? notice.text : null;
  const shown_problem = problem !== null && problem.tab === tab ? problem.text : null;
  const notice_box = useRef<HTMLDivElement>(null);
  const problem_box = useRef<HTMLDivElement>(null);
  const bring_into_view = (box: HTMLElement | null) => {
    const main = box?.closest(".main");
    if (box == null || main == null) return;
    box.scrollIntoView({ block: "nearest", inline: "nearest" });
    const held = document.activeElement;
    if (!(held instanceof HTMLElement) || !main.contains(held)) return;
    const outer = main.getBoundingClientRect();
    const inner = held.getBoundingClientRect();
    if (inner.top < outer.top || inner.bottom > outer.bottom) held.scrollIntoView({ block: "nearest", inline: "nearest" });
  };
  useLayoutEffect(() => {
    if (shown_notice !== null) bring_into_view(notice_box.current);
  }, [shown_notice]);
  useLayoutEffect(() => {
    if (shown_problem !== null) bring_into_view(problem_box.current);
  }, [shown_problem]);

  const change_tab = (next: string) => {
    set_notice(null);
    onTab(next);
  };

  const rows = (view: SettingsView): ReactElement | null => {
    const report = report_for(tab, view);
    switch (tab) {
      case "record":
        return (
          <>
            <MicrophoneSetting report={report} />
            <SettingSwitchRow
              row="meeting-prompt"
              name="会議開始・終了の通知"
              help="Zoom・Teams・Webex・Chrome・Edge がマイクを使い始めたら、録音するか聞きます。録音中にマイクを使い終えたら、録音を止めるか聞きます。"
              checked={view.meeting_prompt}
              onChange={(enabled) => {
                report.clear_problem();
                set_meeting_prompt(enabled).then(
                  () => {
                    update_view({ meeting_prompt: enabled });
                    report.notice(
                      enabled
                        ? "保存しました。会議アプリがマイクを使い始めたら、録音するか聞きます。"
                        : "保存しました。会議アプリがマイクを使い始めても、録音するかは聞きません。",
                    );
                  },
                  (failure) => report.problem(failure, "会議の通知の設定を変えられませんでした"),
                );
              }}
            />
            <AudioRetentionSetting report={report} />
          </>
        );
      case "process":
        return (
          <SettingRow
            row="default-finish-time"
            name="整形処理の予約時刻"
            htmlFor="default-finish-time"
            help="録音停止後に「時刻を指定して整形処理」を選ぶと、この時刻が最初から入ります。"
          >
            <TimeField
              id="default-finish-time"
              label="整形処理の予約時刻"
              plain
              value={finish_time}
              onChange={(time) => {
                set_finish_time(time);
                if (!is_clock_time(time)) return;
                report.clear_problem();
                set_default_finish_time(time).then(
                  () => {
                    update_view({ default_finish_time: time });
                    report.notice("保存しました。止めたあとの画面に、この時刻が最初から入ります。");
                    onChanged();
                  },
                  (failure) => {
                    console.error("整形処理の予約時刻を保存できませんでした", failure);
                    if (!alive.current) return;
                    set_notice(null);
                    set_problem({ text: `整形処理の予約時刻を保存できませんでした。${error_text(failure)}`, tab: "process" });
                  },
                );
              }}
            />
          </SettingRow>
        );
      case "save":
        return (
          <SaveSettings
            exportSettings={view.export}
            fileName={view.file_name}
            onExport={(value) => update_view({ export: value })}
            onFileName={(value) => update_view({ file_name: value })}
            folder={folder}
            report={report}
          />
        );
      case "startup":
        return (
          <SettingSwitchRow
            row="startup"
            name={startup_label}
            help={startup_description}
            checked={view.launch_at_startup}
            onChange={(enabled) => {
              report.clear_problem();
              set_launch_at_startup(enabled).then(
                () => {
                  update_view({ launch_at_startup: enabled });
                  report.notice(startup_saved_text(enabled));
                },
                (failure) => report.problem(failure, "自動起動設定を変えられませんでした"),
              );
            }}
          />
        );
      default:
        return null;
    }
  };

  const panel = (): ReactElement => {
    if (tab === "about")
      return (
        <>
          <PrivacySection />
          <LegalSection />
          <SupportSection />
        </>
      );
    return (
      <>
        {load.state === "loading" && (
          <p className="muted" role="status">
            設定を読み込んでいます。
          </p>
        )}
        {load.state === "failed" && (
          <CauseAlert lead="設定を読み込めませんでした。" cause={load.cause} />
        )}
        <div className="settings-list">
          {load.state === "ready" && rows(load.value)}
          {tab === "process" && <AiModelSetting />}
          {tab === "startup" && <AppUpdateSetting update={update} focusRequest={updateRequest} />}
        </div>
        <div className="notice-area notice-area-page" role="status" ref={notice_box}>
          {shown_notice !== null && <p className="notice">{shown_notice}</p>}
        </div>
        <div className="start-problem" role="alert" ref={problem_box}>
          {shown_problem !== null && (
            <CauseAlert bare lead="設定を変えられませんでした。" cause={shown_problem} />
          )}
        </div>
      </>
    );
  };

  return (
    <section className="page" data-view="settings" aria-labelledby="page-title">
      <PageHead title="設定" />
      <TabBar tabs={settings_tabs} current={tab} onChange={change_tab} label="設定の項目" panelId={() => "settings-panel"} />
      <div className="settings-panel" role="tabpanel" id="settings-panel" aria-labelledby={`tab-${tab}`} key={tab}>
        {panel()}
      </div>
    </section>
  );
}
