// A processed meeting: the header that stays on top, the two tabs and the export tools.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactElement } from "react";
import {
  copy_export,
  get_export_state,
  meeting_name,
  retry_auto_save,
  save_export_as,
} from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { format_date_time, format_length_minutes } from "../foundation/format";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import type { DetailTarget, ExportKind, ExportState, MeetingRecord } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { Chevron } from "../foundation/ui/Chevron";
import { RenameButton } from "../foundation/ui/dialogs";
import { StatusChip } from "../foundation/ui/StatusChip";
import { TabBar } from "../foundation/ui/TabBar";
import { use_action } from "../foundation/use_action";
import { file_name_of_path, first_tab } from "./detail_text";
import { MinutesTab } from "./MinutesTab";
import { TranscriptTab } from "./TranscriptTab";

type DetailTab = "minutes" | "transcript";

const detail_tabs = [
  { id: "minutes", label: "議事録" },
  { id: "transcript", label: "文字起こし" },
] as const;

const copy_labels: Record<DetailTab, string> = { minutes: "議事録をコピー", transcript: "文字起こしをコピー" };

const NOTICE_MS = 4000;
const PENDING_POLL_MS = 500;

interface Export {
  state: ExportState | null;
  notice: string | null;
  problem: string | null;
  busy: boolean;
  retried: boolean;
  copy: (kind: ExportKind) => void;
  save: (kind: ExportKind) => void;
  retry: (after: () => void) => void;
  reload: () => void;
}

function use_export_state(meeting: MeetingRecord): Export {
  const read = useCallback(() => get_export_state(meeting.id), [meeting.id]);
  const { load, reload: read_again } = use_load(read, {
    log: "書き出しの状態を読み込めませんでした",
    poll: (shown) => (ready_value(shown)?.auto_save_pending === true ? PENDING_POLL_MS : null),
    reset_on: meeting.status,
  });
  const state = ready_value(load);
  const reload = useCallback(() => void read_again(), [read_again]);
  const [notice, set_notice] = useState<string | null>(null);
  const [problem, set_problem] = useState<string | null>(null);
  // Saving to a file and retrying the automatic save take turns; a failed retry shows as `retried`.
  const saving = use_action();
  const [retried, set_retried] = useState(false);
  const notice_timer = useRef<number | undefined>(undefined);

  const show_notice = useCallback((text: string | null) => {
    window.clearTimeout(notice_timer.current);
    set_notice(text);
    if (text !== null) notice_timer.current = window.setTimeout(() => set_notice(null), NOTICE_MS);
  }, []);
  useEffect(() => () => window.clearTimeout(notice_timer.current), []);

  const clear_save_error = saving.clear_error;
  useEffect(() => {
    set_notice(null);
    set_problem(null);
    clear_save_error();
    set_retried(false);
  }, [meeting.id, meeting.status, clear_save_error]);

  const copy = (kind: ExportKind) => {
    set_problem(null);
    saving.clear_error();
    copy_export(meeting.id, kind).then(
      () => show_notice("コピーしました"),
      (failure) => {
        console.error("コピーできませんでした", failure);
        show_notice(null);
        set_problem(error_text(failure));
      },
    );
  };

  const save = (kind: ExportKind) => {
    void saving.run(async () => {
      set_problem(null);
      try {
        const saved = await save_export_as(meeting.id, kind);
        if (saved !== null) show_notice(`保存しました: ${file_name_of_path(saved.path)}`);
      } catch (failure) {
        show_notice(null);
        throw failure;
      }
    }, "ファイルに保存できませんでした");
  };

  const retry = (after: () => void) => {
    saving.run_or_throw(async () => {
      set_problem(null);
      set_retried(false);
      await retry_auto_save(meeting.id);
    }).then(
      (ran) => {
        if (!ran) return;
        reload();
        show_notice("保存しました");
        after();
      },
      (failure) => {
        console.error("自動保存をやり直せませんでした", failure);
        set_retried(true);
        reload();
      },
    );
  };

  return { state, notice, problem: problem ?? saving.error, busy: saving.busy, retried, copy, save, retry, reload };
}

function ExportTools({ ex, tab, locked }: { ex: Export; tab: DetailTab; locked: boolean }): ReactElement {
  const has = ex.state !== null && ex.state[tab];
  return (
    <div className="export-tools">
      <p className="export-notice" role="status">
        {ex.notice ?? ""}
      </p>
      {has && (
        <>
          <button
            type="button"
            className="button button-secondary"
            data-export="copy"
            aria-disabled={locked || undefined}
            onClick={() => {
              if (!locked) ex.copy(tab);
            }}
          >
            {copy_labels[tab]}
          </button>
          <button
            type="button"
            className="button button-secondary"
            data-export="save"
            aria-disabled={locked || ex.busy || undefined}
            onClick={() => {
              if (!locked) ex.save(tab);
            }}
          >
            ファイルに保存
          </button>
        </>
      )}
    </div>
  );
}

