// A time input with, unless plain, the day it falls on ("今日の 14:00 に始める").
import { useEffect, useRef, useState, type ReactElement } from "react";
import { preview_schedule } from "../commands";
import { is_clock_time, schedule_day_label } from "../helpers";
import type { ScheduleLabel } from "../types";

export interface TimeFieldProps {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  initialPreview?: ScheduleLabel | null;
  plain?: boolean;
}

export function TimeField({ id, label, value, onChange, initialPreview = null, plain = false }: TimeFieldProps): ReactElement {
  const [preview, set_preview] = useState<ScheduleLabel | null>(initialPreview);
  const request = useRef(0);
  const first = useRef(true);

  useEffect(() => {
    // The initial value comes with its preview; only changes ask again.
    if (first.current) {
      first.current = false;
      return;
    }
    const mine = ++request.current;
    if (plain || !is_clock_time(value)) return;
    preview_schedule(value).then(
      (label) => {
        if (mine === request.current) set_preview(label);
      },
      (failure) => console.error("時刻の日を読み込めませんでした", failure),
    );
  }, [value, plain]);
  useEffect(
    () => () => {
      request.current += 1;
    },
    [],
  );

  const input = (
    <input
      id={id}
      type="time"
      className="time-input"
      aria-label={label}
      value={value}
      required
      onChange={(e) => onChange(e.target.value)}
    />
  );
  if (plain) return <span className="time-field">{input}</span>;
  const day = preview !== null && is_clock_time(value) ? `${schedule_day_label(preview)}の` : "";
  return (
    <span className="time-field">
      <span className="time-field-day">{day}</span>
      {input}
      に始める
    </span>
  );
}
