// The ToDo page: the ToDo items of the minutes of every completed meeting, newest meeting first,
// with done marks, the own-items filter, and editing or deleting an item through a dialog. It
// polls nothing: it reads the list when shown and again, silently, after each of its own changes.
import { useEffect, useMemo, useRef, useState, type FocusEvent, type ReactElement } from "react";
import { delete_task, edit_task, set_task_done, task_list } from "../foundation/commands";
import { page_title, use_focus_requests } from "../foundation/focus_targets";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import type { DetailTarget, MeetingRecord, MeetingTasks, TaskChange, TaskListEntry, TaskListView, TaskTarget } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { ConfirmDialog, use_shown_failure } from "../foundation/ui/dialogs";
import { media_matches } from "../foundation/ui/media";
import { PageHead } from "../foundation/ui/PageHead";
import { TabBar } from "../foundation/ui/TabBar";
import { use_action } from "../foundation/use_action";
import {
  delete_neighbour,
  edited_key,
  empty_section_text,
  item_count,
  quoted,
  section_groups,
  row_key_meeting,
  shows_sections,
  toggle_neighbour,
  toggle_status,
  type StatusPieces,
  type TaskSection,
  with_task_change,
} from "./task_list";
import { TaskDialog } from "./TaskDialog";
import { TaskGroups } from "./TaskGroups";

// Where the focus goes: a row's key (its checkbox), an element, or the page title.
type FocusTarget = string | HTMLElement;
interface OpenDialog {
  kind: "edit" | "delete";
  group: MeetingTasks;
  item: TaskListEntry;
  view: TaskListView;
}

const target_of = (item: TaskListEntry): TaskTarget => ({ what: item.what, nth: item.nth, owner: item.owner, due: item.due });

export interface TasksPageProps {
  onOpenMeeting: (meeting: MeetingRecord, target: DetailTarget) => void;
}

