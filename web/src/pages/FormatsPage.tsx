// The page "書式": the user's custom minutes formats with their actions, the built-in formats
// read-only, and the editor in place of the list while a working copy is open.
import { useEffect, useRef, useState, type ReactElement } from "react";
import { delete_custom_format, list_custom_formats } from "../foundation/commands";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import type { CustomFormat } from "../foundation/types";
import { ConfirmDialog } from "../foundation/ui/dialogs";
import { DropdownMenu } from "../foundation/ui/DropdownMenu";
import { PageHead } from "../foundation/ui/PageHead";
import { builtin_formats, heading_title, new_working_format, working_from, type WorkingFormat } from "./format_rules";
import { FormatEditor } from "./FormatEditor";


export function FormatOrder({ titles }: { titles: readonly string[] }): ReactElement {
  return (
    <ol className="format-order">
      {titles.map((title, i) => (
        <li key={i} className="format-order-item">
          <span className="format-order-number" aria-hidden="true">
            {i + 1}
          </span>
          <span className="format-order-title">{title}</span>
        </li>
      ))}
    </ol>
  );
}

const menu_of = (id: number) => `[data-menu-of="${id}"] .meeting-menu-button`;

export function FormatsPage(): ReactElement {
  const [working, set_working] = useState<{ copy: WorkingFormat; opened: number } | null>(null);
  const [deleting, set_deleting] = useState<CustomFormat | null>(null);
  const [notice, set_notice] = useState("");
  const [focus, set_focus] = useState<{ target: string } | null>(null);
  const root = useRef<HTMLElement>(null);
  const opened = useRef(0);

  useEffect(() => {
    if (focus === null) return;
    set_focus(null);
    const el = root.current?.querySelector(focus.target) ?? document.getElementById("page-title");
    if (el instanceof HTMLElement) el.focus();
  }, [focus]);

  const { load, reload, update } = use_load(list_custom_formats, { log: "書式を読み込めませんでした" });

  const retry = async () => {
    if (await reload({ fresh: true })) set_focus({ target: "#page-title" });
  };

  const open = (copy: WorkingFormat) => {
    set_notice("");
    opened.current += 1;
    set_working({ copy, opened: opened.current });
  };

  const formats = ready_value(load) ?? [];

  const cancel = () => {
    const id = working?.copy.id ?? null;
    set_working(null);
    set_focus({ target: id !== null && formats.some((f) => f.id === id) ? menu_of(id) : "#format-create" });
  };

  const saved = (format: CustomFormat, created: boolean) => {
    set_working(null);
    // The list shows the saved format at once, in the order of the ids; the reload confirms it.
    update((list) => [...list.filter((f) => f.id !== format.id), format].sort((a, b) => a.id - b.id));
    set_notice(created ? `「${format.name}」を作りました。議事録のタブの「書式」に並びます。` : `「${format.name}」を保存しました。`);
    void reload();
    set_focus({ target: "#page-title" });
  };

  const close_delete = (confirmed: boolean) => {
    const held = deleting;
    set_deleting(null);
    if (held === null) return;
    if (confirmed) {
      update((list) => list.filter((f) => f.id !== held.id));
      set_notice(`「${held.name}」を削除しました。この書式で作った議事録は、そのまま読めます。`);
      void reload();
      set_focus({ target: "#format-create" });
    } else {
      set_focus({ target: menu_of(held.id) });
    }
  };

  return (
    <section className="page" data-view="formats" aria-labelledby="page-title" ref={root}>
      <PageHead
        title="書式"
        actions={
          load.state === "ready" &&
          working === null && (
            <button type="button" id="format-create" className="button button-primary" onClick={() => open(new_working_format())}>
              作成
            </button>
          )
        }
      />
      {working !== null ? (
        <FormatEditor
          key={working.opened}
          initial={working.copy}
          others={formats}
          onCancel={cancel}
          onSaved={saved}
        />
      ) : (
        <>
          <p className="formats-lead">
            議事録に、どの見出しをどの順で書くかの決まりです。会議ごとに、議事録のタブで選び替えられます。
          </p>
          <section aria-labelledby="formats-own-title">
            <h2 id="formats-own-title" className="formats-group-title">
              作成した書式
            </h2>
            {load.state === "loading" && <p className="muted">読み込んでいます…</p>}
            {load.state === "failed" && (
              <div role="alert" className="alert">
                <p>書式を読み込めませんでした。</p>
                <p className="alert-cause">原因: {load.cause}</p>
                <p>
                  <button type="button" className="button button-secondary" onClick={() => void retry()}>
                    再読み込み
                  </button>
                </p>
              </div>
            )}
            {load.state === "ready" && formats.length === 0 && <p className="muted">まだ、作成した書式はありません。</p>}
            {load.state === "ready" && formats.length > 0 && (
              <div role="table" className="format-list" aria-label="作成した書式">
                <div role="row" className="format-head">
                  <span role="columnheader">名前</span>
                  <span role="columnheader">見出しの並び</span>
                  <span role="columnheader">
                    <span className="visually-hidden">操作</span>
                  </span>
                </div>
                {formats.map((f) => (
                  <div role="row" key={f.id} className="format-row">
                    <span role="cell" className="format-cell-name">
                      {f.name}
                    </span>
                    <span role="cell" className="format-cell-order">
                      <FormatOrder titles={f.headings.map(heading_title)} />
                    </span>
                    <span role="cell" className="format-cell-menu" data-menu-of={f.id}>
                      <DropdownMenu
                        label={`「${f.name}」の操作`}
                        items={[
                          { label: "編集", onSelect: () => open(working_from(f)) },
                          { label: "削除", danger: true, onSelect: () => set_deleting(f) },
                        ]}
                      />
                    </span>
                  </div>
                ))}
              </div>
            )}
            <p className="formats-notice" role="status">
              {notice}
            </p>
          </section>
          <section aria-labelledby="formats-builtin-title">
            <h2 id="formats-builtin-title" className="formats-group-title">
              既定の書式
            </h2>
            <div role="table" className="format-list format-defaults" aria-label="既定の書式">
              <div role="row" className="format-head">
                <span role="columnheader">名前</span>
                <span role="columnheader">見出しの並び</span>
              </div>
              {builtin_formats.map((b) => (
                <div role="row" key={b.id} className="format-row">
                  <span role="cell" className="format-cell-name">
                    {b.label}
                  </span>
                  <span role="cell" className="format-cell-order">
                    <FormatOrder titles={b.titles} />
                  </span>
                </div>
              ))}
            </div>
          </section>
        </>
      )}
      {deleting !== null && (
        <ConfirmDialog
          title={`「${deleting.name}」を削除しますか？`}
          confirmLabel="削除"
          failureLead="書式を削除できませんでした。"
          onConfirm={() => delete_custom_format(deleting.id)}
          onUnsettled={() => void reload()}
          unsettledNote="書式は、もう削除されているかもしれません。閉じてから、一覧で確かめてください。"
          onClose={close_delete}
        >
          <p>書式を削除します。この書式で作った議事録は、作ったときの見出しの並びのまま読めます。削除した書式は、元に戻せません。</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
