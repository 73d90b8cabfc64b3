// The user dictionary: the list of entries, the entry dialog, the on/off switch per entry and the
// deletes. The core does every match; the page shows the counts it answers.
import { useLayoutEffect, useRef, useState, type ReactElement } from "react";
import { delete_dictionary_entries, delete_dictionary_entry, list_dictionary, set_dictionary_entry_enabled } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { page_title, use_focus_requests } from "../foundation/focus_targets";
import { format_count } from "../foundation/format";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import type { DictionaryEntry } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { ConfirmDialog } from "../foundation/ui/dialogs";
import { DropdownMenu } from "../foundation/ui/DropdownMenu";
import { PageHead } from "../foundation/ui/PageHead";
import { ToggleSwitch } from "../foundation/ui/ToggleSwitch";
import { use_alive } from "../foundation/use_alive";
import { saved_notice, switched_notice } from "./dictionary_text";
import { DictionaryEntryDialog } from "./DictionaryEntryDialog";

type Dialog =
  | { kind: "none" }
  | { kind: "entry"; entry: DictionaryEntry | null }
  | { kind: "delete"; entry: DictionaryEntry }
  | { kind: "delete-selection"; ids: number[] };

const sentence_after = "過去の会議を含む文字起こしの表示・書き出し・議事録へ渡す文は、置き換える前に戻ります。保存した文字起こしは変わりません。";

