// One ToDo item of the tasks page: its done checkbox, text, owner and due date, and its actions.
import type { ReactElement } from "react";
import type { TaskListEntry } from "../foundation/types";
import { Chevron } from "../foundation/ui/Chevron";
import { DropdownMenu, type MenuItem } from "../foundation/ui/DropdownMenu";
import { owner_text } from "./task_list";

export interface TaskRowProps {
  item: TaskListEntry;
  // The row's `task_row_key`, its `data-row-key`.
  rowKey: string;
  // The button "議事録" stands only in the wide layout; the narrow one has it in the menu.
  narrow: boolean;
  // A toggle is pending: every checkbox is marked disabled.
  pending: boolean;
  checkboxRef: (element: HTMLElement | null) => void;
  onToggle: () => void;
  onEdit: (trigger: HTMLElement) => void;
  onDelete: (trigger: HTMLElement) => void;
  onOpenMinutes: () => void;
}

export function TaskRow({ item, rowKey, narrow, pending, checkboxRef, onToggle, onEdit, onDelete, onOpenMinutes }: TaskRowProps): ReactElement {
  const menu: MenuItem[] = [
    { label: "編集", onSelect: onEdit },
    ...(narrow ? [{ label: "議事録", onSelect: onOpenMinutes }] : []),
    { label: "削除", danger: true, onSelect: onDelete },
  ];
  return (
    <li className="task-row" data-row-key={rowKey} data-done={String(item.done)}>
      <label className="check task-check">
        <input
          type="checkbox"
          checked={item.done}
          aria-label={item.done ? `「${item.what}」を完了から戻す` : `「${item.what}」を完了にする`}
          aria-disabled={pending ? true : undefined}
          ref={checkboxRef}
          onChange={onToggle}
        />
      </label>
      <div className="task-body">
        <p className="task-what">{item.what}</p>
        <p className="task-meta">
          <span className="task-who" data-mine={String(item.mine)}>
            担当 <span className="task-value">{owner_text(item)}</span>
          </span>
          {"\u3000"}
          <span className="task-due">
            期限 <span className="task-value">{item.due ?? "未定"}</span>
          </span>
        </p>
      </div>
      <div className="task-actions">
        {!narrow && (
          <button type="button" className="task-open" aria-label={`議事録を開く（${item.what}）`} onClick={onOpenMinutes}>
            議事録
            <Chevron direction="forward" />
          </button>
        )}
        <DropdownMenu key={narrow ? "narrow" : "wide"} label={`「${item.what}」の操作`} items={menu} />
      </div>
    </li>
  );
}
