// What the window frame hands the views below it: the page ids, the meeting callbacks, the failed
// meeting the help page explains and the application update's state.
import type { AppUpdateStatus, DetailTarget, MeetingRecord, ProcessingFailure } from "./types";

export type PageId = "meetings" | "tasks" | "dictionary" | "formats" | "settings" | "help";

export interface HelpFailure {
  meeting: MeetingRecord;
  transcriptSaved: boolean;
  // The meeting's recording is still there: a retry has something to start from.
  recordingKept: boolean;
}

// What the frame hands every meetings view.
export interface MeetingCallbacks {
  back: () => void;
  route: (meeting: MeetingRecord) => void;
  processing: (meeting: MeetingRecord) => void;
  scheduled: (meeting: MeetingRecord) => void;
  rename: (meeting: MeetingRecord) => void;
  open_settings: (tab: string) => void;
  read_transcript: (meeting: MeetingRecord) => void;
  show_help: (meeting: MeetingRecord, failure: ProcessingFailure | null) => void;
  go_to: (page: PageId) => void;
  // From another page: the meetings page, then the meeting where its status says.
  open_meeting: (meeting: MeetingRecord, target?: DetailTarget) => void;
}

export interface AppUpdate {
  status: AppUpdateStatus | null;
  problem: string | null;
  check: () => Promise<void>;
  install: () => Promise<void>;
}
