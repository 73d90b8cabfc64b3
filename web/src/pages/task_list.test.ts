import { expect, test } from "vitest";
import type { MeetingTasks, TaskChange, TaskListEntry, TaskListView } from "../foundation/types";
import {
  delete_neighbour,
  edited_key,
  item_count,
  owner_text,
  section_groups,
  shows_sections,
  task_row_key,
  toggle_neighbour,
  with_task_change,
} from "./task_list";

const item = (what: string, nth = 0, over: Partial<TaskListEntry> = {}): TaskListEntry => ({
  what,
  who: null,
  due: null,
  mine: false,
  done: false,
  owner: null,
  nth,
  ...over,
});
const group = (id: number, tasks: TaskListEntry[]): MeetingTasks => ({
  meeting: { id, title: `会議 ${id}`, started_at: 0, duration_seconds: 0, status: "completed", form: "online", scheduled: null },
  tasks,
  speakers: [],
});
const view = (all: MeetingTasks[]): TaskListView => ({ kind: "tasks", all, open: all, done: [] });

test.each([
  [5, "資料を送る", 0, "5:資料を送る#0"],
  [5, "資料を送る", 1, "5:資料を送る#1"],
  // A text that ends like a number stays apart from a numbered key of a shorter text.
  [5, "a#1", 0, "5:a#1#0"],
  [12, "", 0, "12:#0"],
])("task_row_key(%i, %s, %i) is %s", (id, what, nth, key) => {
  expect(task_row_key(id, { what, nth })).toBe(key);
});

test("two items of the same text in one meeting get two keys", () => {
  const keys = [item("送る", 0), item("送る", 1)].map((t) => task_row_key(3, t));
  expect(new Set(keys).size).toBe(2);
});

const mixed = view([group(2, [item("A", 0, { mine: true }), item("B")]), group(1, [item("C")])]);

test.each([
  [false, [2, 1], 3],
  [true, [2], 1],
])("filter %s keeps groups %j with %i items", (mine_only, ids, count) => {
  const groups = section_groups(mixed, "all", mine_only);
  expect(groups.map((g) => g.meeting.id)).toEqual(ids);
  expect(item_count(groups)).toBe(count);
});

test.each([
  ["no items, filter off", view([]), false, false],
  ["no items, filter on", view([]), true, true],
  ["items", mixed, false, true],
])("shows_sections: %s", (_name, v, mine_only, shown) => {
  expect(shows_sections(v, mine_only)).toBe(shown);
});

// Display order: meeting 9 [X#0, X#1, Y], meeting 4 [Z]
const twins = [group(9, [item("X", 0), item("X", 1), item("Y")]), group(4, [item("Z")])];

test.each([
  ["the first twin: both leave, focus on the next other text", 9, item("X", 0), "9:Y#0"],
  ["the second twin likewise", 9, item("X", 1), "9:Y#0"],
  ["the last row of a group goes on to the next group", 9, item("Y"), "4:Z#0"],
  ["the very last row goes back", 4, item("Z"), "9:Y#0"],
])("toggle neighbour: %s", (_name, id, it, key) => {
  expect(toggle_neighbour(twins, id, it)).toBe(key);
});

test("toggle neighbour: none when only the item's twins are left", () => {
  expect(toggle_neighbour([group(9, [item("X", 0), item("X", 1)])], 9, item("X", 1))).toBeNull();
});

test.each([
  ["the first twin: the second moves up to #0", 9, item("X", 0), "9:X#0"],
  ["the second twin: the row after", 9, item("X", 1), "9:Y#0"],
  ["the last row goes back to the row before", 4, item("Z"), "9:Y#0"],
])("delete neighbour: %s", (_name, id, it, key) => {
  expect(delete_neighbour(twins, id, it)).toBe(key);
});

test("delete neighbour: none for the only row", () => {
  expect(delete_neighbour([group(1, [item("A")])], 1, item("A"))).toBeNull();
});

test.each([
  ["text kept", item("X", 1), "X", "9:X#1"],
  ["the second twin gets a new text", item("X", 1), "W", "9:W#0"],
  ["the last row takes the twins' text", item("Y"), "X", "9:X#2"],
  ["the first twin takes the last row's text: that row is after it", item("X", 0), "Y", "9:Y#0"],
])("edited key: %s", (_name, it, text, key) => {
  expect(edited_key(view(twins), 9, it, text)).toBe(key);
});

