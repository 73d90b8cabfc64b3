// The save tab: the export format, the file-name template with its formats and sample, automatic
// saving and its folder. Outcomes go to the page's notice and problem areas, except the template
// field, which shows its own refusals under the field.
import { useLayoutEffect, useRef, useState, type ReactElement } from "react";
import {
  choose_auto_save_folder,
  get_file_name_sample,
  set_auto_save,
  set_export_format,
  set_file_name_date_format,
  set_file_name_form,
  set_file_name_time_format,
} from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import { use_load } from "../foundation/load";
import { ready_value } from "../foundation/loading";
import { date_formats, export_formats, file_name_tokens, time_formats } from "../foundation/tables";
import type { ExportFormat, ExportSettings, FileNameSettings } from "../foundation/types";
import { SettingRow, SettingSwitchRow, SettingText } from "../foundation/ui/SettingSwitchRow";
import type { Action } from "../foundation/use_action";
import { use_alive } from "../foundation/use_alive";

export const file_name_applies_text = "次に保存するファイルから使います。";
const FORM_LIMIT = 100;

// What the page gives the rows: its copy of the two records and its notice and problem areas.
export interface SaveReport {
  notice: (text: string) => void;
  problem: (failure: unknown, console_text: string) => void;
  clear_problem: () => void;
}

export interface SaveSettingsProps {
  exportSettings: ExportSettings;
  fileName: FileNameSettings;
  onExport: (value: ExportSettings) => void;
  onFileName: (value: FileNameSettings) => void;
  // The folder picker's guard, held by the settings page: the picker outlives a change of tab.
  folder: Action;
  report: SaveReport;
}

const code_points = (text: string): number => [...text].length;

interface Selection {
  start: number;
  end: number;
}

// One choice of the file name's parts (the date's or the time's form), saved as it changes.
function FileNamePartSelect<T extends string>(props: {
  id: string;
  what: string;
  value: T;
  choices: readonly { id: T; label: string }[];
  save: (value: T) => Promise<FileNameSettings>;
  onSaved: (value: FileNameSettings) => void;
  report: SaveReport;
}): ReactElement {
  const { id, what, value, choices, save, onSaved, report } = props;
  return (
    <>
      <label className="file-name-label" htmlFor={id}>
        {what}
      </label>
      <select
        id={id}
        className="select-input"
        value={value}
        onChange={(e) => {
          save(e.target.value as T).then(
            (answer) => {
              report.clear_problem();
              onSaved(answer);
              report.notice(`保存しました。${what}を替えました。${file_name_applies_text}`);
            },
            (failure) => report.problem(failure, `${what}を保存できませんでした`),
          );
        }}
      >
        {choices.map((c) => (
          <option key={c.id} value={c.id}>
            {c.label}
          </option>
        ))}
      </select>
    </>
  );
}

function FileNameTemplateEditor({ settings, format, onSaved, report }: {
  settings: FileNameSettings;
  format: ExportFormat;
  onSaved: (value: FileNameSettings) => void;
  report: SaveReport;
}): ReactElement {
  const [text, set_text_state] = useState(settings.form);
  const latest = useRef(settings.form);
  const stored = useRef(settings.form);
  stored.current = settings.form;
  const remembered = useRef<Selection | null>(null);
  const caret = useRef<number | null>(null);
  const [problem, set_problem] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const alive = use_alive();
  // The core makes the sample from the stored settings: read again whenever they change.
  const stored_key = JSON.stringify([settings.form, settings.date_format, settings.time_format, format]);
  const sample_load = use_load(get_file_name_sample, { log: "ファイル名の見本を作れませんでした", keep_on_failure: true, again_on: stored_key });
  const sample = ready_value(sample_load.load);

  const set_text = (next: string) => {
    latest.current = next;
    set_text_state(next);
  };

  useLayoutEffect(() => {
    if (caret.current === null || field.current === null) return;
    const at = caret.current;
    caret.current = null;
    field.current.focus();
    field.current.setSelectionRange(at, at);
  });

  const send = (form: string) => {
    set_file_name_form(form).then(
      (answer) => {
        if (!alive.current) return;
        set_problem(null);
        if (latest.current === form) set_text(answer.form);
        report.clear_problem();
        onSaved(answer);
        report.notice(`保存しました。ファイル名の形を替えました。${file_name_applies_text}`);
      },
      (failure) => {
        console.error("ファイル名の形を保存できませんでした", failure);
        if (!alive.current) return;
        if (latest.current === form) {
          remembered.current = null;
          set_text(stored.current);
        }
        set_problem(error_text(failure));
      },
    );
  };

  const save = () => {
    const form = latest.current;
    if (form.trim() === stored.current) return;
    send(form);
  };

  const insert = (token: string) => {
    const input = field.current;
    const value = latest.current;
    let where: Selection = { start: value.length, end: value.length };
    if (input !== null && document.activeElement === input)
      where = { start: input.selectionStart ?? value.length, end: input.selectionEnd ?? value.length };
    else if (remembered.current !== null) where = remembered.current;
    // Selection offsets count UTF-16 units, as the field does.
    const start = Math.min(where.start, value.length);
    const end = Math.min(Math.max(where.end, start), value.length);
    const next = value.slice(0, start) + token + value.slice(end);
    if (code_points(next) > FORM_LIMIT) {
      send(next);
      return;
    }
    set_problem(null);
    set_text(next);
    remembered.current = null;
    caret.current = start + token.length;
  };

  return (
    <div className="setting setting-stack" data-setting="file-name">
      <SettingText name="ファイル名" htmlFor="file-name-form" helpId="file-name-help" help="末尾に「議事録」「文字起こし」と拡張子が付きます。前のファイルは消えません。" />
      <div className="file-name-body">
        <div className="field file-name-top">
          <input
            ref={field}
            id="file-name-form"
            type="text"
            maxLength={FORM_LIMIT}
            autoComplete="off"
            spellCheck={false}
            value={text}
            aria-invalid={problem !== null ? true : undefined}
            aria-describedby={problem !== null ? "file-name-problem" : "file-name-help"}
            onChange={(e) => {
              set_text(e.target.value);
              set_problem(null);
            }}
            onBlur={(e) => {
              const length = e.target.value.length;
              remembered.current = { start: e.target.selectionStart ?? length, end: e.target.selectionEnd ?? length };
              save();
            }}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
              e.preventDefault();
              save();
            }}
          />
          {problem !== null && (
            <p className="alert-line" role="alert" id="file-name-problem">
              {problem}
            </p>
          )}
          <p className="file-name-sample">
            見本（例）: <span className="file-name-sample-value">{sample ?? ""}</span>
          </p>
        </div>
        <div className="file-name-ops">
          <span className="file-name-label" id="file-name-insert-label">
            挿入
          </span>
          <div className="file-name-inserts" role="group" aria-labelledby="file-name-insert-label">
            {file_name_tokens.map((t) => (
              <button key={t.token} type="button" className="button button-secondary" onClick={() => insert(t.token)}>
                {t.label}
              </button>
            ))}
          </div>
          <FileNamePartSelect
            id="file-name-date"
            what="日付の形式"
            value={settings.date_format}
            choices={date_formats}
            save={set_file_name_date_format}
            onSaved={onSaved}
            report={report}
          />
          <FileNamePartSelect
            id="file-name-time"
            what="時刻の形式"
            value={settings.time_format}
            choices={time_formats}
            save={set_file_name_time_format}
            onSaved={onSaved}
            report={report}
          />
        </div>
      </div>
    </div>
  );
}

