// The ToDo page's groups, windowed: only the meetings in and near the scrolled view are in the
// document, the rest are spacers of their measured (or estimated) height, so that years of
// meetings open as fast as a few.
import { useMemo, type FocusEvent, type ReactElement } from "react";
import { format_month_day } from "../foundation/format";
import type { MeetingTasks, TaskListEntry } from "../foundation/types";
import { use_row_window } from "../meetings/row_window";
import { task_row_key, type TaskSection } from "./task_list";
import { TaskRow } from "./TaskRow";

export interface TaskGroupsProps {
  groups: readonly MeetingTasks[];
  section: TaskSection;
  // Rows of another shape: the groups are measured anew.
  layout: string;
  // Groups that stay in the document wherever they are (the one a focus is headed for).
  kept: readonly number[];
  narrow: boolean;
  pending: boolean;
  checkboxRef: (key: string) => (element: HTMLElement | null) => void;
  onFocus: (e: FocusEvent<HTMLElement>) => void;
  onToggle: (group: MeetingTasks, item: TaskListEntry) => void;
  onEdit: (group: MeetingTasks, item: TaskListEntry, trigger: HTMLElement) => void;
  onDelete: (group: MeetingTasks, item: TaskListEntry, trigger: HTMLElement) => void;
  onOpenMinutes: (group: MeetingTasks) => void;
}

export function TaskGroups(props: TaskGroupsProps): ReactElement {
  const { groups, section } = props;
  const keys = useMemo(() => groups.map((g) => String(g.meeting.id)), [groups]);
  const windowed = use_row_window(keys, props.layout, props.kept, "data-group-key");
  return (
    <div className="task-list" data-section={section} onFocus={props.onFocus} ref={windowed.holder}>
      {windowed.spans.flatMap((span) => [
        ...(span.gap > 0 ? [<div key={`gap-${span.from}`} className="task-gap" aria-hidden="true" style={{ height: span.gap }} />] : []),
        ...groups.slice(span.from, span.to).map((group) => {
          const head = `task-group-${section}-${group.meeting.id}`;
          return (
            <section key={group.meeting.id} className="task-group" aria-labelledby={head} data-group-key={group.meeting.id} ref={windowed.measure}>
              <div className="task-group-head">
                <h2 className="task-group-title" id={head}>
                  <span className="task-group-date">{format_month_day(group.meeting.started_at)}</span>
                  <span className="task-group-name">{group.meeting.title}</span>
                </h2>
                <span className="task-group-count">{group.tasks.length} 件</span>
              </div>
              <ul className="task-rows">
                {group.tasks.map((item) => {
                  const key = task_row_key(group.meeting.id, item);
                  return (
                    <TaskRow
                      key={key}
                      item={item}
                      rowKey={key}
                      narrow={props.narrow}
                      pending={props.pending}
                      checkboxRef={props.checkboxRef(key)}
                      onToggle={() => props.onToggle(group, item)}
                      onEdit={(trigger) => props.onEdit(group, item, trigger)}
                      onDelete={(trigger) => props.onDelete(group, item, trigger)}
                      onOpenMinutes={() => props.onOpenMinutes(group)}
                    />
                  );
                })}
              </ul>
            </section>
          );
        }),
      ])}
      {windowed.tail > 0 && <div className="task-gap" aria-hidden="true" style={{ height: windowed.tail }} />}
    </div>
  );
}
