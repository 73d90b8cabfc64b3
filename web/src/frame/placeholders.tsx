// Stand-ins for the views that the frame routes to and that are built on their own: each shows
// its heading and what the frame handed it.
import type { ReactElement, ReactNode } from "react";
import type { MeetingRecord, ProcessingFailure, SettingsView } from "../foundation/types";
import type { AppUpdate } from "./app_update";
import type { MeetingCallbacks } from "./routing";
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
