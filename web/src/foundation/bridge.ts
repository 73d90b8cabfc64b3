// The shell's bridge, injected into every window before the page's script runs. The page uses
// only this surface: commands, its window's label, four window operations and the audio URL.

export interface ShellBridge {
  readonly window_label: string;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  readonly window: {
    minimize(): Promise<unknown>;
    toggle_maximize(): Promise<unknown>;
    close(): Promise<unknown>;
    start_dragging(): Promise<unknown>;
  };
  convert_file_src(path: string, scheme: string): string;
}

declare global {
  interface Window {
    __SORVENDA__?: ShellBridge;
  }
}

// The attribute that makes an element a drag region of its window.
export const DRAG_REGION_ATTRIBUTE = "data-sorvenda-drag-region";

function bridge(): ShellBridge {
  const found = window.__SORVENDA__;
  if (found === undefined) throw "ソルベダの画面の外では使えません";
  return found;
}

export function window_label(): string {
  try {
    const label = window.__SORVENDA__?.window_label;
    return typeof label === "string" && label !== "" ? label : "main";
  } catch {
    return "main";
  }
}

export const minimize_window = (): Promise<unknown> => bridge().window.minimize();
export const toggle_maximize_window = (): Promise<unknown> => bridge().window.toggle_maximize();
export const close_window = (): Promise<unknown> => bridge().window.close();
export const start_dragging_window = (): Promise<unknown> => bridge().window.start_dragging();

export function meeting_audio_url(meetingId: number, voice: "own" | "remote"): string {
  return bridge().convert_file_src(`${meetingId}-${voice}`, "meeting-audio");
}

// A command by name; rejects with the core's or the shell's text.
export function invoke_raw(command: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return bridge().invoke(command, args);
  } catch (failure) {
    return Promise.reject(failure);
  }
}
