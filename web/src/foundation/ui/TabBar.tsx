// A row of tabs of one width (the widest label's) with an indicator under the current tab.
import { useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactElement } from "react";

export interface Tab {
  id: string;
  label: string;
}

export interface TabBarProps {
  tabs: readonly Tab[];
  current: string;
  onChange: (id: string) => void;
  label: string;
  panelId?: (id: string) => string;
}

interface Place {
  left: number;
  width: number;
  top: number;
}

const default_panel = (id: string) => `panel-${id}`;

export function TabBar({ tabs, current, onChange, label, panelId = default_panel }: TabBarProps): ReactElement {
  const list = useRef<HTMLDivElement>(null);
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  const labels = useRef(new Map<string, HTMLSpanElement>());
  const width = useRef<number | null>(null);
  const place_ref = useRef<Place | null>(null);
  const [place, set_place] = useState<Place | null>(null);
  const current_ref = useRef(current);
  current_ref.current = current;

  const measure_indicator = useCallback(() => {
    const bar = list.current;
    const tab = buttons.current.get(current_ref.current);
    if (bar === null || tab === undefined || width.current === null) return;
    const outer = bar.getBoundingClientRect();
    const box = tab.getBoundingClientRect();
    const next = { left: box.left - outer.left, width: box.width, top: box.bottom - outer.top };
    const old = place_ref.current;
    if (old && old.left === next.left && old.width === next.width && old.top === next.top) return;
    place_ref.current = next;
    set_place(next);
  }, []);

  const measure = useCallback(() => {
    const bar = list.current;
    const first = tabs[0] ? buttons.current.get(tabs[0].id) : undefined;
    if (bar === null || first === undefined) return;
    let widest = 0;
    for (const tab of tabs) {
      const span = labels.current.get(tab.id);
      if (span) widest = Math.max(widest, span.getBoundingClientRect().width);
    }
    if (widest > 0) {
      const style = getComputedStyle(first);
      const next = widest + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      if (width.current === null || Math.abs(next - width.current) >= 0.01) {
        width.current = next;
        bar.style.setProperty("--tab-width", `${next}px`);
      }
    }
    measure_indicator();
  }, [tabs, measure_indicator]);

  const signature = tabs.map((t) => `${t.id}\u0000${t.label}`).join("\u0001");
  useLayoutEffect(() => {
    measure();
  }, [signature, current, measure]);

  useLayoutEffect(() => {
    window.addEventListener("resize", measure);
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(() => measure());
      if (list.current) observer.observe(list.current);
      for (const span of labels.current.values()) observer.observe(span);
    }
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [signature, measure]);

  const keys = (e: KeyboardEvent, index: number) => {
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (step === 0 || tabs.length === 0) return;
    e.preventDefault();
    const next = tabs[(index + step + tabs.length) % tabs.length];
    if (next === undefined) return;
    onChange(next.id);
    buttons.current.get(next.id)?.focus();
  };

  return (
    <div className="tabs" role="tablist" aria-label={label} ref={list}>
      {tabs.map((tab, index) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          id={`tab-${tab.id}`}
          className="tab"
          aria-selected={tab.id === current}
          aria-controls={panelId(tab.id)}
          tabIndex={tab.id === current ? 0 : -1}
          ref={(el) => {
            if (el) buttons.current.set(tab.id, el);
            else buttons.current.delete(tab.id);
          }}
          onClick={() => onChange(tab.id)}
          onKeyDown={(e) => keys(e, index)}
        >
          <span
            className="tab-label"
            data-text={tab.label}
            ref={(el) => {
              if (el) labels.current.set(tab.id, el);
              else labels.current.delete(tab.id);
            }}
          >
            {tab.label}
          </span>
        </button>
      ))}
      {place !== null && (
        <span
          className="tab-indicator"
          aria-hidden="true"
          style={{ left: `${place.left}px`, width: `${place.width}px`, top: `${place.top}px` }}
        />
      )}
    </div>
  );
}
