// The pieces of the minutes tab: the minutes' sections with the ToDo table, and the chooser of
// format and detail for making them again.
import { useId, type ReactElement, type Ref } from "react";
import { detail_levels } from "../foundation/tables";
import type { MinutesFormat, MinutesView } from "../foundation/types";
import { Chevron } from "../foundation/ui/Chevron";
import { field_key } from "./detail_text";

// One section per heading; the first heading takes the focus by script.
export function MinutesSections({ minutes, firstHeading }: { minutes: MinutesView; firstHeading: Ref<HTMLHeadingElement> }): ReactElement {
  return (
    <>
      {minutes.headings.map((h, i) => {
        const id = h.kind === "named" ? `minutes-named-${i}` : `minutes-${h.kind}`;
        return (
          <section key={field_key(h.kind, i)} className="minutes-section" aria-labelledby={id}>
            <h2 id={id} className="mh" ref={i === 0 ? firstHeading : undefined} tabIndex={i === 0 ? -1 : undefined}>
              {h.title}
            </h2>
            {h.kind === "tasks" ? (
              minutes.tasks.length === 0 ? (
                <p className="muted">なし</p>
              ) : (
                <table className="minutes-tasks">
                  <thead>
                    <tr>
                      <th scope="col">内容</th>
                      <th scope="col">担当</th>
                      <th scope="col">期限</th>
                    </tr>
                  </thead>
                  <tbody>
                    {minutes.tasks.map((t, n) => (
                      <tr key={n}>
                        <td>{t.what}</td>
                        <td className={t.who === null ? "minutes-unknown" : undefined}>{t.who ?? "未定"}</td>
                        <td className={t.due === null ? "minutes-unknown" : undefined}>{t.due ?? "未定"}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )
            ) : h.items.length === 0 ? (
              <p className="muted">なし</p>
            ) : (
              <ul className="minutes-items">
                {h.items.map((item, n) => (
                  <li key={n}>{item}</li>
                ))}
              </ul>
            )}
          </section>
        );
      })}
    </>
  );
}

export interface FormatChooserProps {
  // The format options by key ("basic", "purpose:{id}", "custom:{id}") with their labels.
  options: readonly { key: string; label: string }[];
  chosenKey: string;
  chosenDetail: MinutesFormat;
  onKey: (key: string) => void;
  onDetail: (detail: MinutesFormat) => void;
  onOpenFormats?: (() => void) | undefined;
  // "議事録を作成" when there are no minutes yet.
  first: boolean;
  disabled: boolean;
  onRebuild: () => void;
}

// Choosing only changes the chosen values; the button asks for the rebuild.
export function FormatChooser(props: FormatChooserProps): ReactElement {
  const radio_name = useId();
  return (
    <div className="minutes-format">
      <fieldset className="format-group">
        <legend>
          書式 <small className="format-group-note">何を書くか</small>
        </legend>
        <div className="format-options">
          {props.options.map((o) => (
            <label key={o.key} className="format-option">
              <input type="radio" name={`${radio_name}-format`} checked={props.chosenKey === o.key} onChange={() => props.onKey(o.key)} />
              {o.label}
            </label>
          ))}
        </div>
        {props.onOpenFormats !== undefined && (
          <p className="format-manage">
            <button type="button" className="button-text" onClick={props.onOpenFormats}>
              書式の管理
              <Chevron direction="forward" />
            </button>
          </p>
        )}
      </fieldset>
      <fieldset className="format-group">
        <legend>
          詳しさ <small className="format-group-note">どれだけ書くか</small>
        </legend>
        <div className="format-options">
          {detail_levels.map((d) => (
            <label key={d.id} className="format-option">
              <input
                type="radio"
                name={`${radio_name}-detail`}
                checked={props.chosenDetail === d.id}
                onChange={() => props.onDetail(d.id)}
              />
              {d.label}
            </label>
          ))}
        </div>
      </fieldset>
      <button type="button" className="button button-secondary" aria-disabled={props.disabled || undefined} onClick={props.onRebuild}>
        {props.first ? "議事録を作成" : "この書式で再作成"}
      </button>
    </div>
  );
}