export function TasksPage({ onOpenMeeting }: TasksPageProps): ReactElement {
  const [section, set_section] = useState<TaskSection>("all");
  const [mine_only, set_mine_only] = useState(false);
  const [pending, set_pending] = useState<{ what: string; done: boolean } | null>(null);
  // One toggle at a time; its failure shows until the next toggle or dialog.
  const toggling = use_action();
  const toggle_failure = toggling.error;
  const [message, set_message] = useState<StatusPieces | null>(null);
  const [dialog, set_dialog] = useState<OpenDialog | null>(null);
  const opener = useRef<HTMLElement | null>(null);
  const dialog_failed = useRef(false);
  const edited_text = useRef("");
  const edited_row = useRef("");
  // Where the focus goes once the list read after a change has come, or the page title if the
  // reading failed.
  const after_reading = useRef<FocusTarget | null>(null);
  const focus = use_focus_requests();
  const noted = useRef<{ element: Element; key: string } | null>(null);
  const failure_box = useRef<HTMLDivElement>(null);
  const narrow = media_matches("(max-width: 599px)");

  const { load: load_state, reload, update } = use_load(task_list, {
    log: "ToDo の一覧を読み込めませんでした",
    landed: () => {
      const to = after_reading.current;
      after_reading.current = null;
      if (to !== null) focus.request(to);
    },
  });
  // A silent read keeps the list shown until the answer.
  const load = (silent: boolean) => reload({ fresh: !silent });

  const view = ready_value(load_state);
  const shown = useMemo(() => (view === null ? [] : section_groups(view, section, mine_only)), [view, section, mine_only]);
  // The meetings a focus is headed for stay drawn until it gets there.
  const [aimed, set_aimed] = useState<readonly number[]>([]);
  const kept = useMemo(
    () => shown.flatMap((group, i) => (aimed.includes(group.meeting.id) ? [i] : [])),
    [shown, aimed],
  );
  const shown_ref = useRef(shown);
  shown_ref.current = shown;
  const sections = view !== null && shows_sections(view, mine_only);
  const none_mine = view !== null && mine_only && item_count(section_groups(view, "all", true)) === 0;

  useEffect(() => {
    if (load_state.state !== "failed" || after_reading.current === null) return;
    after_reading.current = null;
    focus.request(page_title);
  }, [load_state.state, focus]);

  // The dialog has gone and its change is saved: the list is read again. Meanwhile the focus goes
  // to the target when that is drawn already (or will be at the next drawing, the saved change
  // shown), else back to the menu button that opened the dialog.
  const focus_after_reading = (to: FocusTarget, shown = false) => {
    after_reading.current = to;
    const drawn = shown || to === page_title || (typeof to === "string" ? focus.get(to) : to)?.isConnected === true;
    focus.request(drawn ? to : (opener.current ?? page_title));
    void load(true);
  };

  use_shown_failure(failure_box, toggle_failure);

  // The button "議事録" exists only in the wide layout, and each row's menu is made anew when the
  // layout changes: focus that was in a row's actions goes to that row's menu button.
  useEffect(() => {
    const note = noted.current;
    if (note === null || note.element.isConnected) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    noted.current = null;
    const row = [...document.querySelectorAll<HTMLElement>(".task-row")].find((r) => r.dataset.rowKey === note.key);
    row?.querySelector<HTMLButtonElement>(".meeting-menu-button")?.focus();
  }, [narrow]);

  const note_focus = (e: FocusEvent<HTMLElement>) => {
    const target = e.target;
    const row = target.closest<HTMLElement>(".task-row");
    noted.current = target.closest(".task-actions") !== null && row !== null ? { element: target, key: row.dataset.rowKey ?? "" } : null;
  };

  // The list is read again silently whether the toggle went through or not, before the next one.
  const toggle = (group: MeetingTasks, item: TaskListEntry) => {
    const done = !item.done;
    const leaves = section !== "all";
    const next = toggle_neighbour(shown, group.meeting.id, item);
    return toggling.run(async () => {
      // A target left by an earlier change whose reading never came is no longer wanted.
      after_reading.current = null;
      set_pending({ what: item.what, done });
      set_message(null);
      await set_task_done(group.meeting.id, item.what, done);
      set_message(toggle_status(item.what, done, true));
      if (leaves) after_reading.current = next ?? page_title;
      set_aimed(next === null ? [group.meeting.id] : [group.meeting.id, row_key_meeting(next)]);
    }, "ToDo の完了を切り替えられませんでした", async () => {
      if (await load(true)) set_pending(null);
    });
  };

  const open_dialog = (kind: OpenDialog["kind"], group: MeetingTasks, item: TaskListEntry, trigger: HTMLElement) => {
    if (view === null) return;
    opener.current = trigger;
    after_reading.current = null;
    set_aimed([group.meeting.id]);
    dialog_failed.current = false;
    set_message(null);
    toggling.clear_error();
    set_dialog({ kind, group, item, view });
  };

  // After a failure the item may have changed or gone: read the list again.
  const after_cancel = () => {
    const to = opener.current ?? page_title;
    if (dialog_failed.current) focus_after_reading(to);
    else focus.request(to);
  };

  const save_edit = async (open: OpenDialog, change: TaskChange) => {
    try {
      await edit_task(open.group.meeting.id, target_of(open.item), change);
    } catch (failure) {
      dialog_failed.current = true;
      throw failure;
    }
    edited_text.current = change.what.trim();
    edited_row.current = edited_key(open.view, open.group.meeting.id, open.item, edited_text.current);
    // The core answers nothing but success: the saved change itself is shown until the reading.
    update((shown) => with_task_change(shown, open.group.meeting.id, open.item, change));
  };

  // The change is saved once the core has answered: the dialog goes, whatever the reading after it.
  const close_edit = (saved: boolean) => {
    set_dialog(null);
    if (saved) {
      set_message(quoted(edited_text.current, "を直しました。"));
      focus_after_reading(edited_row.current, true);
    } else after_cancel();
    dialog_failed.current = false;
  };

  // Where the focus goes after a deletion, taken from the list that still holds the item.
  const delete_next = useRef<string | null>(null);
  const confirm_delete = async (open: OpenDialog) => {
    delete_next.current = delete_neighbour(shown_ref.current, open.group.meeting.id, open.item);
    try {
      await delete_task(open.group.meeting.id, target_of(open.item));
    } catch (failure) {
      dialog_failed.current = true;
      throw failure;
    }
    update((shown) => with_task_change(shown, open.group.meeting.id, open.item, null));
    const next = delete_next.current;
    if (next !== null) set_aimed([open.group.meeting.id, row_key_meeting(next)]);
  };

  const close_delete = (open: OpenDialog, deleted: boolean) => {
    set_dialog(null);
    if (deleted) {
      const next = delete_next.current;
      set_message(quoted(open.item.what, "を削除しました。"));
      focus_after_reading(next ?? page_title, true);
    } else after_cancel();
    dialog_failed.current = false;
  };

  const open_minutes = (group: MeetingTasks) => onOpenMeeting(group.meeting, { tab: "minutes", position: null });

  const status = pending !== null ? toggle_status(pending.what, pending.done, false) : message;
  const count = (s: TaskSection) => (view === null ? 0 : item_count(section_groups(view, s, mine_only)));
  const tabs = [
    { id: "all", label: `すべて ${count("all")}` },
    { id: "open", label: `未完了 ${count("open")}` },
    { id: "done", label: `完了 ${count("done")}` },
  ];
  const empty_text = empty_section_text(section, mine_only);

  return (
    <section className="page" data-view="tasks" aria-labelledby="page-title">
      <PageHead title="ToDo" />
      {/* A change's sentence stays when the reading after it fails. */}
      {(view !== null || status !== null) && (
        <div className={sections ? "task-bar" : "task-bar task-bar-bare"}>
          {sections && (
            <TabBar
              tabs={tabs}
              current={section}
              label="ToDo の区分"
              panelId={() => "task-panel"}
              onChange={(id) => {
                set_section(id as TaskSection);
                set_message(null);
              }}
            />
          )}
          <p className="task-status" role="status">
            {status !== null && (
              <>
                <span className="task-status-what">{status.what}</span>
                <span className="task-status-rest">{status.rest}</span>
              </>
            )}
          </p>
          {sections && (
            <label className="check task-mine">
              <input
                type="checkbox"
                checked={mine_only}
                onChange={(e) => {
                  set_mine_only(e.target.checked);
                  set_message(null);
                }}
              />
              自分の担当のみ表示
            </label>
          )}
        </div>
      )}
      <p className="task-filter-status" role="status">
        {none_mine && "自分の ToDo はありません。「自分の担当のみ表示」を外すと、すべての ToDo が出ます。"}
      </p>
      <div role="alert" ref={failure_box}>
        {toggle_failure !== null && <CauseAlert bare lead="ToDo の完了を切り替えられませんでした。" cause={toggle_failure} />}
      </div>
      {load_state.state === "loading" && (
        <p className="muted" role="status">
          ToDo を読み込んでいます。
        </p>
      )}
      {load_state.state === "failed" && (
        <CauseAlert lead="ToDo の一覧を読み込めませんでした。アプリを開き直しても直らないときは、「ヘルプ」を見てください。" cause={load_state.cause}>
          <div>
            <button type="button" className="button button-secondary" onClick={() => void load(false)}>
              再読み込み
            </button>
          </div>
        </CauseAlert>
      )}
      {view !== null && !sections && (
        <div>
          <h2>ToDo はまだありません</h2>
          <p className="muted">会議の議事録を作ると、その議事録の ToDo（内容・担当・期限）が、ここに会議の新しい順で並びます。</p>
        </div>
      )}
      {sections && (
        <div className="task-panel" role="tabpanel" id="task-panel" aria-labelledby={`tab-${section}`}>
          {shown.length > 0 ? (
            <TaskGroups
              groups={shown}
              section={section}
              layout={`${section} ${mine_only} ${narrow}`}
              kept={kept}
              narrow={narrow}
              pending={pending !== null}
              checkboxRef={focus.target}
              onFocus={note_focus}
              onToggle={(group, item) => void toggle(group, item)}
              onEdit={(group, item, trigger) => open_dialog("edit", group, item, trigger)}
              onDelete={(group, item, trigger) => open_dialog("delete", group, item, trigger)}
              onOpenMinutes={open_minutes}
            />
          ) : (
            empty_text !== null && <p className="task-none muted">{empty_text}</p>
          )}
        </div>
      )}
      {dialog?.kind === "edit" && (
        <TaskDialog
          item={dialog.item}
          speakers={dialog.group.speakers}
          onSave={(change) => save_edit(dialog, change)}
          onClose={close_edit}
        />
      )}
      {dialog?.kind === "delete" && (
        <ConfirmDialog
          title={`「${dialog.item.what}」を削除しますか？`}
          confirmLabel="削除"
          failureLead="ToDo を削除できませんでした。"
          onConfirm={() => confirm_delete(dialog)}
          unsettledNote="ToDo は、もう削除されているかもしれません。閉じてから、一覧で確かめてください。"
          onClose={(deleted) => close_delete(dialog, deleted)}
        >
          <p>この ToDo を議事録から消します。</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
