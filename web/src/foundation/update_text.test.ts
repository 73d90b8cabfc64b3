import { expect, test } from "vitest";
import {
  has_offered_update,
  install_failure_text,
  install_refusal_text,
  offered_update_version,
  update_status_text,
} from "./update_text";
import type { AppUpdateStatus } from "./types";

test.each([
  [null, null, "読み込んでいます。"],
  [{ kind: "not-checked" }, null, "まだ確かめていません。"],
  [{ kind: "checking" }, null, "新しいバージョンを確かめています…"],
  [{ kind: "up-to-date" }, null, "最新です。"],
  [
    { kind: "check-failed", reason: "timeout" },
    null,
    "新しいバージョンを確かめられませんでした。インターネットにつながっているか確かめて、もう一度押してください。",
  ],
  [{ kind: "check-failed" }, null, "新しいバージョンを確かめられませんでした。インターネットにつながっているか確かめて、もう一度押してください。"],
  [
    { kind: "check-failed", reason: "not-configured" },
    null,
    "新しいバージョンを確かめる先が決まっていません。ソルベダを新しいバージョンへ更新してから、もう一度試してください。",
  ],
  [{ kind: "available", version: "1.2.0" }, "1.2.0", "新しいバージョン 1.2.0 があります。"],
  [
    { kind: "installing", version: "1.2.0" },
    null,
    "新しいバージョン 1.2.0 の更新ファイルを受け取って、署名を確かめています。確かめられたら、ソルベダは一度終わって、新しいバージョンを入れます。",
  ],
  [
    { kind: "install-failed", version: "1.2.1", reason: "verify" },
    "1.2.1",
    "新しいバージョン 1.2.1 があります。",
  ],
] as [AppUpdateStatus | null, string | null, string][])("%o offers %o and reads %s", (status, offered, text) => {
  expect(offered_update_version(status)).toBe(offered);
  expect(has_offered_update(status)).toBe(offered !== null);
  expect(update_status_text(status)).toBe(text);
});

test.each([
  ["download", "更新ファイルを受け取れませんでした。インターネットにつながっているか確かめて、もう一度押してください。"],
  ["verify", "更新ファイルの署名を確かめられなかったので、入れていません。ソルベダはこのまま使えます。時間をおいてもう一度押してください。"],
  ["install", "インストーラを起動できませんでした。ソルベダはこのまま使えます。もう一度押してください。"],
] as const)("install_failure_text(%s)", (step, text) => {
  expect(install_failure_text(step)).toBe(text);
});

test.each([
  ["gone", "もう新しいバージョンはありません。"],
  ["busy", "録音中か整形処理中なので、入れていません。終わってから、もう一度押してください。"],
  ["unavailable", null],
  ["", null],
])("install_refusal_text(%s) is %o", (text, shown) => {
  expect(install_refusal_text(text)).toBe(shown);
});
