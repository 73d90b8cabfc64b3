import { expect, test } from "vitest";
import { merge_spans, row_at } from "./row_window";

test.each([
  { name: "nothing wanted", parts: [], count: 5, spans: [] },
  { name: "clipped to the rows there are", parts: [{ from: -2, to: 1 }, { from: 4, to: 9 }], count: 5, spans: [{ from: 0, to: 1 }, { from: 4, to: 5 }] },
  { name: "touching spans join", parts: [{ from: 3, to: 5 }, { from: 0, to: 3 }], count: 10, spans: [{ from: 0, to: 5 }] },
  { name: "a span inside another", parts: [{ from: 0, to: 8 }, { from: 2, to: 4 }], count: 10, spans: [{ from: 0, to: 8 }] },
  { name: "apart, in order", parts: [{ from: 7, to: 9 }, { from: 0, to: 1 }, { from: 3, to: 5 }], count: 10, spans: [{ from: 0, to: 1 }, { from: 3, to: 5 }, { from: 7, to: 9 }] },
  { name: "empty and reversed spans drop", parts: [{ from: 2, to: 2 }, { from: 6, to: 4 }], count: 10, spans: [] },
  { name: "an empty list", parts: [{ from: 0, to: 1 }, { from: -1, to: 0 }], count: 0, spans: [] },
])("merge_spans: $name", ({ parts, count, spans }) => {
  const given = parts.map((p) => ({ ...p }));
  expect(merge_spans(given, count)).toEqual(spans);
  expect(given).toEqual(parts);
});

// Three rows of 10, 20 and 30 px: they end at 10, 30 and 60.
const offsets = Float64Array.from([0, 10, 30, 60]);

test.each([
  { y: 0, row: 0 },
  { y: 9.5, row: 0 },
  { y: 10, row: 1 },
  { y: 29, row: 1 },
  { y: 30, row: 2 },
  { y: 59, row: 2 },
  // Past the end the last index stands for the end itself.
  { y: 60, row: 3 },
  { y: 1000, row: 3 },
  { y: -5, row: 0 },
])("row_at($y) is $row", ({ y, row }) => {
  expect(row_at(offsets, y)).toBe(row);
});

test("row_at of no rows is 0", () => {
  expect(row_at(Float64Array.from([0]), 40)).toBe(0);
});