export function DictionaryPage(): ReactElement {
  const [dialog, set_dialog] = useState<Dialog>({ kind: "none" });
  const [notice, set_notice] = useState<string | null>(null);
  const [switch_failure, set_switch_failure] = useState<string | null>(null);
  const [selected, set_selected] = useState<ReadonlySet<number>>(new Set());
  const [switching, set_switching] = useState<ReadonlySet<number>>(new Set());
  const opener = useRef<HTMLElement | null>(null);
  const selection_failed = useRef(false);
  const switching_ids = useRef(new Set<number>());
  const select_all = useRef<HTMLInputElement>(null);
  const focus = use_focus_requests();
  const alive = use_alive();

  const { load, reload: read_again, update } = use_load(list_dictionary, { log: "辞書を読み込めませんでした" });
  const reload = () => void read_again();
  // What a change's answer says is shown at once, beside its sentence; the reload after it brings
  // the rest of the list up to date.
  const show_saved = (entry: DictionaryEntry) =>
    update((list) => (list.some((e) => e.id === entry.id) ? list.map((e) => (e.id === entry.id ? entry : e)) : [...list, entry]));
  const show_deleted = (ids: readonly number[]) => update((list) => list.filter((e) => !ids.includes(e.id)));

  const entries = ready_value(load) ?? [];
  const chosen = entries.filter((e) => selected.has(e.id));
  const all_selected = entries.length > 0 && chosen.length === entries.length;
  const partly_selected = chosen.length > 0 && !all_selected;
  useLayoutEffect(() => {
    if (select_all.current) select_all.current.indeterminate = partly_selected;
  });

  const open = (next: Dialog, from: HTMLElement) => {
    opener.current = from;
    set_notice(null);
    set_switch_failure(null);
    set_dialog(next);
  };
  // The modal dialog holds the focus until it has left the screen.
  const close = (then_focus: HTMLElement | string | null) => {
    set_dialog({ kind: "none" });
    focus.request(then_focus ?? page_title);
  };

  const toggle = (id: number, on: boolean) =>
    set_selected((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const switch_entry = async (entry: DictionaryEntry, enabled: boolean) => {
    if (switching_ids.current.has(entry.id)) return;
    switching_ids.current.add(entry.id);
    set_notice(null);
    set_switch_failure(null);
    set_switching(new Set(switching_ids.current));
    try {
      const result = await set_dictionary_entry_enabled(entry.id, enabled);
      if (alive.current) {
        show_saved(result.entry);
        set_notice(switched_notice(result, enabled));
      }
    } catch (failure) {
      console.error("辞書の有効を切り替えられませんでした", failure);
      if (alive.current) set_switch_failure(error_text(failure));
    } finally {
      switching_ids.current.delete(entry.id);
      if (alive.current) set_switching(new Set(switching_ids.current));
    }
    reload();
  };

  const dialog_view = (): ReactElement | null => {
    switch (dialog.kind) {
      case "none":
        return null;
      case "entry": {
        const editing = dialog.entry;
        return (
          <DictionaryEntryDialog
            entry={editing}
            onClose={(result) => {
              close(opener.current);
              if (result === null) return;
              show_saved(result.entry);
              set_notice(saved_notice(result, editing !== null));
              reload();
            }}
          />
        );
      }
      case "delete": {
        const { entry } = dialog;
        return (
          <ConfirmDialog
            title={`「${entry.correct}」を削除しますか？`}
            confirmLabel="削除"
            failureLead="辞書の項目を削除できませんでした。"
            onConfirm={() => delete_dictionary_entry(entry.id)}
            onUnsettled={reload}
            unsettledNote="項目は、もう削除されているかもしれません。閉じてから、一覧で確かめてください。"
            onClose={(deleted) => {
              close(deleted ? page_title : opener.current);
              if (!deleted) return;
              show_deleted([entry.id]);
              set_notice(`「${entry.correct}」を削除しました。`);
              reload();
            }}
          >
            <p>{`この項目を辞書から削除します。${sentence_after}`}</p>
          </ConfirmDialog>
        );
      }
      case "delete-selection": {
        const { ids } = dialog;
        return (
          <ConfirmDialog
            title={`${format_count(ids.length)} 件の項目を削除しますか？`}
            confirmLabel="削除"
            failureLead="辞書の項目を削除できませんでした。"
            onUnsettled={reload}
            unsettledNote="選んだ項目は、もう削除されているかもしれません。閉じてから、一覧で確かめてください。"
            onConfirm={async () => {
              selection_failed.current = false;
              try {
                await delete_dictionary_entries(ids);
              } catch (failure) {
                selection_failed.current = true;
                throw failure;
              }
            }}
            onClose={(deleted) => {
              close(deleted ? page_title : opener.current);
              if (deleted) {
                set_selected(new Set());
                show_deleted(ids);
                set_notice(`${format_count(ids.length)} 件の項目を削除しました。`);
                reload();
              } else if (selection_failed.current) {
                // Some of them may have gone elsewhere meanwhile.
                reload();
              }
              selection_failed.current = false;
            }}
          >
            <p>{`選んだ項目を辞書から削除します。${sentence_after}`}</p>
          </ConfirmDialog>
        );
      }
    }
  };

  return (
    <section className="page" data-view="dictionary" aria-labelledby="page-title">
      <PageHead
        title="辞書"
        actions={
          <button
            type="button"
            className="button button-primary dictionary-add"
            onClick={(e) => open({ kind: "entry", entry: null }, e.currentTarget)}
          >
            追加
          </button>
        }
      />
      <div className="dictionary-notices">
        <div role="status" className="dictionary-status">
          {notice !== null && <p className="notice-inline">{notice}</p>}
        </div>
        <div role="alert" className="dictionary-status">
          {switch_failure !== null && <CauseAlert bare lead="有効の切り替えができませんでした。" cause={switch_failure} />}
        </div>
      </div>
      {load.state === "loading" && (
        <p className="muted" role="status">
          辞書を読み込んでいます。
        </p>
      )}
      {load.state === "failed" && (
        <CauseAlert lead="辞書を読み込めませんでした。アプリを開き直しても直らないときは、「ヘルプ」を見てください。" cause={load.cause}>
          <button type="button" className="button button-secondary" onClick={reload}>
            再読み込み
          </button>
        </CauseAlert>
      )}
      {load.state === "ready" && entries.length === 0 && (
        <div className="guide">
          <h2>辞書はまだ空です</h2>
          <p>
            社名・人名・専門用語が、いつも同じ形で誤って文字になるとき、正しい表記と誤った表記を登録します。登録すると、過去の会議を含む文字起こしの表示・書き出し・議事録へ渡す文が置き換わります。保存した文字起こしは変わらず、削除すれば元の表示に戻ります。
          </p>
          <p>
            登録するには、このページの「追加」を押して、正しい表記と、誤った表記（読点か改行で区切って複数）を入れます。会議の文字起こしの行を直したときに出る「辞書に登録」からも、その場で登録できます。
          </p>
        </div>
      )}
      {entries.length > 0 && (
        <>
          <div className="dictionary-selection">
            <p role="status" className="dictionary-selected-count">
              {chosen.length > 0 ? `${format_count(chosen.length)} 件を選択中` : ""}
            </p>
            {chosen.length > 0 && (
              <button
                type="button"
                className="button button-danger"
                onClick={(e) => open({ kind: "delete-selection", ids: chosen.map((c) => c.id) }, e.currentTarget)}
              >
                削除
              </button>
            )}
          </div>
          <div role="table" className="dictionary-table" aria-label="辞書の項目">
            <div role="row" className="dictionary-head">
              <span role="columnheader" className="dictionary-head-select">
                <label className="check">
                  <input
                    ref={select_all}
                    type="checkbox"
                    aria-label="全部を選択"
                    checked={all_selected}
                    onChange={() => set_selected(all_selected ? new Set() : new Set(entries.map((e) => e.id)))}
                  />
                  <span className="dictionary-select-text" aria-hidden="true">
                    全部を選択
                  </span>
                </label>
              </span>
              <span role="columnheader" className="dictionary-head-text visually-hidden-narrow">
                正しい表記
              </span>
              <span role="columnheader" className="dictionary-head-text visually-hidden-narrow">
                誤った表記
              </span>
              <span role="columnheader" className="dictionary-head-text visually-hidden-narrow" id="dictionary-enabled-head">
                有効
              </span>
              <span role="columnheader">
                <span className="visually-hidden">操作</span>
              </span>
            </div>
            <div role="rowgroup">
              {entries.map((entry) => (
                <div role="row" key={entry.id} className="dictionary-row" data-enabled={String(entry.enabled)} data-selected={String(selected.has(entry.id))}>
                  <span role="cell" className="dictionary-cell-select">
                    <label className="check">
                      <input
                        type="checkbox"
                        aria-label={`「${entry.correct}」を選択`}
                        checked={selected.has(entry.id)}
                        onChange={(e) => toggle(entry.id, e.target.checked)}
                      />
                    </label>
                  </span>
                  <span role="cell" className="dictionary-cell-correct" id={`dictionary-correct-${entry.id}`}>
                    {entry.correct}
                  </span>
                  <span role="cell" className="dictionary-cell-variants">
                    {entry.variants.join("、")}
                  </span>
                  <span role="cell" className="dictionary-cell-enabled">
                    <ToggleSwitch
                      value={entry.enabled}
                      onChange={(enabled) => void switch_entry(entry, enabled)}
                      labelledBy={`dictionary-correct-${entry.id} dictionary-enabled-head`}
                      busy={switching.has(entry.id)}
                    />
                    <span className="dictionary-enabled-text" aria-hidden="true">
                      有効
                    </span>
                  </span>
                  <span role="cell" className="dictionary-cell-menu">
                    <DropdownMenu
                      label={`「${entry.correct}」の操作`}
                      items={[
                        { label: "編集", onSelect: (trigger) => open({ kind: "entry", entry }, trigger) },
                        { label: "削除", danger: true, onSelect: (trigger) => open({ kind: "delete", entry }, trigger) },
                      ]}
                    />
                  </span>
                </div>
              ))}
            </div>
          </div>
        </>
      )}
      {dialog_view()}
    </section>
  );
}
