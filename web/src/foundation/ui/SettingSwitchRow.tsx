import type { ReactElement, ReactNode } from "react";
import { ToggleSwitch } from "./ToggleSwitch";

export interface SettingSwitchRowProps {
  name: string;
  help: string;
  checked: boolean;
  onChange: (value: boolean) => void;
  busy?: boolean;
  row: string;
}

// The name and help of one setting row; the name labels the row's control when it names its id.
export function SettingText({
  name,
  help,
  htmlFor,
  nameId,
  helpId,
}: {
  name: string;
  help: string;
  htmlFor?: string;
  nameId?: string;
  helpId?: string;
}): ReactElement {
  return (
    <div className="setting-text">
      {htmlFor !== undefined ? (
        <label className="setting-name" htmlFor={htmlFor}>
          {name}
        </label>
      ) : (
        <span className="setting-name" id={nameId}>
          {name}
        </span>
      )}
      <span id={helpId}>{help}</span>
    </div>
  );
}

export function SettingSwitchRow({ name, help, checked, onChange, busy = false, row }: SettingSwitchRowProps): ReactElement {
  const name_id = `setting-${row}-name`;
  const help_id = `setting-${row}-help`;
  return (
    <div className="setting" data-setting={row}>
      <SettingText name={name} help={help} nameId={name_id} helpId={help_id} />
      <div className="setting-control">
        <ToggleSwitch value={checked} onChange={onChange} labelledBy={name_id} describedBy={help_id} busy={busy} />
      </div>
    </div>
  );
}

// A setting row whose control stands in the row's control column.
export function SettingRow({
  row,
  className,
  children,
  ...text
}: {
  row: string;
  // Classes beside "setting".
  className?: string;
  name: string;
  help: string;
  htmlFor?: string;
  helpId?: string;
  children: ReactNode;
}): ReactElement {
  return (
    <div className={className === undefined ? "setting" : `setting ${className}`} data-setting={row}>
      <SettingText {...text} />
      <div className="setting-control">{children}</div>
    </div>
  );
}
