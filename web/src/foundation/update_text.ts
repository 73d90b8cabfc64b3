// Texts of the application update.
import type { AppUpdateStatus, InstallStep } from "./types";

export function offered_update_version(u: AppUpdateStatus | null): string | null {
  if (u !== null && (u.kind === "available" || u.kind === "install-failed")) return u.version;
  return null;
}

export const has_offered_update = (u: AppUpdateStatus | null): boolean =>
  offered_update_version(u) !== null;

export function update_status_text(u: AppUpdateStatus | null): string {
  if (u === null) return "読み込んでいます。";
  switch (u.kind) {
    case "not-checked":
      return "まだ確かめていません。";
    case "checking":
      return "新しいバージョンを確かめています…";
    case "up-to-date":
      return "最新です。";
    case "check-failed":
      // Without a feed the connection is not the cause, and pressing again cannot help.
      if (u.reason === "not-configured")
        return "新しいバージョンを確かめる先が決まっていません。ソルベダを新しいバージョンへ更新してから、もう一度試してください。";
      return "新しいバージョンを確かめられませんでした。インターネットにつながっているか確かめて、もう一度押してください。";
    case "available":
    case "install-failed":
      return `新しいバージョン ${u.version} があります。`;
    case "installing":
      return `新しいバージョン ${u.version} の更新ファイルを受け取って、署名を確かめています。確かめられたら、ソルベダは一度終わって、新しいバージョンを入れます。`;
  }
}

const install_failures: Record<InstallStep, string> = {
  download:
    "更新ファイルを受け取れませんでした。インターネットにつながっているか確かめて、もう一度押してください。",
  verify:
    "更新ファイルの署名を確かめられなかったので、入れていません。ソルベダはこのまま使えます。時間をおいてもう一度押してください。",
  install: "インストーラを起動できませんでした。ソルベダはこのまま使えます。もう一度押してください。",
};

export const install_failure_text = (step: InstallStep): string => install_failures[step];

export function install_refusal_text(text: string): string | null {
  if (text === "gone") return "もう新しいバージョンはありません。";
  if (text === "busy")
    return "録音中か整形処理中なので、入れていません。終わってから、もう一度押してください。";
  return null;
}
