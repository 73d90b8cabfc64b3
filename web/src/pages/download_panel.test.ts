import { expect, test } from "vitest";
import type { PartsState } from "../foundation/types";
import { download_action, download_button_label, shows_download_progress } from "./download_panel";
import { model_state_text } from "./AiAndUpdateSettings";

const parts = (over: Partial<PartsState> = {}): PartsState => ({
  configured: true,
  ready: false,
  state: "idle",
  waiting_for_recording: false,
  waiting_for_connection: false,
  verifying: false,
  done_bytes: 0,
  total_bytes: 5_000,
  done_label: "0MB",
  total_label: "4.9GB",
  remaining_seconds: null,
  failure: null,
  outdated: false,
  installed_bytes: 0,
  installed_label: "0MB",
  ...over,
});

const no_space = { kind: "no_space" as const, message: "空き容量が足りません", shortage_bytes: 1 };

test.each([
  ["fresh", parts(), "start", "ダウンロード", false],
  ["interrupted", parts({ done_bytes: 10 }), "retry", "ダウンロードの再開", true],
  ["downloading", parts({ state: "downloading", done_bytes: 10 }), "pause", "一時停止", true],
  ["waiting for a recording", parts({ state: "downloading", waiting_for_recording: true, waiting_for_connection: true }), "pause", "一時停止", true],
  ["waiting for the connection", parts({ state: "downloading", waiting_for_connection: true }), "retry", "ダウンロードの再開", true],
  ["paused", parts({ state: "paused" }), "resume", "再開", true],
  ["failed", parts({ state: "failed", done_bytes: 10 }), "retry", "ダウンロードの再開", true],
  ["no space", parts({ state: "failed", failure: no_space }), "retry", "再確認", false],
  ["complete, not ready", parts({ state: "complete", done_bytes: 5_000 }), "next", "次へ", false],
  ["ready", parts({ ready: true, state: "complete", done_bytes: 5_000 }), "next", "次へ", false],
  ["ready, a newer model downloading", parts({ ready: true, state: "downloading" }), "pause", "一時停止", true],
] as const)("%s: %s, %s, progress %s", (_name, state, action, label, progress) => {
  expect(download_action(state)).toBe(action);
  expect(download_button_label(state)).toBe(label);
  expect(shows_download_progress(state)).toBe(progress);
});

test.each([
  [parts({ state: "downloading" }), "ダウンロードしています"],
  [parts({ state: "paused", done_bytes: 3 }), null],
  [parts({ done_bytes: 3 }), null],
  [parts({ ready: true, state: "complete", installed_bytes: 9, installed_label: "4.9GB" }), "ダウンロード済み（4.9GB）"],
  [parts({ ready: true, state: "complete" }), "ダウンロード済み"],
  [parts(), "まだダウンロードしていません。整形処理には、AI モデル（約 4.9GB）が要ります。"],
  // No source: the size the core reports is not that of a download.
  [parts({ configured: false, total_bytes: 0, total_label: "0MB" }), "まだダウンロードしていません。整形処理には、AI モデルが要ります。"],
  [parts({ configured: false, ready: true, state: "complete" }), "ダウンロード済み"],
])("model state text %#", (state, text) => {
  expect(model_state_text(state)).toBe(text);
});
