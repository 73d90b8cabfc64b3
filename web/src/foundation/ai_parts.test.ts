import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { AiPartsHolder, type AiPartsCalls } from "./ai_parts";
import type { PartsState } from "./types";

const state = (s: PartsState["state"], done_bytes = 0): PartsState => ({
  configured: true,
  ready: s === "complete",
  state: s,
  waiting_for_recording: false,
  waiting_for_connection: false,
  verifying: false,
  done_bytes,
  total_bytes: 100,
  done_label: "",
  total_label: "",
  remaining_seconds: null,
  failure: null,
  outdated: false,
  installed_bytes: 0,
  installed_label: "",
});

// Each call waits until the test answers it.
interface Pending {
  name: keyof AiPartsCalls;
  resolve: (value: PartsState) => void;
  reject: (failure: unknown) => void;
}

function fake_core() {
  const pending: Pending[] = [];
  const make = (name: keyof AiPartsCalls) => () =>
    new Promise<PartsState>((resolve, reject) => pending.push({ name, resolve, reject }));
  const calls: AiPartsCalls = {
    get_ai_parts: make("get_ai_parts"),
    start_ai_parts: make("start_ai_parts"),
    pause_ai_parts: make("pause_ai_parts"),
  };
  const take = (name: keyof AiPartsCalls): Pending => {
    const at = pending.findIndex((p) => p.name === name);
    if (at < 0) throw new Error(`no pending ${name}`);
    return pending.splice(at, 1)[0] as Pending;
  };
  const count = (name: keyof AiPartsCalls) => pending.filter((p) => p.name === name).length;
  return { calls, take, count, pending };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

// A view shown, its first answer landed: the download running, or idle.
async function shown(first = state("downloading", 10)) {
  const core = fake_core();
  const holder = new AiPartsHolder(core.calls);
  holder.show();
  core.take("get_ai_parts").resolve(first);
  await settle();
  return { core, holder };
}
const shown_downloading = () => shown();

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test("polls every 500 ms while downloading and stops once paused", async () => {
  const { core, holder } = await shown_downloading();
  expect(holder.snapshot().status?.state).toBe("downloading");

  await vi.advanceTimersByTimeAsync(499);
  expect(core.count("get_ai_parts")).toBe(0);
  await vi.advanceTimersByTimeAsync(1);
  core.take("get_ai_parts").resolve(state("downloading", 20));
  await vi.advanceTimersByTimeAsync(500);
  core.take("get_ai_parts").resolve(state("paused", 30));
  await settle();
  expect(holder.snapshot().status?.done_bytes).toBe(30);

  await vi.advanceTimersByTimeAsync(5000);
  expect(core.count("get_ai_parts")).toBe(0);

  // A start that answers downloading polls again.
  const started = holder.start();
  core.take("start_ai_parts").resolve(state("downloading", 30));
  await started;
  await vi.advanceTimersByTimeAsync(500);
  expect(core.count("get_ai_parts")).toBe(1);
  holder.hide();
});

test("a poll slower than its interval lands, and the next one goes once it has answered", async () => {
  const { core, holder } = await shown_downloading();
  await vi.advanceTimersByTimeAsync(1900);
  expect(core.count("get_ai_parts")).toBe(1);
  core.take("get_ai_parts").resolve(state("downloading", 50));
  await settle();
  expect(holder.snapshot().status?.done_bytes).toBe(50);
  expect(core.count("get_ai_parts")).toBe(1);
  holder.hide();
});

test("a poll's answer that comes after a later start is dropped", async () => {
  const core = fake_core();
  const holder = new AiPartsHolder(core.calls);
  holder.show();
  const poll = core.take("get_ai_parts");
  const started = holder.start();
  core.take("start_ai_parts").resolve(state("paused", 50));
  await started;
  poll.resolve(state("idle", 0));
  await settle();
  expect(holder.snapshot().status).toEqual(state("paused", 50));

  // A late failure of that poll is dropped too.
  const again = holder.refresh();
  const stale = core.take("get_ai_parts");
  const paused = holder.pause();
  core.take("pause_ai_parts").resolve(state("paused", 60));
  await paused;
  stale.reject("遅い失敗");
  await again;
  expect(holder.snapshot()).toEqual({ status: state("paused", 60), problem: null, busy: false });
});

test("a failed poll keeps the last status and sets the problem; the next answer clears it", async () => {
  const { core, holder } = await shown_downloading();
  await vi.advanceTimersByTimeAsync(500);
  core.take("get_ai_parts").reject("");
  await settle();
  expect(holder.snapshot()).toEqual({ status: state("downloading", 10), problem: "原因が分かりませんでした", busy: false });

  // Still downloading as far as the page knows: polling goes on.
  await vi.advanceTimersByTimeAsync(500);
  core.take("get_ai_parts").resolve(state("downloading", 40));
  await settle();
  expect(holder.snapshot()).toEqual({ status: state("downloading", 40), problem: null, busy: false });
  holder.hide();
});

test.each([
  ["start", "start_ai_parts", "ダウンロードを始められませんでした。ディスクに書けません"],
  ["pause", "pause_ai_parts", "一時停止できませんでした。ディスクに書けません"],
] as const)("a failed %s shows its lead and cause, even after a newer request", async (action, command, problem) => {
  const core = fake_core();
  const holder = new AiPartsHolder(core.calls);
  holder.show();
  core.take("get_ai_parts").resolve(state("idle"));
  await settle();
  const acted = holder[action]();
  void holder.refresh();
  core.take(command).reject("ディスクに書けません");
  await acted;
  expect(holder.snapshot()).toEqual({ status: state("idle"), problem, busy: false });
  holder.hide();
});

test("nothing changes once the view has gone, and the timer stops", async () => {
  const core = fake_core();
  const holder = new AiPartsHolder(core.calls);
  const seen = vi.fn();
  holder.subscribe(seen);
  holder.show();
  core.take("get_ai_parts").resolve(state("downloading", 10));
  await settle();
  await vi.advanceTimersByTimeAsync(500);
  const in_flight = core.take("get_ai_parts");
  const acted = holder.start();
  holder.hide();
  in_flight.resolve(state("complete", 100));
  core.take("start_ai_parts").reject("遅い");
  await acted;
  await vi.advanceTimersByTimeAsync(5000);
  expect(core.pending).toHaveLength(0);
  // Once for the first answer, once for the press.
  expect(seen).toHaveBeenCalledTimes(2);
  expect(holder.snapshot()).toEqual({ status: state("downloading", 10), problem: null, busy: true });
});

test("a start answered late: busy from the press until the core is seen to move, one start however often pressed, and the view follows the core", async () => {
  const { core, holder } = await shown(state("idle"));

  const started = holder.start();
  void holder.start();
  void holder.pause();
  expect(holder.snapshot().busy).toBe(true);
  expect(core.pending.map((p) => p.name)).toEqual(["start_ai_parts"]);
  const start = core.take("start_ai_parts");

  // After three intervals without an answer the state is read anyway.
  await vi.advanceTimersByTimeAsync(1499);
  expect(core.count("get_ai_parts")).toBe(0);
  await vi.advanceTimersByTimeAsync(1);
  core.take("get_ai_parts").resolve(state("idle"));
  await settle();
  expect(holder.snapshot().busy).toBe(true);
  await vi.advanceTimersByTimeAsync(500);
  core.take("get_ai_parts").resolve(state("downloading", 20));
  await settle();
  // The download runs: 一時停止 is offered although the start's answer has not come.
  expect(holder.snapshot()).toEqual({ status: state("downloading", 20), problem: null, busy: false });

  // The start's own answer, overtaken, no longer lands; the view reads the core again at once.
  start.resolve(state("downloading", 5));
  await started;
  expect(holder.snapshot()).toEqual({ status: state("downloading", 20), problem: null, busy: false });
  expect(core.count("get_ai_parts")).toBe(1);
  holder.hide();
});

test("a start answered after a poll that still saw it idle is followed by one more read", async () => {
  const { core, holder } = await shown(state("idle"));
  const started = holder.start();
  await vi.advanceTimersByTimeAsync(1500);
  core.take("get_ai_parts").resolve(state("idle"));
  await settle();
  core.take("start_ai_parts").resolve(state("downloading", 5));
  await started;
  core.take("get_ai_parts").resolve(state("downloading", 8));
  await settle();
  expect(holder.snapshot()).toEqual({ status: state("downloading", 8), problem: null, busy: false });
  // And it goes on following the download.
  await vi.advanceTimersByTimeAsync(500);
  expect(core.count("get_ai_parts")).toBe(1);
  holder.hide();
});

test("a start whose answer never comes: the download seen running lets pause go, and the start's late failure still shows", async () => {
  const { core, holder } = await shown(state("idle"));
  const started = holder.start();
  const start = core.take("start_ai_parts");
  await vi.advanceTimersByTimeAsync(1500);
  core.take("get_ai_parts").resolve(state("downloading", 20));
  await settle();
  expect(holder.snapshot().busy).toBe(false);
  const paused = holder.pause();
  expect(holder.snapshot().busy).toBe(true);
  core.take("pause_ai_parts").resolve(state("paused", 25));
  await paused;
  expect(holder.snapshot()).toEqual({ status: state("paused", 25), problem: null, busy: false });
  start.reject("通信が切れました");
  await started;
  expect(holder.snapshot()).toEqual({ status: state("paused", 25), problem: "ダウンロードを始められませんでした。通信が切れました", busy: false });
  holder.hide();
});
