// The main window: title bar, navigation, and the main area with the current page. Owns which
// page and which meetings view are shown, the onboarding gate, the running recording and the
// application update; meeting views hand their meeting here and this decides where it goes.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { get_meeting, get_onboarding, get_settings, processing_failure } from "../foundation/commands";
import type { HelpFailure, MeetingCallbacks, PageId } from "../foundation/frame_types";
import { use_load } from "../foundation/load";
import { ready_value, type Loading } from "../foundation/loading";
import type { DetailTarget, MeetingRecord, OnboardingState, ProcessingFailure, StoppedNotice } from "../foundation/types";
import { offered_update_version } from "../foundation/update_text";
import { use_app_update } from "./app_update";
import { ChooseView, ScheduledView } from "../meetings/ChooseView";
import { MeetingDetail } from "../meetings/MeetingDetail";
import { MeetingsList } from "../meetings/MeetingsList";
import { FailedView, ProcessingView } from "../meetings/ProcessingView";
import { RecordingView } from "../meetings/RecordingView";
import { DictionaryPage } from "../pages/DictionaryPage";
import { FormatsPage } from "../pages/FormatsPage";
import { HelpPage } from "../pages/HelpPage";
import { Onboarding } from "../pages/Onboarding";
import { SettingsPage } from "../pages/SettingsPage";
import { TasksPage } from "../pages/TasksPage";
import { recording_idle_poll_ms, use_recording_status } from "./recording_status";
import { subview_for, type MeetingSubview } from "./routing";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";

type Gate = "loading" | "needed" | "done";

// Without an answer the onboarding is taken as done: the meetings page is better than none.
const gate_of = (answer: Loading<OnboardingState>): Gate =>
  answer.state === "loading" ? "loading" : answer.state === "ready" && !answer.value.done ? "needed" : "done";

// How long opening a meeting waits for its fresh record before it goes by the record it was given.
export const OPEN_PATIENCE_MS = 2000;

// What every meeting view may ask of the frame.
const list_view: MeetingSubview = { kind: "list" };

