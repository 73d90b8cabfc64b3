// Every command the page calls, one wrapper each, named as the command. Arguments go out with
// camelCase keys; optional values are sent explicitly as null.
import { invoke_raw } from "./bridge";
import type {
  AppUpdateStatus,
  AutoSaveResult,
  BookmarkAdded,
  CorrectionPair,
  CustomFormat,
  CustomFormatInput,
  DateFormat,
  DictionaryChange,
  DictionaryEntry,
  DictionaryEntryInput,
  DictionarySaveResult,
  ExportFormat,
  ExportKind,
  ExportSettings,
  ExportState,
  FileNameSettings,
  LegalDocument,
  MeetingHits,
  MeetingName,
  MeetingPromptKind,
  MeetingRecord,
  MinutesEdit,
  MinutesFormat,
  MinutesPage,
  OnboardingState,
  PartsState,
  PartsUpdateCheck,
  PlaybackPositions,
  ProcessingFailure,
  ProcessingStatus,
  PurposeFormat,
  RecordingStatus,
  RetentionId,
  SavedExport,
  ScheduleLabel,
  SettingsView,
  StoppedNotice,
  SystemCheck,
  TaskChange,
  TaskListView,
  TaskTarget,
  TimeFormat,
  TranscriptView,
} from "./types";

export function invoke_command<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke_raw(name, args) as Promise<T>;
}

type Speakers = number | null;
const call = invoke_command;

export const get_onboarding = () => call<OnboardingState>("get_onboarding");
export const finish_onboarding = () => call<null>("finish_onboarding");
export const get_settings = () => call<SettingsView>("get_settings");
export const set_launch_at_startup = (enabled: boolean) =>
  call<null>("set_launch_at_startup", { enabled });
export const get_system_check = () => call<SystemCheck>("get_system_check");
export const get_ai_parts = () => call<PartsState>("get_ai_parts");
export const start_ai_parts = () => call<PartsState>("start_ai_parts");
export const pause_ai_parts = () => call<PartsState>("pause_ai_parts");
export const check_ai_parts_update = () => call<PartsUpdateCheck>("check_ai_parts_update");
export const open_storage_settings = () => call<null>("open_storage_settings");
export const open_sound_settings = () => call<null>("open_sound_settings");
export const app_update_status = () => call<AppUpdateStatus>("app_update_status");
export const check_app_update = () => call<AppUpdateStatus>("check_app_update");
export const install_app_update = () => call<unknown>("install_app_update");
export const list_meetings = () => call<MeetingRecord[]>("list_meetings");
export const search_meetings = (query: string) => call<MeetingHits[]>("search_meetings", { query });
export const get_meeting = (meetingId: number) =>
  call<MeetingRecord | null>("get_meeting", { meetingId });
export const meeting_name = (meetingId: number) => call<MeetingName>("meeting_name", { meetingId });
export const rename_meeting = (meetingId: number, title: string) =>
  call<MeetingRecord>("rename_meeting", { meetingId, title });
export const delete_meeting = (meetingId: number) => call<null>("delete_meeting", { meetingId });
export const pick_recording_file = () => call<string | null>("pick_recording_file");
export const import_recording_file = () => call<MeetingRecord>("import_recording_file");
export const start_recording = () => call<MeetingRecord>("start_recording");
export const stop_recording = (title: string | null) =>
  call<MeetingRecord>("stop_recording", { title });
export const set_recording_title = (title: string) =>
  call<null>("set_recording_title", { title });
export const add_bookmark = () => call<BookmarkAdded | null>("add_bookmark");
export const recording_status = () => call<RecordingStatus | null>("recording_status");
export const take_stopped = () => call<StoppedNotice | null>("take_stopped");
export const show_mini_window = () => call<unknown>("show_mini_window");
export const expand_window = () => call<unknown>("expand_window");
export const meeting_prompt = () => call<MeetingPromptKind | null>("meeting_prompt");
export const dismiss_meeting_prompt = () => call<unknown>("dismiss_meeting_prompt");
export const set_meeting_prompt = (enabled: boolean) =>
  call<null>("set_meeting_prompt", { enabled });
export const start_processing = (meetingId: number, people: Speakers = null) =>
  call<MeetingRecord>("start_processing", { meetingId, people });
export const schedule_processing = (meetingId: number, time: string, people: Speakers = null) =>
  call<MeetingRecord>("schedule_processing", { meetingId, time, people });
export const preview_schedule = (time: string) => call<ScheduleLabel>("preview_schedule", { time });
export const cancel_schedule = (meetingId: number) =>
  call<MeetingRecord>("cancel_schedule", { meetingId });
export const processing_status = () => call<ProcessingStatus | null>("processing_status");
export const cancel_processing = (meetingId: number) =>
  call<MeetingRecord>("cancel_processing", { meetingId });
export const retry_processing = (meetingId: number) =>
  call<MeetingRecord>("retry_processing", { meetingId });
export const processing_failure = (meetingId: number) =>
  call<ProcessingFailure>("processing_failure", { meetingId });
export const get_transcript = (meetingId: number) =>
  call<TranscriptView>("get_transcript", { meetingId });
export const edit_transcript_line = (meetingId: number, position: number, text: string) =>
  call<TranscriptView>("edit_transcript_line", { meetingId, position, text });
