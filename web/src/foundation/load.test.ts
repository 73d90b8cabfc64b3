import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { Loader, type LoadOptions } from "./load";
import { ready, type Loading } from "./loading";

// A core whose every read waits until the test answers it; `sent` holds the clock at each read.
function fake_core() {
  const pending: { resolve: (value: string) => void; reject: (failure: unknown) => void }[] = [];
  const sent: number[] = [];
  const read = () =>
    new Promise<string>((resolve, reject) => {
      sent.push(Date.now() - start_time);
      pending.push({ resolve, reject });
    });
  const take = (at = 0) => {
    const call = pending.splice(at, 1)[0];
    if (call === undefined) throw new Error("no read under way");
    return call;
  };
  return { read, take, pending, sent };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
let start_time = 0;
let log: ReturnType<typeof vi.spyOn>;
const heard: string[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  start_time = Date.now();
  log = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const polling: LoadOptions<string> = {
  log: "読み込めませんでした",
  poll: (shown) => (shown.state === "ready" && shown.value.startsWith("running") ? 1000 : null),
  poll_log: "読み直せませんでした",
};

interface Case {
  name: string;
  options?: Partial<LoadOptions<string>>;
  steps: (loader: Loader<string>, core: ReturnType<typeof fake_core>) => Promise<void>;
  shown: Loading<string>;
  reads_left?: number;
  logged?: unknown[][];
}

const cases: Case[] = [
  {
    name: "the answer to the latest of two reads lands, whichever comes first",
    steps: async (loader, core) => {
      void loader.reload();
      core.take().resolve("古い");
      await settle();
      expect(loader.snapshot()).toEqual({ state: "loading" });
      void loader.reload();
      core.take(1).resolve("新しい");
      await settle();
      core.take().resolve("古い");
      await settle();
    },
    shown: ready("新しい"),
  },
  {
    name: "a stale failure is dropped and not shown",
    steps: async (loader, core) => {
      void loader.reload();
      core.take(1).resolve("新しい");
      core.take().reject("遅れた失敗");
      await settle();
    },
    shown: ready("新しい"),
    logged: [["読み込めませんでした", "遅れた失敗"]],
  },
  {
    name: "nothing lands once the view has gone, and its failure is not logged",
    steps: async (loader, core) => {
      loader.stop();
      core.take().reject("去ったあと");
      await settle();
      void loader.reload();
    },
    shown: { state: "loading" },
    reads_left: 0,
    logged: [],
  },
  {
    name: "a failed read shows the caller's line and the cause",
    steps: async (_loader, core) => {
      core.take().reject("ディスクがいっぱいです");
      await settle();
    },
    shown: { state: "failed", cause: "ディスクがいっぱいです" },
    logged: [["読み込めませんでした", "ディスクがいっぱいです"]],
  },
  {
    name: "a reload keeps the value until the answer; a fresh one shows loading",
    steps: async (loader, core) => {
      core.take().resolve("一");
      await settle();
      void loader.reload();
      expect(loader.snapshot()).toEqual(ready("一"));
      core.take().resolve("二");
      await settle();
      void loader.reload({ fresh: true });
      expect(loader.snapshot()).toEqual({ state: "loading" });
      core.take().resolve("三");
      await settle();
    },
    shown: ready("三"),
  },
  {
    name: "a quiet reload's failure is logged with its own line and leaves the value",
    steps: async (loader, core) => {
      core.take().resolve("一");
      await settle();
      void loader.reload({ quiet: "断られたあと読み直せませんでした" });
      core.take().reject("切れました");
      await settle();
    },
    shown: ready("一"),
    logged: [["断られたあと読み直せませんでした", "切れました"]],
  },
  {
    name: "an action's answer shown drops the read under way",
    steps: async (loader, core) => {
      loader.show("保存した");
      core.take().resolve("読んだ");
      await settle();
      loader.update((v) => `${v}。`);
    },
    shown: ready("保存した。"),
  },
  {
    name: "an action's answer lands as the latest read, with its meanwhile value until then",
    steps: async (loader, core) => {
      let answer = (_: string) => {};
      const taking = loader.take(() => new Promise<string>((resolve) => (answer = resolve)), "確かめています");
      expect(loader.snapshot()).toEqual(ready("確かめています"));
      core.take().resolve("古い読み");
      answer("確かめた");
      await taking;
      void loader.take(() => new Promise<string>((resolve) => (answer = resolve)));
      void loader.reload();
      answer("追い越された");
      core.take().resolve("最新");
      await settle();
    },
    shown: ready("最新"),
  },
  {
    name: "polls on the interval while the value asks, with quiet failures, and stops after",
    options: polling,
    steps: async (_loader, core) => {
      core.take().resolve("running 1");
      await settle();
      await vi.advanceTimersByTimeAsync(999);
      expect(core.pending).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      core.take().reject("一度だけ");
      await vi.advanceTimersByTimeAsync(1000);
      core.take().resolve("done");
      await vi.advanceTimersByTimeAsync(5000);
    },
    shown: ready("done"),
    logged: [["読み直せませんでした", "一度だけ"]],
  },
  {
    name: "a poll slower than its interval lands, and the next goes once it has answered",
    options: polling,
    steps: async (loader, core) => {
      core.take().resolve("running 1");
      await settle();
      await vi.advanceTimersByTimeAsync(1000);
      await vi.advanceTimersByTimeAsync(2500);
      expect(core.pending).toHaveLength(1);
      core.take().resolve("running 2");
      await settle();
      expect(loader.snapshot()).toEqual(ready("running 2"));
      expect(core.pending).toHaveLength(1);
      core.take().resolve("done");
      await vi.advanceTimersByTimeAsync(5000);
    },
    shown: ready("done"),
  },
  {
    name: "a poll whose answer never comes is given up after three intervals, and its late answer is dropped",
    options: polling,
    steps: async (loader, core) => {
      core.take().resolve("running 1");
      await vi.advanceTimersByTimeAsync(1000);
      await vi.advanceTimersByTimeAsync(2999);
      expect(core.pending).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(core.pending).toHaveLength(2);
      core.take(1).resolve("running 2");
      await settle();
      expect(loader.snapshot()).toEqual(ready("running 2"));
      core.take().resolve("遅れた答え");
      await vi.advanceTimersByTimeAsync(1000);
      core.take().resolve("done");
      await settle();
    },
    shown: ready("done"),
  },
  {
    name: "a poll given up again and again is awaited twice as long each time, at most 30 s",
    options: polling,
    steps: async (_loader, core) => {
      core.take().resolve("running 1");
      await vi.advanceTimersByTimeAsync(110_000);
      expect(core.sent).toEqual([0, 1000, 4000, 10_000, 22_000, 46_000, 76_000, 106_000]);
      core.pending.splice(0).at(-1)!.resolve("done");
      await settle();
    },
    shown: ready("done"),
  },
  {
    name: "a first read whose answer never comes is read again after 5 s, then twice as long, at most 30 s; the first answer lands, older ones after it are dropped",
    steps: async (loader, core) => {
      await vi.advanceTimersByTimeAsync(100_000);
      expect(core.sent).toEqual([0, 5000, 15_000, 35_000, 65_000, 95_000]);
      expect(loader.snapshot()).toEqual({ state: "loading" });
      core.take(1).reject("遅れた失敗");
      core.take(1).resolve("二番目");
      await settle();
      expect(loader.snapshot()).toEqual(ready("二番目"));
      core.take().resolve("最初");
      core.take().resolve("三番目");
      await settle();
      expect(loader.snapshot()).toEqual(ready("二番目"));
      core.pending.splice(0).at(-1)!.resolve("一");
      await settle();
    },
    shown: ready("一"),
    logged: [["読み込めませんでした", "遅れた失敗"]],
  },
  {
    name: "a first read that answers or fails within its patience is not read again, nor is a reload of a shown value",
    steps: async (loader, core) => {
      await vi.advanceTimersByTimeAsync(4999);
      core.take().reject("断られました");
      await vi.advanceTimersByTimeAsync(60_000);
      void loader.reload();
      await vi.advanceTimersByTimeAsync(4000);
      core.take().resolve("一");
      void loader.reload();
      await vi.advanceTimersByTimeAsync(60_000);
      core.take().resolve("二");
      await settle();
      expect(core.sent).toEqual([0, 64_999, 68_999]);
    },
    shown: ready("二"),
  },
  {
    name: "a fresh reload whose answer never comes is read again too, and none once the view has gone",
    steps: async (loader, core) => {
      core.take().resolve("一");
      await settle();
      void loader.reload({ fresh: true });
      await vi.advanceTimersByTimeAsync(5000);
      expect(core.pending).toHaveLength(2);
      loader.stop();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(core.sent).toEqual([0, 0, 5000]);
      core.pending.splice(0);
    },
    shown: { state: "loading" },
  },
  {
    name: "poll_first waits one interval before the first read",
    options: { poll: () => 1000, poll_first: true },
    steps: async (loader, core) => {
      await vi.advanceTimersByTimeAsync(999);
      expect(core.pending).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      core.take().resolve("一");
      await settle();
      loader.stop();
    },
    shown: ready("一"),
  },
  {
    name: "a poll stops with the view",
    options: polling,
    steps: async (loader, core) => {
      core.take().resolve("running");
      await settle();
      loader.stop();
      await vi.advanceTimersByTimeAsync(5000);
    },
    shown: ready("running"),
  },
  {
    name: "merge keeps the shown value when nothing changed, for an answer or a value shown, and landed hears every answer",
    options: { merge: (fresh, shown) => (shown !== null && shown.trim() === fresh.trim() ? shown : fresh), landed: (v) => heard.push(v) },
    steps: async (loader, core) => {
      core.take().resolve("同じ ");
      await settle();
      const before = loader.snapshot();
      void loader.reload();
      core.take().resolve("同じ");
      await settle();
      expect(loader.snapshot()).toBe(before);
      void loader.reload();
      core.take().resolve("違う");
      await settle();
      expect(heard).toEqual(["同じ ", "同じ ", "違う"]);
      // A value shown goes through merge too, and is no answer.
      const landed = loader.snapshot();
      loader.show(" 違う");
      expect(loader.snapshot()).toBe(landed);
      expect(heard).toHaveLength(3);
    },
    shown: ready("違う"),
  },
  {
    name: "a read of two calls learns between them that a newer read has started",
    steps: async (loader) => {
      const asked: boolean[] = [];
      let answer = (_: string) => {};
      loader.stop();
      loader.start(async (current) => {
        const first = await new Promise<string>((resolve) => (answer = resolve));
        asked.push(current());
        return first;
      });
      const older = answer;
      void loader.reload();
      older("古い");
      answer("新しい");
      await settle();
      expect(asked).toEqual([false, true]);
    },
    shown: ready("新しい"),
    reads_left: 1,
  },
  {
    name: "keep_on_failure leaves the value and writes the read's line",
    options: { keep_on_failure: true },
    steps: async (loader, core) => {
      core.take().resolve("一");
      await settle();
      void loader.reload();
      core.take().reject("止まりました");
      await settle();
    },
    shown: ready("一"),
    logged: [["読み込めませんでした", "止まりました"]],
  },
];

test.each(cases)("$name", async ({ options, steps, shown, reads_left = 0, logged }) => {
  const core = fake_core();
  const loader = new Loader<string>({ log: "読み込めませんでした", ...options });
  loader.start(core.read);
  await steps(loader, core);
  expect(loader.snapshot()).toEqual(shown);
  expect(core.pending).toHaveLength(reads_left);
  if (logged !== undefined) expect(log.mock.calls).toEqual(logged);
});

test("another read in the same place starts from loading; the same read shown again does not", async () => {
  const core = fake_core();
  const other = fake_core();
  const loader = new Loader<string>({ log: "読み込めませんでした" });
  loader.start(core.read);
  core.take().resolve("一");
  await settle();
  loader.stop();
  loader.start(core.read);
  expect(loader.snapshot()).toEqual(ready("一"));
  core.take().resolve("二");
  await settle();
  loader.stop();
  loader.start(other.read);
  expect(loader.snapshot()).toEqual({ state: "loading" });
  loader.stop();
  loader.start(other.read, "別の状態");
  expect(loader.snapshot()).toEqual({ state: "loading" });
});

test("a core slower than the bound still lands its answers: after one poll given up, every answer lands", async () => {
  // Every read answers five intervals after it was sent.
  let sent = 0;
  const read = () => {
    const n = (sent += 1);
    return new Promise<string>((resolve) => setTimeout(() => resolve(`running ${n}`), 5000));
  };
  const shown: string[] = [];
  const loader = new Loader<string>({ ...polling, landed: (value) => shown.push(value) });
  loader.start(read);
  await vi.advanceTimersByTimeAsync(60_000);
  loader.stop();
  // The first poll (the second read) is given up after three intervals; every read after it lands,
  // the next poll going as each answers.
  expect(shown).toEqual(["running 1", ...Array.from({ length: 10 }, (_, i) => `running ${i + 3}`)]);
});
