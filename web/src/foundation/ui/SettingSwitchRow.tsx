import type { ReactElement } from "react";
import { ToggleSwitch } from "./ToggleSwitch";

export interface SettingSwitchRowProps {
  name: string;
  help: string;
  checked: boolean;
  onChange: (value: boolean) => void;
  busy?: boolean;
  row: string;
}

export function SettingSwitchRow({ name, help, checked, onChange, busy = false, row }: SettingSwitchRowProps): ReactElement {
  const name_id = `setting-${row}-name`;
  const help_id = `setting-${row}-help`;
  return (
    <div className="setting" data-setting={row}>
      <div className="setting-text">
        <span className="setting-name" id={name_id}>
          {name}
        </span>
        <span id={help_id}>{help}</span>
      </div>
      <div className="setting-control">
        <ToggleSwitch value={checked} onChange={onChange} labelledBy={name_id} describedBy={help_id} busy={busy} />
      </div>
    </div>
  );
}
