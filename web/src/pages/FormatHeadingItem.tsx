// One heading of the format editor: its handle, number, name or title, menu, instruction field
// and problem line. The editor decides what each control does.
import type { KeyboardEvent, PointerEvent as ReactPointerEvent, ReactElement } from "react";
import { DropdownMenu } from "../foundation/ui/DropdownMenu";
import { control_label, type WorkingHeading } from "./format_rules";

export interface HeadingHandlers {
  item_keys: (e: KeyboardEvent<HTMLLIElement>, index: number) => void;
  handle_keys: (e: KeyboardEvent<HTMLButtonElement>, h: WorkingHeading, index: number) => void;
  handle_blur: (handle: HTMLButtonElement, key: number) => void;
  start_drag: (e: ReactPointerEvent<HTMLButtonElement>, key: number, index: number) => void;
  change: (key: number, part: "name" | "instruction", text: string) => void;
  // Moves by the menu, focusing the moved heading's menu button.
  move: (from: number, to: number, key: number) => void;
  remove: (index: number) => void;
}

export interface FormatHeadingItemProps {
  heading: WorkingHeading;
  index: number;
  last: number;
  // The dragged heading's own place in the list while a drag runs.
  slot: boolean;
  lifted: boolean;
  // The current problem's text when it belongs to this heading.
  problem: string | null;
  on: HeadingHandlers;
}

export function FormatHeadingItem({ heading: h, index, last, slot, lifted, problem, on }: FormatHeadingItemProps): ReactElement {
  const label = control_label(h);
  const problem_id = `format-problem-${h.key}`;
  const own_problem = problem !== null;
  const classes = slot ? "format-heading is-slot" : lifted ? "format-heading is-lifted" : "format-heading";
  const invalid = {
    "aria-invalid": own_problem ? true : undefined,
    "aria-describedby": own_problem ? problem_id : undefined,
  };
  return (
    <li data-key={h.key} className={classes} onKeyDownCapture={(e) => on.item_keys(e, index)}>
      <div className="format-heading-top">
        <button
          type="button"
          className="format-handle"
          tabIndex={slot ? -1 : undefined}
          aria-label={`「${label}」の並べ替え（Space で持ち上げ、↑ ↓ で動かす）`}
          aria-pressed={lifted}
          onKeyDown={(e) => on.handle_keys(e, h, index)}
          onBlur={(e) => on.handle_blur(e.currentTarget, h.key)}
          onPointerDown={(e) => on.start_drag(e, h.key, index)}
        />
        <span className="format-order-number" aria-hidden="true">
          {index + 1}
        </span>
        {h.kind === "named" ? (
          <label className="field format-heading-name">
            <span className="format-heading-name-label">見出しの名前</span>
            <input
              type="text"
              autoComplete="off"
              placeholder="例: リスク"
              value={h.name}
              {...invalid}
              onChange={(e) => on.change(h.key, "name", e.target.value)}
            />
          </label>
        ) : (
          <strong className="format-heading-title">{label}</strong>
        )}
        <div className="format-heading-menu">
          <DropdownMenu
            label={`「${label}」の操作`}
            items={[
              { label: "上へ", disabled: index === 0, onSelect: () => on.move(index, index - 1, h.key) },
              { label: "下へ", disabled: index === last, onSelect: () => on.move(index, index + 1, h.key) },
              { label: "一番上へ", disabled: index === 0, onSelect: () => on.move(index, 0, h.key) },
              { label: "一番下へ", disabled: index === last, onSelect: () => on.move(index, last, h.key) },
              { label: "削除", danger: true, onSelect: () => on.remove(index) },
            ]}
          />
        </div>
      </div>
      <label className="field format-heading-instruction">
        <span>AI への指示（任意）</span>
        <input
          type="text"
          autoComplete="off"
          placeholder="例: 箇条書きで 3 つまで"
          value={h.instruction}
          aria-label={`「${label}」の AI への指示（任意）`}
          {...invalid}
          onChange={(e) => on.change(h.key, "instruction", e.target.value)}
        />
      </label>
      {own_problem && (
        <p className="alert-line" role="alert" id={problem_id}>
          {problem}
        </p>
      )}
    </li>
  );
}
