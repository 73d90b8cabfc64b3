// How long the page tests wait. Each limit bounds a wait for a condition and is meant for a machine
// several times slower than a quiet one; an even slower machine raises SORVENDA_TEST_PATIENCE, one
// factor for every limit (1 unless set).
const patience = Math.max(1, Number(process.env.SORVENDA_TEST_PATIENCE) || 1);

export const limits = {
  // A load, a navigation, an element an action waits for, a polled answer.
  wait_ms: 30_000 * patience,
  // A harness's meeting processed to its end.
  processing_ms: 120_000 * patience,
  // One test: it waits for many conditions, and every picture is also checked with axe, twice.
  test_ms: 300_000 * patience,
  // A file's set-up: a browser started, a harness started and filled.
  hook_ms: 180_000 * patience,
};
