// The drop-down menu of a row's actions.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactElement } from "react";

export interface MenuItem {
  label: string;
  onSelect: (trigger: HTMLButtonElement) => void;
  danger?: boolean;
  disabled?: boolean;
}

const FOCUSABLE = "button, a, input, select, textarea, [tabindex]";

export function DropdownMenu({ label, items }: { label: string; items: readonly MenuItem[] }): ReactElement {
  const [open, set_open] = useState(false);
  const [above, set_above] = useState(false);
  const menu_id = `menu-${useId().replace(/:/g, "")}`;
  const wrap = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const item_buttons = (): HTMLButtonElement[] =>
    menu.current ? [...menu.current.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')] : [];

  const show = () => {
    set_above(false);
    set_open(true);
  };

  // Every opening tries downwards first, then turns upwards when the menu would reach below the
  // main area.
  useLayoutEffect(() => {
    if (!open || above || menu.current === null) return;
    const area = menu.current.closest(".main");
    const limit = area ? area.getBoundingClientRect().bottom : window.innerHeight;
    if (menu.current.getBoundingClientRect().bottom > limit) set_above(true);
  }, [open, above]);

  useEffect(() => {
    if (open) item_buttons()[0]?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      const target = e.target;
      if (!(target instanceof Node)) return;
      if (menu.current?.contains(target) || trigger.current?.contains(target)) return;
      set_open(false);
      const focusable = target instanceof Element && target.closest(FOCUSABLE) !== null;
      if (!focusable) setTimeout(() => trigger.current?.focus(), 0);
    };
    document.addEventListener("pointerdown", press, true);
    return () => document.removeEventListener("pointerdown", press, true);
  }, [open]);

  const keys = (e: KeyboardEvent) => {
    if (!open) {
      if (e.key === "ArrowDown" && e.target === trigger.current) {
        e.preventDefault();
        show();
      }
      return;
    }
    const buttons = item_buttons();
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === "Escape") {
      e.preventDefault();
      set_open(false);
      trigger.current?.focus();
    } else if (e.key === "Tab") {
      set_open(false);
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      buttons[at < 0 ? 0 : (at + 1) % buttons.length]?.focus();
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      buttons[at < 0 ? buttons.length - 1 : (at - 1 + buttons.length) % buttons.length]?.focus();
    }
  };

  const choose = (item: MenuItem) => {
    if (item.disabled) return;
    set_open(false);
    if (trigger.current) item.onSelect(trigger.current);
  };

  return (
    <div className="meeting-menu-wrap" ref={wrap} onKeyDown={keys}>
      <button
        type="button"
        ref={trigger}
        className="meeting-menu-button"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menu_id : undefined}
        onClick={() => (open ? set_open(false) : show())}
      />
      {open && (
        <div
          ref={menu}
          id={menu_id}
          role="menu"
          aria-label={label}
          className={above ? "meeting-menu meeting-menu-above" : "meeting-menu"}
        >
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              className={item.danger ? "meeting-menu-item" : "meeting-menu-item meeting-menu-item-plain"}
              aria-disabled={item.disabled ? true : undefined}
              onClick={() => choose(item)}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
