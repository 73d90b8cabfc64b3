// The ToDo page's rules: the sections with the own-items filter, the row keys, and where focus
// goes when a row leaves or changes.
import type { MeetingTasks, TaskChange, TaskListEntry, TaskListView, TaskOwner } from "../foundation/types";

export type TaskSection = "all" | "open" | "done";

// Numbered, so that two items of the same text in one meeting stay two rows. The number is an
// integer at the very end, so no text can make two items share a key.
export const task_row_key = (meeting_id: number, item: Pick<TaskListEntry, "what" | "nth">): string =>
  `${meeting_id}:${item.what}#${item.nth}`;

// The meeting of a `task_row_key`.
export const row_key_meeting = (key: string): number => Number(key.slice(0, key.indexOf(":")));

export function section_groups(view: TaskListView, section: TaskSection, mine_only: boolean): MeetingTasks[] {
  const groups = view[section];
  if (!mine_only) return groups;
  return groups
    .map((group) => ({ ...group, tasks: group.tasks.filter((item) => item.mine) }))
    .filter((group) => group.tasks.length > 0);
}

export const item_count = (groups: readonly MeetingTasks[]): number =>
  groups.reduce((sum, group) => sum + group.tasks.length, 0);

// The tabs and the filter stay while the filter is on, so that it can be turned off again.
export const shows_sections = (view: TaskListView, mine_only: boolean): boolean =>
  mine_only || item_count(view.all) > 0;

interface Placed {
  meeting_id: number;
  item: TaskListEntry;
}

const placed = (groups: readonly MeetingTasks[]): Placed[] =>
  groups.flatMap((group) => group.tasks.map((item) => ({ meeting_id: group.meeting.id, item })));

const same_row = (p: Placed, meeting_id: number, item: TaskListEntry): boolean =>
  p.meeting_id === meeting_id && p.item.what === item.what && p.item.nth === item.nth;

// The row after the item, else the one before, skipping those that leave with it.
function neighbour(
  groups: readonly MeetingTasks[],
  meeting_id: number,
  item: TaskListEntry,
  leaves: (p: Placed) => boolean,
): Placed | null {
  const rows = placed(groups);
  const at = rows.findIndex((p) => same_row(p, meeting_id, item));
  if (at < 0) return null;
  return rows.slice(at + 1).find((p) => !leaves(p)) ?? rows.slice(0, at).reverse().find((p) => !leaves(p)) ?? null;
}

// A done mark belongs to the text: every item of that text in the meeting leaves the section.
export function toggle_neighbour(groups: readonly MeetingTasks[], meeting_id: number, item: TaskListEntry): string | null {
  const found = neighbour(groups, meeting_id, item, (p) => p.meeting_id === meeting_id && p.item.what === item.what);
  return found === null ? null : task_row_key(found.meeting_id, found.item);
}

// Only the item leaves; a later item of the same text in that meeting moves up one number.
export function delete_neighbour(groups: readonly MeetingTasks[], meeting_id: number, item: TaskListEntry): string | null {
  const found = neighbour(groups, meeting_id, item, (p) => same_row(p, meeting_id, item));
  if (found === null) return null;
  const moves_up = found.meeting_id === meeting_id && found.item.what === item.what && found.item.nth > item.nth;
  return task_row_key(found.meeting_id, moves_up ? { what: found.item.what, nth: found.item.nth - 1 } : found.item);
}

// The key the edited item has once the list is read again: it keeps its place in the minutes, and
// its number counts the items before it that have the new text.
export function edited_key(view: TaskListView, meeting_id: number, item: TaskListEntry, new_what: string): string {
  const tasks = view.all.find((group) => group.meeting.id === meeting_id)?.tasks ?? [];
  const at = tasks.findIndex((t) => t.what === item.what && t.nth === item.nth);
  const before = at < 0 ? [] : tasks.slice(0, at);
  return task_row_key(meeting_id, { what: new_what, nth: before.filter((t) => t.what === new_what).length });
}

// The owner as the core stores it: a typed name trimmed, an empty one none.
function stored_owner(owner: TaskOwner | null): TaskOwner | null {
  if (owner === null || "speaker" in owner) return owner;
  const name = owner.text.trim();
  return name === "" ? null : { text: name };
}

function stored_due(due: string | null): string | null {
  const text = due?.trim() ?? "";
  return text === "" ? null : text;
}

// The list as the core holds it once a saved change of one item (a deletion without `change`) is
// stored: shown at once, so that the next change names the stored item even while the reading
// after it is still to come. Done marks follow the core: a changed text takes the old text's mark,
// and a mark whose text no longer occurs goes.
export function with_task_change(view: TaskListView, meeting_id: number, item: TaskListEntry, change: TaskChange | null): TaskListView {
  const group = view.all.find((g) => g.meeting.id === meeting_id);
  const at = group?.tasks.findIndex((t) => t.what === item.what && t.nth === item.nth) ?? -1;
  if (group === undefined || at < 0) return view;
  const old = group.tasks[at]!;
  const others = group.tasks.filter((_, i) => i !== at);
  const marks = new Set(group.tasks.filter((t) => t.done).map((t) => t.what));
  const kept = new Set([...marks].filter((what) => others.some((t) => t.what === what)));
  const rows = [...others];
  if (change !== null) {
    const what = change.what.trim();
    const owner = stored_owner(change.who);
    if (marks.has(old.what)) kept.add(what);
    const who = owner === null ? null : "speaker" in owner ? (group.speakers.find((s) => s.speaker === owner.speaker)?.label ?? owner.speaker) : owner.text;
    const mine = group.meeting.form === "online" && owner !== null && "speaker" in owner && owner.speaker === "own";
    rows.splice(at, 0, { what, who, due: stored_due(change.due), mine, done: false, owner, nth: 0 });
  }
  const tasks = rows.map((t, i) => ({
    ...t,
    done: kept.has(t.what),
    nth: rows.slice(0, i).filter((r) => r.what === t.what).length,
  }));
  const changed = { ...group, tasks };
  const all = view.all.flatMap((g) => (g !== group ? [g] : tasks.length > 0 ? [changed] : []));
  // The other meetings keep their groups of each section as they were.
  const section = (groups: readonly MeetingTasks[], done: boolean) =>
    all.flatMap((g) => {
      if (g !== changed) return groups.filter((s) => s.meeting.id === g.meeting.id);
      const picked = g.tasks.filter((t) => t.done === done);
      return picked.length > 0 ? [{ ...g, tasks: picked }] : [];
    });
  return { ...view, all, open: section(view.open, false), done: section(view.done, true) };
}

export function owner_text(item: TaskListEntry): string {
  if (item.mine) return "自分";
  return item.who ?? "未定";
}

export interface StatusPieces {
  what: string;
  rest: string;
}

export const quoted = (what: string, rest: string): StatusPieces => ({ what: `「${what}」`, rest });

export function toggle_status(what: string, done: boolean, finished: boolean): StatusPieces {
  if (finished) return quoted(what, done ? "を完了にしました。" : "を完了から戻しました。");
  return quoted(what, done ? "を完了にしています…" : "を完了から戻しています…");
}

export function empty_section_text(section: TaskSection, mine_only: boolean): string | null {
  if (section === "open") return mine_only ? "自分の ToDo で、終わっていないものはありません。" : "終わっていない ToDo はありません。";
  if (section === "done") return mine_only ? "自分の ToDo で、完了したものはありません。" : "完了した ToDo はありません。";
  return null;
}
