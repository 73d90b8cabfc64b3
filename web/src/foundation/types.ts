// The records the core answers with, as the page reads them: snake_case keys, enumerations as
// lower-case text, null where the core has no value.

export type MeetingStatus =
  | "recording"
  | "recorded"
  | "scheduled"
  | "queued"
  | "processing"
  | "failed"
  | "completed";
export type MeetingForm = "online" | "file";

export interface ScheduleLabel {
  at: number;
  time: string;
  day: "today" | "tomorrow" | "later";
  date: string;
}

export interface MeetingRecord {
  id: number;
  title: string;
  started_at: number;
  duration_seconds: number;
  status: MeetingStatus;
  form: MeetingForm;
  scheduled?: ScheduleLabel | null;
}

export interface OnboardingState {
  done: boolean;
}

export type ExportFormat = "markdown" | "text";
export type DateFormat = "hyphen" | "compact" | "japanese";
export type TimeFormat = "compact" | "japanese";
export type RetentionId = "never" | "days30" | "days90" | "year";
export type LegalDocument = "tokushoho" | "terms" | "privacy";
export type MinutesFormat = "concise" | "standard" | "detailed";
export type PurposeFormat = "sales" | "one_on_one" | "progress";
export type ExportKind = "minutes" | "transcript";

export interface ExportSettings {
  format: ExportFormat;
  auto_save: boolean;
  folder: string | null;
}

export interface FileNameSettings {
  form: string;
  date_format: DateFormat;
  time_format: TimeFormat;
}

export interface SettingsView {
  default_finish_time: string;
  default_finish_start: ScheduleLabel;
  launch_at_startup: boolean;
  export: ExportSettings;
  file_name: FileNameSettings;
  audio_retention: RetentionId;
  microphone: string | null;
  meeting_prompt: boolean;
}

export interface SystemCheck {
  memory_bytes: number | null;
  memory_below_minimum: boolean;
  free_bytes: number | null;
  required_free_bytes: number;
  space_shortage_bytes: number;
  parts_total_bytes: number;
  memory_label: string | null;
  free_label: string | null;
  required_label: string;
  shortage_label: string;
  shortage_message: string;
  parts_label: string;
}

export type PartsDownloadState = "idle" | "downloading" | "paused" | "failed" | "complete";

export interface PartsFailure {
  kind: "unconfigured" | "network" | "status" | "storage" | "no_space" | "hash";
  message: string;
  shortage_bytes: number;
}

export interface PartsState {
  configured: boolean;
  ready: boolean;
  state: PartsDownloadState;
  waiting_for_recording: boolean;
  waiting_for_connection: boolean;
  verifying: boolean;
  done_bytes: number;
  total_bytes: number;
  done_label: string;
  total_label: string;
  remaining_seconds: number | null;
  failure: PartsFailure | null;
  outdated: boolean;
  installed_bytes: number;
  installed_label: string;
}

export interface PartsUpdateCheck {
  result: "app_update_needed" | "refresh_available" | "up_to_date";
  published_version?: string | null;
}

export type InstallStep = "download" | "verify" | "install";

export type AppUpdateStatus =
  | { kind: "not-checked" }
  | { kind: "checking" }
  | { kind: "up-to-date" }
  // "not-configured": this build has no update feed to ask.
  | { kind: "check-failed"; reason?: string }
  | { kind: "available"; version: string }
  | { kind: "installing"; version: string }
  | { kind: "install-failed"; version: string; reason: InstallStep };

export interface HitPiece {
  text: string;
  matched: boolean;
}

export type HitSource =
  | { kind: "line"; position: number; start_ms: number }
  | { kind: "minutes"; heading: string }
  | { kind: "speaker"; speaker: string };

export interface SearchHit {
  source: HitSource;
  pieces: HitPiece[];
}

export interface MeetingHits {
  meeting: MeetingRecord;
  title: HitPiece[] | null;
  hits: SearchHit[];
}

export interface MeetingName {
  title: string;
  provisional_title: string;
  is_provisional: boolean;
}

export type VoiceHealth = "waiting" | "heard" | "silent";

export interface RecordingStatus {
  meeting_id: number;
  title: string;
  title_is_provisional: boolean;
  started_at: number;
  elapsed_seconds: number;
  stopping: boolean;
  own_voice_level: number;
  remote_voice_level: number;
  error: string | null;
  own_voice_health: VoiceHealth;
  remote_voice_health: VoiceHealth;
  device_notices: string[];
  low_disk_minutes: number | null;
  bookmark_count: number;
  last_bookmark_ms: number | null;
  bookmark_key_notice: string | null;
  bookmark_refusal: string | null;
}

export interface BookmarkAdded {
  at_ms: number;
  count: number;
}

export interface StoppedNotice {
  meeting: MeetingRecord;
  notice: string | null;
}

export type MeetingPromptKind = "started" | "ended";

export type Stage = "transcription" | "speaker_attribution" | "minutes";
export type StageState = "done" | "running" | "pending" | "failed";

export interface StageProgress {
  stage: Stage;
  state: StageState;
  progress: number;
}

