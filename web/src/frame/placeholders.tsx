// Stand-ins for the views that the frame routes to and that are built on their own: each shows
// its heading and what the frame handed it.
import { useEffect, useState, type ReactElement, type ReactNode } from "react";
import { list_meetings } from "../foundation/commands";
import type { DetailTarget, MeetingRecord, ProcessingFailure, RecordingStatus, SettingsView } from "../foundation/types";
import type { AppUpdate } from "./app_update";
import type { MeetingCallbacks } from "./MainApp";
import type { HelpFailure } from "./routing";

function Stand({ view, title, children }: { view: string; title: string; children?: ReactNode }): ReactElement {
  return (
    <section className="page" data-view={view} aria-labelledby="page-title">
      <div className="page-head">
        <h1 id="page-title" tabIndex={-1}>
          {title}
        </h1>
      </div>
      {children}
    </section>
  );
}

export interface MeetingsListProps {
  onOpen: (meeting: MeetingRecord, target?: DetailTarget) => void;
  onRecordingStarted: () => void;
  onImported: (meeting: MeetingRecord) => void;
}

export function MeetingsList({ onOpen }: MeetingsListProps): ReactElement {
  const [meetings, set_meetings] = useState<MeetingRecord[]>([]);
  useEffect(() => {
    let alive = true;
    list_meetings().then(
      (list) => {
        if (alive) set_meetings(list);
      },
      (failure) => console.error("会議の一覧を読み込めませんでした", failure),
    );
    return () => {
      alive = false;
    };
  }, []);
  return (
    <Stand view="list" title="会議">
      <ul>
        {meetings.map((m) => (
          <li key={m.id}>
            <button type="button" className="button-text" onClick={() => onOpen(m)}>
              {m.title}
            </button>
          </li>
        ))}
      </ul>
    </Stand>
  );
}

export interface RecordingViewProps {
  status: RecordingStatus;
  title: string;
  onTitle: (title: string) => void;
  onStopped: (meeting: MeetingRecord) => void;
}

export const RecordingView = ({ title }: RecordingViewProps) => <Stand view="recording" title={title || "録音中"} />;

export interface MeetingViewProps {
  view: string;
  meeting: MeetingRecord;
  notice?: string | null;
  failure?: ProcessingFailure | null;
  settings?: SettingsView | null;
  callbacks: MeetingCallbacks;
}

export function MeetingView(props: MeetingViewProps): ReactElement {
  const { view, meeting, notice = null, failure = null } = props;
  return (
    <Stand view={view} title={meeting.title}>
      {notice !== null && <p className="notice-inline">{notice}</p>}
      {failure !== null && <p className="muted" data-failure-stage={failure.stage} />}
    </Stand>
  );
}

export interface PageStandProps {
  page: string;
  title: string;
  tab?: string;
  updateRequest?: number;
  callbacks?: MeetingCallbacks;
  update?: AppUpdate;
  onTab?: (tab: string) => void;
  onChanged?: () => void;
  help?: HelpFailure | null;
}

export const PageStand = ({ page, title, tab, updateRequest }: PageStandProps) => (
  <Stand view={page} title={title}>
    {tab !== undefined && <p className="muted" data-tab={tab} data-update-request={updateRequest} />}
  </Stand>
);
