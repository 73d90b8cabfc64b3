import type { ReactElement } from "react";
import type { PageId } from "../foundation/frame_types";

export const nav_items: readonly { id: PageId; label: string }[] = [
  { id: "meetings", label: "会議" },
  { id: "tasks", label: "ToDo" },
  { id: "dictionary", label: "辞書" },
  { id: "formats", label: "書式" },
  { id: "settings", label: "設定" },
  { id: "help", label: "ヘルプ" },
];

export interface SidebarProps {
  page: PageId;
  onSelect: (page: PageId) => void;
  offeredVersion: string | null;
  onOpenUpdate: () => void;
}

export function Sidebar({ page, onSelect, offeredVersion, onOpenUpdate }: SidebarProps): ReactElement {
  return (
    <div className="sidebar">
      <nav aria-label="ページ">
        <ul className="nav-list">
          {nav_items.map((item) => (
            <li key={item.id}>
              <button
                type="button"
                className="nav-link"
                aria-current={item.id === page ? "page" : undefined}
                onClick={() => onSelect(item.id)}
              >
                {item.label}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <div className="sidebar-foot">
        {offeredVersion !== null && (
          <button
            type="button"
            className="update-notice"
            data-app-update-notice=""
            title="設定の「アプリの更新」"
            onClick={onOpenUpdate}
          >
            <strong>新しいバージョンがあります</strong>
            <span>{offeredVersion} へ更新できます</span>
          </button>
        )}
      </div>
    </div>
  );
}