export interface RemainingTime {
  low_seconds: number;
  high_seconds: number;
}

export interface ProcessingStatus {
  meeting_id: number;
  stages: StageProgress[];
  remaining: RemainingTime | null;
  cancelling: boolean;
  paused: boolean;
  elapsed_seconds?: number;
}

export interface ProcessingFailure {
  meeting_id: number;
  stage: Stage;
  reason: string | null;
  transcript_saved: boolean;
  // The meeting's recording is still in its folder.
  recording_kept: boolean;
  stages: StageProgress[];
}

export interface TranscriptLine {
  start_ms: number;
  end_ms: number;
  speaker: string;
  text: string;
  original_text?: string | null;
  // Where the store keeps the line, which the line's edits name: not its index in `lines` once
  // another program deleted a line.
  position: number;
}

export interface BookmarkLine {
  at_ms: number;
  line: number | null;
}

export interface TidiedPiece {
  text: string;
  original: string | null;
}

export interface LastMerge {
  from: string;
  into: string;
}

export interface TranscriptView {
  lines: TranscriptLine[];
  bookmarks: BookmarkLine[];
  tidied: TidiedPiece[][];
  speaker_names: Record<string, string>;
  audio_available: boolean;
  edited_count: number;
  last_merge: LastMerge | null;
  // A failed meeting's lines were assembled after its voice grouping had finished.
  voice_grouped?: boolean;
}

export interface PlaybackPositions {
  own_ms: number;
  remote_ms: number;
}

export type TaskOwner = { speaker: string } | { text: string };

export interface SpeakerChoice {
  speaker: string;
  label: string;
}

export type SectionKind = "agenda" | "decisions" | "tasks" | "next" | "named";

export interface MinutesSection {
  kind: SectionKind;
  title: string;
  items: string[];
}

export interface MinutesTask {
  what: string;
  who: string | null;
  due: string | null;
}

export interface MinutesView {
  format: MinutesFormat;
  custom_id: number | null;
  purpose: PurposeFormat | null;
  headings: MinutesSection[];
  agenda: string[];
  decisions: string[];
  next: string[];
  tasks: MinutesTask[];
  hand_edited: boolean;
}

export type RebuildStatus =
  | { state: "running"; format: MinutesFormat; custom_name?: string; progress: number }
  | { state: "failed"; reason: string };

export interface FormatHeading {
  kind: SectionKind;
  name: string;
  instruction: string;
}

export interface CustomFormat {
  id: number;
  name: string;
  headings: FormatHeading[];
}

export interface CustomFormatInput {
  id?: number | null;
  name: string;
  headings: FormatHeading[];
}

export interface EditContextTask {
  what: string;
  who: TaskOwner | null;
  due: string | null;
}

export interface MinutesEditContext {
  tasks: EditContextTask[];
  speakers: SpeakerChoice[];
  revision: number;
}

export interface MinutesPage {
  minutes: MinutesView | null;
  note: string;
  edited_count: number;
  rebuild: RebuildStatus | null;
  can_rebuild: boolean;
  custom_formats: CustomFormat[];
  can_edit: boolean;
  edit: MinutesEditContext | null;
}

export interface TaskEdit {
  origin: number | null;
  what: string;
  who: TaskOwner | null;
  due: string | null;
}

export interface MinutesEdit {
  agenda: string[];
  decisions: string[];
  next: string[];
  named: { name: string; items: string[] }[];
  tasks: TaskEdit[];
}

export interface TaskListEntry {
  what: string;
  who: string | null;
  due: string | null;
  mine: boolean;
  done: boolean;
  owner: TaskOwner | null;
  nth: number;
}

export interface MeetingTasks {
  meeting: MeetingRecord;
  tasks: TaskListEntry[];
  speakers: SpeakerChoice[];
}

export interface TaskListView {
  kind: "tasks";
  all: MeetingTasks[];
  open: MeetingTasks[];
  done: MeetingTasks[];
}

export interface TaskTarget {
  what: string;
  owner: TaskOwner | null;
  due: string | null;
  nth: number;
}

export interface TaskChange {
  what: string;
  who: TaskOwner | null;
  due: string | null;
}

export interface ExportState {
  minutes: boolean;
  transcript: boolean;
  auto_save_failure: string | null;
  auto_save_pending: boolean;
}

export interface SavedExport {
  path: string;
  format: ExportFormat;
}

export interface AutoSaveResult {
  folder: string;
  files: string[];
}

export interface DictionaryEntry {
  id: number;
  correct: string;
  variants: string[];
  enabled: boolean;
  created_at: number;
}

export interface DictionaryEntryInput {
  correct: string;
  variants: string[];
}

export interface DictionarySaveResult {
  entry: DictionaryEntry;
  replaced: number;
  merged: boolean;
}

export interface CorrectionPair {
  before: string;
  after: string;
}

export interface DictionaryChange {
  change: DictionarySaveResult;
  in_this_meeting: number;
  in_other_meetings: number;
}

// Where a completed meeting opens: its tab and, for the transcript, a line position.
export interface DetailTarget {
  tab: "minutes" | "transcript";
  position: number | null;
}
