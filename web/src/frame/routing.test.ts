import { expect, test } from "vitest";
import type { MeetingRecord, MeetingStatus } from "../foundation/types";
import { missing_voice_text } from "./recording_status";
import { subview_for } from "./routing";

const meeting = (status: MeetingStatus): MeetingRecord => ({
  id: 4,
  title: "定例",
  started_at: 0,
  duration_seconds: 60,
  status,
  form: "online",
});

test.each([
  ["scheduled", "scheduled"],
  ["processing", "processing"],
  ["queued", "processing"],
  ["completed", "detail"],
  ["recorded", "choose"],
] as const)("a %s meeting opens the %s view", (status, kind) => {
  const view = subview_for(meeting(status));
  expect(view).toMatchObject({ kind, meeting: { id: 4 } });
});

test("a recorded meeting opens the choice as neither just stopped nor imported", () => {
  expect(subview_for(meeting("recorded"))).toEqual({
    kind: "choose",
    meeting: meeting("recorded"),
    justStopped: false,
    imported: false,
    notice: null,
  });
});

test("a completed meeting carries its target; failed asks for its record; recording changes nothing", () => {
  expect(subview_for(meeting("completed"), { tab: "transcript", position: 3 })).toMatchObject({
    fromFailure: false,
    target: { tab: "transcript", position: 3 },
  });
  expect(subview_for(meeting("failed"))).toBe("failed");
  expect(subview_for(meeting("recording"))).toBeNull();
});

test.each([
  ["silent", "silent", "自分と相手の声"],
  ["silent", "heard", "自分の声"],
  ["waiting", "silent", "相手の声"],
  ["waiting", "heard", ""],
  ["heard", "waiting", ""],
] as const)("own %s, remote %s: missing %j", (own, remote, text) => {
  expect(missing_voice_text({ own_voice_health: own, remote_voice_health: remote })).toBe(text);
});