test.each([
  [item("A", 0, { mine: true, who: "山田" }), "自分"],
  [item("A", 0, { who: "佐藤" }), "佐藤"],
  [item("A"), "未定"],
])("owner text of %o is %s", (it, text) => {
  expect(owner_text(it)).toBe(text);
});

// The core's three sections of one list of groups, each item's nth and done as the core counts them.
const sections = (groups: MeetingTasks[], done: readonly string[] = []): TaskListView => {
  const counted = groups.map((g) => ({
    ...g,
    tasks: g.tasks.map((t, i) => ({ ...t, nth: g.tasks.slice(0, i).filter((u) => u.what === t.what).length, done: done.includes(`${g.meeting.id}:${t.what}`) })),
  }));
  const pick = (keep: boolean) => counted.map((g) => ({ ...g, tasks: g.tasks.filter((t) => t.done === keep) })).filter((g) => g.tasks.length > 0);
  return { kind: "tasks", all: counted, open: pick(false), done: pick(true) };
};
const people = (g: MeetingTasks): MeetingTasks => ({ ...g, speakers: [{ speaker: "own", label: "自分" }, { speaker: "remote", label: "相手" }] });
const change = (what: string, over: Partial<TaskChange> = {}): TaskChange => ({ what, who: null, due: null, ...over });
const own = { speaker: "own" };

test.each<[string, TaskListView, TaskListEntry, TaskChange | null, TaskListView]>([
  [
    "a new text: the twin after it moves up, and the new text counts the items before it",
    sections([people(group(9, [item("X"), item("X"), item("Y")]))]),
    item("X", 0),
    change(" Y\u3000"),
    sections([people(group(9, [item("Y"), item("X"), item("Y")]))]),
  ],
  [
    "the mark moves to the new text, and stays with a twin that keeps the old one",
    sections([people(group(9, [item("X"), item("X")]))], ["9:X"]),
    item("X", 1),
    change("W"),
    sections([people(group(9, [item("X"), item("W")]))], ["9:X", "9:W"]),
  ],
  [
    "the only item of a done text changed: its mark goes with it",
    sections([people(group(9, [item("X"), item("Y")])), group(4, [item("Z")])], ["9:X"]),
    item("X"),
    change("V"),
    sections([people(group(9, [item("V"), item("Y")])), group(4, [item("Z")])], ["9:V"]),
  ],
  [
    "an owner and a due: the speaker's label, the user's own in a recorded meeting, the due trimmed",
    sections([people(group(9, [item("X")]))]),
    item("X"),
    change("X", { who: own, due: " 金曜 " }),
    sections([people(group(9, [item("X", 0, { who: "自分", owner: own, mine: true, due: "金曜" })]))]),
  ],
  [
    "a typed name trimmed, an empty one and an empty due none",
    sections([people(group(9, [item("X", 0, { who: "佐藤", owner: { text: "佐藤" }, due: "金曜" }), item("Y")]))]),
    item("Y"),
    change("Y", { who: { text: " 田中 " } }),
    sections([people(group(9, [item("X", 0, { who: "佐藤", owner: { text: "佐藤" }, due: "金曜" }), item("Y", 0, { who: "田中", owner: { text: "田中" } })]))]),
  ],
  [
    "deleted: the twin after it moves up; the last done item's mark and its group in done go",
    sections([people(group(9, [item("X"), item("X"), item("Y")])), group(4, [item("Z")])], ["9:Y", "4:Z"]),
    item("Y"),
    null,
    sections([people(group(9, [item("X"), item("X")])), group(4, [item("Z")])], ["4:Z"]),
  ],
  [
    "deleted: a meeting left without items leaves every section",
    sections([group(9, [item("X")]), group(4, [item("Z")])], ["9:X"]),
    item("X"),
    null,
    sections([group(4, [item("Z")])]),
  ],
  [
    "an item no longer shown: the list as it was",
    sections([group(9, [item("X")])]),
    item("X", 1),
    change("W"),
    sections([group(9, [item("X")])]),
  ],
])("a saved change shown at once: %s", (_name, before, it, saved, after) => {
  expect(with_task_change(before, 9, it, saved)).toEqual(after);
});

test("a saved change keeps the other meetings' groups as they were", () => {
  const before = sections([group(9, [item("X")]), group(4, [item("Z")])]);
  const after = with_task_change(before, 9, item("X"), change("W"));
  expect(after.all[1]).toBe(before.all[1]);
  expect(after.open[1]).toBe(before.open[1]);
});
