import { afterEach, expect, test } from "vitest";
import * as commands from "./commands";
import { close_window, meeting_audio_url, window_label, type ShellBridge } from "./bridge";

const sent: { command: string; args: Record<string, unknown> }[] = [];

function install_bridge(over: Partial<ShellBridge> = {}): void {
  const bridge: ShellBridge = {
    window_label: "main",
    invoke: async (command, args) => {
      sent.push({ command, args });
      return null;
    },
    window: {
      minimize: async () => "minimize",
      toggle_maximize: async () => "toggle_maximize",
      close: async () => "close",
      start_dragging: async () => "start_dragging",
    },
    convert_file_src: (path, scheme) => `${scheme}:${encodeURIComponent(path)}`,
    ...over,
  };
  (globalThis as { window?: unknown }).window = { __SORVENDA__: bridge };
}

afterEach(() => {
  sent.length = 0;
  delete (globalThis as { window?: unknown }).window;
});

test("every wrapper sends the command of its own name, once", async () => {
  install_bridge();
  // Which wrappers there are, and their keys, tests/commands/page_commands.py holds against the
  // core's table.
  const wrappers = Object.entries(commands).filter(([name]) => name !== "invoke_command");
  expect(wrappers.length).toBeGreaterThan(0);
  for (const [name, wrapper] of wrappers) {
    sent.length = 0;
    await (wrapper as (...args: unknown[]) => Promise<unknown>)(1, "a", "b");
    expect(sent.map((s) => s.command)).toEqual([name]);
  }
});

test.each([
  [() => commands.get_settings(), {}],
  [() => commands.stop_recording(null), { title: null }],
  [() => commands.start_processing(4), { meetingId: 4, people: null }],
  [() => commands.schedule_processing(4, "22:00", 0), { meetingId: 4, time: "22:00", people: 0 }],
  [() => commands.playback_start(3, 1500), { meetingId: 3, ownMs: 1500 }],
  [() => commands.rebuild_minutes_custom(3, 9, "detailed"), { meetingId: 3, formatId: 9, detail: "detailed" }],
  [() => commands.merge_speakers(3, "group:1", "group:0"), { meetingId: 3, from: "group:1", into: "group:0" }],
  [() => commands.set_microphone(null), { name: null }],
  [() => commands.delete_dictionary_entries([1, 2]), { ids: [1, 2] }],
  [() => commands.register_dictionary_pair(2, "誤", "正"), { meetingId: 2, before: "誤", after: "正" }],
])("%s sends %o", async (call, args) => {
  install_bridge();
  await call();
  expect(sent[0]?.args).toEqual(args);
});

test("a failure reaches the caller as the bare string", async () => {
  install_bridge({ invoke: () => Promise.reject("録音していません") });
  await expect(commands.stop_recording(null)).rejects.toBe("録音していません");
});

test("without the shell a call rejects instead of throwing", async () => {
  (globalThis as { window?: unknown }).window = {};
  await expect(commands.list_meetings()).rejects.toBeTypeOf("string");
});

test.each([
  [{ window_label: "mini" }, "mini"],
  [{ window_label: "" }, "main"],
  [{ window_label: 3 as unknown as string }, "main"],
  [undefined, "main"],
])("window_label of %o is %s", (over, label) => {
  if (over === undefined) (globalThis as { window?: unknown }).window = {};
  else install_bridge(over);
  expect(window_label()).toBe(label);
});

test("a label whose reading throws is main", () => {
  const window = {};
  Object.defineProperty(window, "__SORVENDA__", {
    get() {
      throw new Error("gone");
    },
  });
  (globalThis as { window?: unknown }).window = window;
  expect(window_label()).toBe("main");
});

test("window operations and the audio URL go through the bridge", async () => {
  install_bridge();
  await expect(close_window()).resolves.toBe("close");
  expect(meeting_audio_url(12, "own")).toBe("meeting-audio:12-own");
});