export const restore_transcript_line = (meetingId: number, position: number) =>
  call<TranscriptView>("restore_transcript_line", { meetingId, position });
export const set_speaker_name = (meetingId: number, speaker: string, name: string) =>
  call<TranscriptView>("set_speaker_name", { meetingId, speaker, name });
export const merge_speakers = (meetingId: number, from: string, into: string) =>
  call<TranscriptView>("merge_speakers", { meetingId, from, into });
export const unmerge_speakers = (meetingId: number) =>
  call<TranscriptView>("unmerge_speakers", { meetingId });
export const playback_start = (meetingId: number, ownMs: number) =>
  call<PlaybackPositions>("playback_start", { meetingId, ownMs });
export const get_minutes = (meetingId: number) => call<MinutesPage>("get_minutes", { meetingId });
export const rebuild_minutes = (meetingId: number, format: MinutesFormat) =>
  call<MinutesPage>("rebuild_minutes", { meetingId, format });
export const rebuild_minutes_custom = (meetingId: number, formatId: number, detail: MinutesFormat) =>
  call<MinutesPage>("rebuild_minutes_custom", { meetingId, formatId, detail });
export const rebuild_minutes_purpose = (
  meetingId: number,
  purpose: PurposeFormat,
  detail: MinutesFormat,
) => call<MinutesPage>("rebuild_minutes_purpose", { meetingId, purpose, detail });
export const edit_minutes = (meetingId: number, edit: MinutesEdit, revision: number) =>
  call<MinutesPage>("edit_minutes", { meetingId, edit, revision });
export const keep_minutes_as_is = (meetingId: number) =>
  call<MinutesPage>("keep_minutes_as_is", { meetingId });
export const list_custom_formats = () => call<CustomFormat[]>("list_custom_formats");
export const save_custom_format = (input: CustomFormatInput) =>
  call<CustomFormat>("save_custom_format", { input });
export const delete_custom_format = (id: number) => call<null>("delete_custom_format", { id });
export const task_list = () => call<TaskListView>("task_list");
export const set_task_done = (meetingId: number, what: string, done: boolean) =>
  call<null>("set_task_done", { meetingId, what, done });
export const edit_task = (meetingId: number, target: TaskTarget, change: TaskChange) =>
  call<null>("edit_task", { meetingId, target, change });
export const delete_task = (meetingId: number, target: TaskTarget) =>
  call<null>("delete_task", { meetingId, target });
export const get_export_state = (meetingId: number) =>
  call<ExportState>("get_export_state", { meetingId });
export const copy_export = (meetingId: number, kind: ExportKind) =>
  call<null>("copy_export", { meetingId, kind });
export const save_export_as = (meetingId: number, kind: ExportKind) =>
  call<SavedExport | null>("save_export_as", { meetingId, kind });
export const retry_auto_save = (meetingId: number) =>
  call<AutoSaveResult>("retry_auto_save", { meetingId });
export const set_export_format = (format: ExportFormat) =>
  call<ExportSettings>("set_export_format", { format });
export const set_auto_save = (enabled: boolean) => call<ExportSettings>("set_auto_save", { enabled });
export const choose_auto_save_folder = () =>
  call<ExportSettings | null>("choose_auto_save_folder");
export const set_file_name_form = (form: string) =>
  call<FileNameSettings>("set_file_name_form", { form });
export const set_file_name_date_format = (format: DateFormat) =>
  call<FileNameSettings>("set_file_name_date_format", { format });
export const set_file_name_time_format = (format: TimeFormat) =>
  call<FileNameSettings>("set_file_name_time_format", { format });
export const get_file_name_sample = () => call<string>("get_file_name_sample");
export const list_microphones = () => call<string[]>("list_microphones");
export const set_microphone = (name: string | null) => call<null>("set_microphone", { name });
export const audio_retention_preview = (retention: RetentionId) =>
  call<number>("audio_retention_preview", { retention });
export const set_audio_retention = (retention: RetentionId) =>
  call<number>("set_audio_retention", { retention });
export const set_default_finish_time = (time: string) =>
  call<null>("set_default_finish_time", { time });
export const open_legal_document = (document: LegalDocument) =>
  call<null>("open_legal_document", { document });
export const open_support_page = () => call<null>("open_support_page");
export const list_dictionary = () => call<DictionaryEntry[]>("list_dictionary");
export const add_dictionary_entry = (input: DictionaryEntryInput) =>
  call<DictionarySaveResult>("add_dictionary_entry", { input });
export const edit_dictionary_entry = (id: number, input: DictionaryEntryInput) =>
  call<DictionarySaveResult>("edit_dictionary_entry", { id, input });
export const set_dictionary_entry_enabled = (id: number, enabled: boolean) =>
  call<DictionarySaveResult>("set_dictionary_entry_enabled", { id, enabled });
export const delete_dictionary_entry = (id: number) =>
  call<null>("delete_dictionary_entry", { id });
export const delete_dictionary_entries = (ids: number[]) =>
  call<null>("delete_dictionary_entries", { ids });
export const correction_pair = (before: string, after: string) =>
  call<CorrectionPair | null>("correction_pair", { before, after });
export const register_dictionary_pair = (meetingId: number, before: string, after: string) =>
  call<DictionaryChange>("register_dictionary_pair", { meetingId, before, after });
