// The shared pieces on a page of their own, one case per address fragment; what their callbacks
// receive is kept in window.__events.
import { StrictMode, useState, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { invoke_command } from "../../../src/foundation/commands";
import { ConfirmDialog, RenameButton } from "../../../src/foundation/ui/dialogs";
import { DropdownMenu, type MenuItem } from "../../../src/foundation/ui/DropdownMenu";
import { SettingSwitchRow } from "../../../src/foundation/ui/SettingSwitchRow";
import { StatusChip } from "../../../src/foundation/ui/StatusChip";
import { TabBar } from "../../../src/foundation/ui/TabBar";
import { TimeField } from "../../../src/foundation/ui/TimeField";
import { use_app_update } from "../../../src/frame/app_update";
import "../../../src/styles.css";

const events: unknown[] = [];
Object.defineProperty(window, "__events", { value: events });
const note = (...what: unknown[]) => events.push(what.length === 1 ? what[0] : what);

function Confirm(): ReactElement {
  const [open, set_open] = useState(false);
  return (
    <div className="page">
      <button type="button" onClick={() => set_open(true)}>
        開く
      </button>
      {open && (
        <ConfirmDialog
          title="会議を削除しますか"
          confirmLabel="削除"
          failureLead="会議を削除できませんでした。"
          onConfirm={() => invoke_command("delete_meeting", { meetingId: 1 })}
          onClose={(confirmed) => {
            note("closed", confirmed);
            set_open(false);
          }}
          onUnsettled={() => note("unsettled")}
        >
          <p>録音と議事録が消えます。</p>
        </ConfirmDialog>
      )}
    </div>
  );
}

function Menus(): ReactElement {
  const items = (row: string): MenuItem[] => [
    { label: "編集", onSelect: (b) => note("編集", row, b.getAttribute("aria-label")) },
    { label: "無効", disabled: true, onSelect: () => note("無効", row) },
    { label: "削除", danger: true, onSelect: () => note("削除", row) },
  ];
  return (
    <div className="app">
      <div />
      <main className="main">
        <div className="page">
          <DropdownMenu label="上の行の操作" items={items("top")} />
          <button type="button">ほかのボタン</button>
          <div style={{ height: 400 }} />
          <DropdownMenu label="下の行の操作" items={items("bottom")} />
          <div style={{ height: 20 }} />
        </div>
      </main>
    </div>
  );
}

function Time(): ReactElement {
  const [value, set_value] = useState("");
  const [plain, set_plain] = useState("09:00");
  return (
    <div className="page">
      <TimeField id="finish" label="整形処理を始める時刻" value={value} onChange={(v) => (set_value(v), note("time", v))} />
      <TimeField id="plain" label="既定の時刻" value={plain} onChange={set_plain} plain />
    </div>
  );
}

function Tabs(): ReactElement {
  const [current, set_current] = useState("minutes");
  const [count, set_count] = useState(3);
  const tabs = [
    { id: "minutes", label: "議事録" },
    { id: "transcript", label: "文字起こし" },
    { id: "todo", label: `ToDo ${count}` },
  ];
  return (
    <div className="page">
      <TabBar tabs={tabs} current={current} onChange={(id) => (set_current(id), note("tab", id))} label="会議の中身" />
      {/* The panel the current tab controls, as the pages that use the bar have it. */}
      <div id={`panel-${current}`} role="tabpanel" aria-labelledby={`tab-${current}`}>
        <button type="button" onClick={() => set_count(1234567)}>
          数を増やす
        </button>
      </div>
    </div>
  );
}

function Rest(): ReactElement {
  const [on, set_on] = useState(false);
  return (
    <div className="page">
      <RenameButton meeting={{ id: 5, title: "定例" }} onRename={(m) => note("renamed", m.title)} />
      <SettingSwitchRow
        row="meeting-prompt"
        name="会議開始・終了の通知"
        help="会議アプリがマイクを使い始めたら、録音するか聞きます。"
        checked={on}
        onChange={(v) => (note("switch", v), set_on(v))}
      />
      <StatusChip status="completed" />
    </div>
  );
}

function Update(): ReactElement {
  const update = use_app_update();
  const status = update.status;
  return (
    <div className="page">
      <p data-kind={status?.kind ?? "none"}>{status !== null && "version" in status ? status.version : ""}</p>
      <p data-problem="">{update.problem ?? ""}</p>
      <button type="button" onClick={() => void update.check()}>
        確かめる
      </button>
      <button type="button" onClick={() => void update.install()}>
        入れる
      </button>
    </div>
  );
}

const cases: Record<string, () => ReactElement> = {
  confirm: Confirm,
  menu: Menus,
  time: Time,
  tabs: Tabs,
  rest: Rest,
  update: Update,
};
const Case = cases[location.hash.slice(1)] ?? Rest;
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Case />
  </StrictMode>,
);