export function SaveSettings(props: SaveSettingsProps): ReactElement {
  const { exportSettings: exp, fileName, onExport, onFileName, folder, report } = props;
  const folderBusy = folder.busy;

  const choose_folder = async (): Promise<ExportSettings | null> => {
    let answer: ExportSettings | null = null;
    await folder.run_or_throw(async () => {
      answer = await choose_auto_save_folder();
      if (answer !== null) onExport(answer);
    });
    return answer;
  };

  const folder_button = async () => {
    if (folderBusy) return;
    report.clear_problem();
    try {
      const answer = await choose_folder();
      if (answer !== null) report.notice(`保存しました。自動保存先: ${answer.folder ?? ""}`);
    } catch (failure) {
      report.problem(failure, "自動保存先を選べませんでした");
    }
  };

  const switch_auto_save = async (enabled: boolean) => {
    if (folderBusy) return;
    report.clear_problem();
    try {
      if (enabled && exp.folder === null) {
        const chosen = await choose_folder();
        if (chosen === null) {
          report.notice("フォルダを選ばなかったので、自動保存は入れていません。");
          return;
        }
      }
      const answer = await set_auto_save(enabled);
      onExport(answer);
      report.notice(
        enabled ? `保存しました。整形処理が終わった会議を、${answer.folder ?? ""} へ自動で保存します。` : "保存しました。自動保存を切りました。",
      );
    } catch (failure) {
      report.problem(failure, "自動保存の設定を変えられませんでした");
    }
  };

  return (
    <>
      <SettingRow
        row="export-format"
        name="書き出しの形式"
        htmlFor="export-format"
        help="コピーと自動保存は、この形式で書き出します。「ファイルに保存」のときは、保存の画面で形式を選べます。"
      >
        <select
          id="export-format"
          className="select-input"
          value={exp.format}
          onChange={(e) => {
            const format = e.target.value as ExportFormat;
            report.clear_problem();
            set_export_format(format).then(
              (answer) => {
                onExport(answer);
                const label = export_formats.find((c) => c.id === format)?.label ?? "";
                report.notice(`保存しました。コピーと自動保存は、${label} で書き出します。`);
              },
              (failure) => report.problem(failure, "書き出しの形式を保存できませんでした"),
            );
          }}
        >
          {export_formats.map((c) => (
            <option key={c.id} value={c.id}>
              {c.label}
            </option>
          ))}
        </select>
      </SettingRow>
      <FileNameTemplateEditor settings={fileName} format={exp.format} onSaved={onFileName} report={report} />
      <SettingSwitchRow
        row="auto-save"
        name="整形処理後の自動保存"
        help="議事録と文字起こしを、決めたフォルダへ保存します。再作成したときも保存します。"
        checked={exp.auto_save}
        busy={folderBusy}
        onChange={(v) => void switch_auto_save(v)}
      />
      <div className="setting" data-setting="auto-save-folder">
        <div className="setting-text">
          <span className="setting-name">保存先</span>
          {exp.folder === null ? (
            <span className="muted">まだ選んでいません</span>
          ) : (
            <span className="export-folder-path">{exp.folder}</span>
          )}
        </div>
        <div className="setting-control">
          <button
            type="button"
            className="button button-secondary"
            aria-disabled={folderBusy ? true : undefined}
            onClick={() => void folder_button()}
          >
            フォルダの選択
          </button>
        </div>
      </div>
    </>
  );
}
