import type { ReactElement } from "react";

export interface ToggleSwitchProps {
  value: boolean;
  onChange: (value: boolean) => void;
  labelledBy: string;
  describedBy?: string;
  busy?: boolean;
}

// Shows only the value it is given: the owner changes it after a successful save.
export function ToggleSwitch({ value, onChange, labelledBy, describedBy, busy = false }: ToggleSwitchProps): ReactElement {
  return (
    <button
      type="button"
      role="switch"
      className="switch"
      aria-checked={value}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      aria-disabled={busy ? true : undefined}
      onClick={() => {
        if (!busy) onChange(!value);
      }}
    >
      <span className="switch-knob" aria-hidden="true" />
    </button>
  );
}
