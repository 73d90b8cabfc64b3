import { expect, test, vi } from "vitest";
import { ActionGuard } from "./use_action";

// A piece of work that waits until the test settles it.
function held() {
  let settle: { resolve: () => void; reject: (failure: unknown) => void } = { resolve: () => {}, reject: () => {} };
  const promise = new Promise<void>((resolve, reject) => {
    settle = { resolve, reject };
  });
  return { work: () => promise, ...settle };
}

test("busy while the work runs, and a second run meanwhile is ignored", async () => {
  const guard = new ActionGuard();
  const first = held();
  const second = vi.fn(() => Promise.resolve());
  const running = guard.run(first.work);
  expect(guard.snapshot()).toEqual({ busy: true, error: null });
  expect(await guard.run(second)).toBe(false);
  expect(second).not.toHaveBeenCalled();
  first.resolve();
  expect(await running).toBe(true);
  expect(guard.snapshot()).toEqual({ busy: false, error: null });
});

test("a failure's text is kept until the next run starts", async () => {
  const guard = new ActionGuard();
  const log = vi.spyOn(console, "error").mockImplementation(() => {});
  expect(await guard.run(() => Promise.reject("保存できません"), "保存できませんでした")).toBe(false);
  expect(log).toHaveBeenCalledWith("保存できませんでした", "保存できません");
  log.mockRestore();
  expect(guard.snapshot()).toEqual({ busy: false, error: "保存できません" });
  const next = held();
  const running = guard.run(next.work);
  expect(guard.snapshot()).toEqual({ busy: true, error: null });
  next.reject(new Error(""));
  await running;
  expect(guard.snapshot().error).toBe("原因が分かりませんでした");
});

test("keep_error leaves the last failure shown while the next run is under way", async () => {
  const guard = new ActionGuard({ keep_error: true });
  await guard.run(() => Promise.reject("だめです"));
  const next = held();
  const running = guard.run(next.work);
  expect(guard.snapshot()).toEqual({ busy: true, error: "だめです" });
  next.resolve();
  await running;
  expect(guard.snapshot()).toEqual({ busy: false, error: null });
});

test("hold stays busy after a success, and run_or_throw hands the failure on without keeping it", async () => {
  const holding = new ActionGuard({ hold: true });
  expect(await holding.run(() => Promise.resolve())).toBe(true);
  expect(holding.snapshot().busy).toBe(true);
  expect(await holding.run(() => Promise.resolve())).toBe(false);

  const guard = new ActionGuard();
  await expect(guard.run_or_throw(() => Promise.reject("断られました"))).rejects.toBe("断られました");
  expect(guard.snapshot()).toEqual({ busy: false, error: null });
});

test("after the view has gone nothing is set, and the outcome says so", async () => {
  const guard = new ActionGuard();
  const listener = vi.fn();
  guard.subscribe(listener);
  const failing = held();
  const running = guard.run(failing.work);
  const before = guard.snapshot();
  listener.mockClear();
  guard.detach();
  failing.reject("遅すぎました");
  expect(await running).toBe(false);
  expect(guard.snapshot()).toBe(before);
  expect(listener).not.toHaveBeenCalled();

  const gone = new ActionGuard();
  const succeeding = held();
  const done = gone.run(succeeding.work);
  gone.detach();
  succeeding.resolve();
  expect(await done).toBe(false);
});

test("`after` runs once the work has settled, with the failure already shown and the guard still closed", async () => {
  const guard = new ActionGuard();
  const seen: unknown[] = [];
  const finished = await guard.run(
    () => Promise.reject("切り替えられません"),
    undefined,
    async () => {
      seen.push(guard.snapshot());
      seen.push(await guard.run(() => Promise.resolve()));
    },
  );
  expect(finished).toBe(false);
  expect(seen).toEqual([{ busy: true, error: "切り替えられません" }, false]);
  expect(guard.snapshot()).toEqual({ busy: false, error: "切り替えられません" });
});

test("a rejected `after` still ends the run, so the next press is let in", async () => {
  const guard = new ActionGuard();
  await expect(guard.run(() => Promise.resolve(), undefined, () => Promise.reject("読み直せません"))).rejects.toBe("読み直せません");
  expect(guard.snapshot().busy).toBe(false);
  const next = vi.fn(() => Promise.resolve());
  expect(await guard.run(next)).toBe(true);
  expect(next).toHaveBeenCalled();
});

test("a view's own cause rule gives the failure's text, and release ends a held run", async () => {
  const guard = new ActionGuard({ hold: true, cause: (failure) => (typeof failure === "string" ? failure : "原因を読み取れませんでした") });
  expect(await guard.run(() => Promise.reject({ code: 3 }))).toBe(false);
  expect(guard.snapshot()).toEqual({ busy: false, error: "原因を読み取れませんでした" });
  expect(await guard.run(() => Promise.resolve())).toBe(true);
  expect(guard.snapshot().busy).toBe(true);
  guard.release();
  expect(guard.snapshot().busy).toBe(false);
  expect(await guard.run_or_throw(() => Promise.resolve())).toBe(true);
});