export function MainApp(): ReactElement {
  const [page, set_page] = useState<PageId>("meetings");
  const [view, set_view] = useState<MeetingSubview>(list_view);
  const [finished, set_finished] = useState(false);
  const [settings_tab, set_settings_tab] = useState("record");
  const [update_request, set_update_request] = useState(0);
  const [help, set_help] = useState<HelpFailure | null>(null);
  const [recording_title, set_recording_title] = useState("");
  const [focus_request, set_focus_request] = useState(0);
  const update = use_app_update();

  // A stop is handed over twice, by the stop's own answer and by the stopped record, in either
  // order: only the first opens the choice, so that the second leaves the view the user went on to.
  const handed = useRef<number | null>(null);
  const hand_over = (meeting_id: number): boolean => {
    const first = handed.current !== meeting_id;
    handed.current = meeting_id;
    return first;
  };
  const on_stopped = useCallback((notice: StoppedNotice) => {
    const { meeting } = notice;
    if (hand_over(meeting.id)) set_view({ kind: "choose", meeting, justStopped: true, imported: false, notice: notice.notice });
    else if (notice.notice !== null)
      set_view((v) => (v.kind === "choose" && v.meeting.id === meeting.id ? { ...v, notice: notice.notice } : v));
  }, []);
  const recording = use_recording_status(on_stopped, recording_idle_poll_ms);
  const status = recording.status;

  const onboarding = use_load(get_onboarding, { log: "初期設定の状態を読み込めませんでした" }).load;
  const gate: Gate = finished ? "done" : gate_of(onboarding);

  // Read again whenever another page or meetings view is shown.
  const settings_load = use_load(get_settings, {
    log: "設定を読み込めませんでした",
    keep_on_failure: true,
    again_on: `${page} ${view.kind}`,
  });
  const settings = ready_value(settings_load.load);
  const { reload: reload_settings } = settings_load;
  const load_settings = useCallback(() => void reload_settings(), [reload_settings]);

  // An import's problem outlives the list that shows it: a recording that takes the list's place,
  // or hands its stopped meeting over (the list may show for a moment in between), leaves it for
  // the next list; the user leaving the list that showed it ends it.
  const [import_problem, set_import_problem] = useState<string | null>(null);
  const list_on_screen = gate === "done" && page === "meetings" && view.kind === "list" && status === null;
  const list_was_on_screen = useRef(false);
  useEffect(() => {
    const left = list_was_on_screen.current && !list_on_screen;
    list_was_on_screen.current = list_on_screen;
    const recording_took_it = status !== null || (view.kind === "choose" && view.justStopped);
    if (left && !recording_took_it) set_import_problem(null);
  }, [list_on_screen, status, view]);

  const seen_meeting = useRef<number | null>(null);
  useEffect(() => {
    if (status === null || status.meeting_id === seen_meeting.current) return;
    seen_meeting.current = status.meeting_id;
    set_recording_title(status.title_is_provisional ? "" : status.title);
  }, [status]);

  useEffect(() => {
    if (focus_request === 0) return;
    const held = document.activeElement;
    if (held === null || held === document.body) document.getElementById("page-title")?.focus();
  }, [focus_request]);

  const go_to = useCallback((next: PageId) => {
    set_page(next);
    set_focus_request((n) => n + 1);
  }, []);

  const route = useCallback(async (meeting: MeetingRecord, target?: DetailTarget) => {
    const next = subview_for(meeting, target);
    if (next === null) return;
    if (next !== "failed") {
      set_view(next);
      return;
    }
    let failure: ProcessingFailure | null = null;
    try {
      failure = await processing_failure(meeting.id);
    } catch (rejection) {
      console.error("整形処理の失敗の原因を読み込めませんでした", rejection);
    }
    set_view({ kind: "failed", meeting, failure });
  }, []);

  // Only the latest opening goes on; a fresh record that does not come in time counts as none.
  const opening = useRef(0);
  const open_meeting = useCallback(
    async (meeting: MeetingRecord, target?: DetailTarget) => {
      const mine = (opening.current += 1);
      let fresh = meeting;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const given_up = new Promise<"late">((resolve) => (timer = setTimeout(() => resolve("late"), OPEN_PATIENCE_MS)));
      try {
        const answer = await Promise.race([get_meeting(meeting.id), given_up]);
        if (answer === "late") console.error("会議の状態を読み込めませんでした", "答えが返ってきませんでした");
        else fresh = answer ?? meeting;
      } catch (rejection) {
        console.error("会議の状態を読み込めませんでした", rejection);
      } finally {
        clearTimeout(timer);
      }
      if (mine === opening.current) await route(fresh, target);
    },
    [route],
  );

  const open_settings = useCallback(
    (tab: string) => {
      set_settings_tab(tab);
      go_to("settings");
    },
    [go_to],
  );

  const callbacks: MeetingCallbacks = {
    back: () => {
      if (view.kind === "detail" && view.fromFailure) void route(view.meeting);
      else set_view(list_view);
    },
    route: (meeting) => void route(meeting),
    processing: (meeting) => set_view({ kind: "processing", meeting }),
    scheduled: (meeting) => set_view({ kind: "scheduled", meeting }),
    rename: (meeting) =>
      set_view((v) => (v.kind !== "list" && v.meeting.id === meeting.id ? { ...v, meeting: { ...v.meeting, title: meeting.title } } : v)),
    open_settings,
    read_transcript: (meeting) => set_view({ kind: "detail", meeting, fromFailure: true }),
    show_help: (meeting, failure) => {
      set_help({ meeting, transcriptSaved: failure?.transcript_saved ?? false, recordingKept: failure?.recording_kept ?? true });
      go_to("help");
    },
    go_to,
    open_meeting: (meeting, target) => {
      set_page("meetings");
      void open_meeting(meeting, target);
    },
  };

  const recording_stopped = (meeting: MeetingRecord) => {
    if (hand_over(meeting.id))
      set_view((v) =>
        v.kind === "choose" && v.meeting.id === meeting.id
          ? v
          : { kind: "choose", meeting, justStopped: true, imported: false, notice: null },
      );
    recording.refresh();
  };

  const select_page = (next: PageId) => {
    if (next === "help") set_help(null);
    if (next === "settings" && page !== "settings") set_settings_tab("record");
    set_page(next);
  };

  const open_update = () => {
    set_settings_tab("startup");
    set_page("settings");
    set_update_request((n) => n + 1);
  };

  const meetings_page = (): ReactElement => {
    if (status !== null)
      return (
        <RecordingView status={status} title={recording_title} onTitle={set_recording_title} onStopped={recording_stopped} />
      );
    switch (view.kind) {
      case "list":
        return (
          <MeetingsList
            onOpen={(meeting, target) => void open_meeting(meeting, target)}
            onRecordingStarted={recording.refresh}
            onImported={(meeting) => set_view({ kind: "choose", meeting, justStopped: false, imported: true, notice: null })}
            importProblem={{ problem: import_problem, set_problem: set_import_problem }}
          />
        );
      case "choose":
        return (
          <ChooseView
            key={view.meeting.id}
            meeting={view.meeting}
            justStopped={view.justStopped}
            imported={view.imported}
            notice={view.notice}
            settings={settings}
            callbacks={callbacks}
          />
        );
      case "scheduled":
        return <ScheduledView key={view.meeting.id} meeting={view.meeting} callbacks={callbacks} />;
      case "processing":
        return <ProcessingView key={view.meeting.id} meeting={view.meeting} callbacks={callbacks} />;
      case "failed":
        return <FailedView key={view.meeting.id} meeting={view.meeting} failure={view.failure} callbacks={callbacks} />;
      case "detail":
        return (
          <MeetingDetail
            key={view.meeting.id}
            meeting={view.meeting}
            target={view.target}
            onBack={callbacks.back}
            onOpenFormats={() => go_to("formats")}
            onRename={callbacks.rename}
          />
        );
    }
  };

  const current_page = (): ReactElement => {
    switch (page) {
      case "meetings":
        return meetings_page();
      case "settings":
        return (
          <SettingsPage
            key="settings"
            tab={settings_tab}
            updateRequest={update_request}
            update={update}
            onTab={set_settings_tab}
            onChanged={load_settings}
          />
        );
      case "tasks":
        return <TasksPage key="tasks" onOpenMeeting={callbacks.open_meeting} />;
      case "dictionary":
        return <DictionaryPage key="dictionary" />;
      case "formats":
        return <FormatsPage key="formats" />;
      case "help":
        return (
          <HelpPage
            key={`help-${help?.meeting.id ?? "none"}`}
            failure={help}
            onOpenSettings={open_settings}
            onOpenMeetings={() => go_to("meetings")}
            onRetried={(meeting) => {
              set_view({ kind: "processing", meeting });
              go_to("meetings");
            }}
            onReadTranscript={(meeting) => {
              set_view({ kind: "detail", meeting, fromFailure: true });
              go_to("meetings");
            }}
          />
        );
    }
  };

  const open_recording = () => {
    if (gate === "done") set_page("meetings");
  };

  return (
    <div className="app">
      <TitleBar recording={status} onOpenRecording={open_recording} />
      <div className={gate === "done" ? "shell" : "shell shell-solo"}>
        {gate === "done" && (
          <Sidebar
            page={page}
            onSelect={select_page}
            offeredVersion={offered_update_version(update.status)}
            onOpenUpdate={open_update}
          />
        )}
        <main className="main">
          {gate === "done" && current_page()}
          {gate === "needed" && (
            <Onboarding
              onFinished={() => {
                // The pressed button goes with onboarding: the meetings page's heading takes the focus.
                set_finished(true);
                set_focus_request((n) => n + 1);
              }}
            />
          )}
        </main>
      </div>
    </div>
  );
}