function ExportAlerts({ ex, after }: { ex: Export; after: () => void }): ReactElement | null {
  const failure = ex.state?.auto_save_failure ?? null;
  if (failure === null && ex.problem === null) return null;
  return (
    <div className="export-alerts">
      {failure !== null && (
        <div className="alert" role="alert">
          <p>自動保存できませんでした。</p>
          <p className="alert-cause">原因: {failure}</p>
          {ex.retried && <p>もう一度試しましたが、保存できませんでした。</p>}
          <button
            type="button"
            className="button button-secondary"
            aria-disabled={ex.busy || undefined}
            onClick={() => ex.retry(after)}
          >
            再保存
          </button>
        </div>
      )}
      {ex.problem !== null && (
        <CauseAlert lead="書き出せませんでした。" cause={ex.problem} />
      )}
    </div>
  );
}

export interface MeetingDetailProps {
  meeting: MeetingRecord;
  target?: DetailTarget | undefined;
  onBack: () => void;
  onOpenFormats?: () => void;
  onRename: (meeting: MeetingRecord) => void;
}

export function MeetingDetail({ meeting, target, onBack, onOpenFormats, onRename }: MeetingDetailProps): ReactElement {
  const [tab, set_tab] = useState<DetailTab>(() => first_tab(meeting.status, target));
  const [editor_open, set_editor_open] = useState(false);
  const section = useRef<HTMLElement>(null);
  const head = useRef<HTMLDivElement>(null);
  const title = useRef<HTMLHeadingElement>(null);
  const ex = use_export_state(meeting);
  const focus_title = useCallback(() => title.current?.focus(), []);

  useEffect(focus_title, [focus_title]);

  // Each tab keeps its own place in the main area: the two panels share one scroll offset.
  const offsets = useRef<Record<DetailTab, number>>({ minutes: 0, transcript: 0 });
  const shown_tab = useRef(tab);
  const choose_tab = (id: DetailTab) => {
    const main = section.current?.closest(".main");
    if (main instanceof HTMLElement) offsets.current[tab] = main.scrollTop;
    set_tab(id);
  };
  useLayoutEffect(() => {
    if (shown_tab.current === tab) return;
    shown_tab.current = tab;
    const main = section.current?.closest(".main");
    if (main instanceof HTMLElement) main.scrollTop = offsets.current[tab];
  }, [tab]);

  useLayoutEffect(() => {
    const measure = () => {
      const h = head.current;
      const s = section.current;
      if (h === null || s === null) return;
      const sticky = getComputedStyle(h).position === "sticky";
      s.style.setProperty("--detail-head-height", sticky ? `${h.getBoundingClientRect().height}px` : "0px");
    };
    measure();
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    if (observer !== null && head.current !== null) observer.observe(head.current);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, []);

  const shown_title = useRef(meeting.title);
  shown_title.current = meeting.title;
  const { reload } = ex;
  const rebuild_ended = useCallback(() => {
    reload();
    meeting_name(meeting.id).then(
      (name) => {
        if (name.title !== shown_title.current) onRename({ ...meeting, title: name.title });
      },
      (failure) => console.error("作り直したあとの会議を読み込めませんでした", failure),
    );
  }, [reload, meeting, onRename]);

  return (
    <section ref={section} className="page detail" data-view="detail" aria-labelledby="page-title">
      <div ref={head} className="detail-head">
        <button type="button" className="button-text back-link" onClick={onBack}>
          <Chevron direction="back" />
          会議
        </button>
        <div className="detail-title-row">
          <h1 id="page-title" ref={title} tabIndex={-1}>
            {meeting.title}
          </h1>
          <RenameButton meeting={meeting} onRename={onRename} />
        </div>
        <p className="detail-meta">
          <span>
            {format_date_time(meeting.started_at)} から ・ {format_length_minutes(meeting.duration_seconds)}
          </span>
          <StatusChip status={meeting.status} />
        </p>
        <div className="detail-bar">
          <TabBar tabs={detail_tabs} current={tab} onChange={(id) => choose_tab(id as DetailTab)} label="会議の内容" />
          <ExportTools ex={ex} tab={tab} locked={editor_open && tab === "minutes"} />
        </div>
      </div>
      <ExportAlerts ex={ex} after={focus_title} />
      <div id="panel-minutes" className="tab-panel" role="tabpanel" aria-labelledby="tab-minutes" hidden={tab !== "minutes"}>
        <MinutesTab
          meeting={meeting}
          visible={tab === "minutes"}
          onRebuildEnded={rebuild_ended}
          onOpenFormats={onOpenFormats}
          onEditorOpen={set_editor_open}
        />
      </div>
      <div id="panel-transcript" className="tab-panel" role="tabpanel" aria-labelledby="tab-transcript" hidden={tab !== "transcript"}>
        <TranscriptTab
          meeting={meeting}
          visible={tab === "transcript"}
          reveal={target?.tab === "transcript" ? target.position : null}
        />
      </div>
    </section>
  );
}
