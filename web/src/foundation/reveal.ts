// Bringing an element into view inside the main area, clear of the bars that stick to its top
// (the meeting's header, the minutes editor's head) and to its bottom (the player).
const MARGIN = 8;

// A bar in a hidden tab panel sticks nowhere.
const sticky = (el: Element | null): el is HTMLElement =>
  el instanceof HTMLElement && el.getClientRects().length > 0 && getComputedStyle(el).position === "sticky";

const top_bars = ".detail-head, .minutes-edit-head";

export function reveal(el: HTMLElement): void {
  const main = el.closest(".main");
  if (main === null) return;
  const box = main.getBoundingClientRect();
  let top = box.top;
  for (const bar of main.querySelectorAll(top_bars)) {
    if (sticky(bar) && !bar.contains(el)) top = Math.max(top, bar.getBoundingClientRect().bottom);
  }
  top += MARGIN;
  const player = main.querySelector(".player");
  const bottom = (sticky(player) && !player.contains(el) ? Math.min(box.bottom, player.getBoundingClientRect().top) : box.bottom) - MARGIN;
  const r = el.getBoundingClientRect();
  if (r.top < top || r.height > bottom - top) main.scrollBy(0, r.top - top);
  else if (r.bottom > bottom) main.scrollBy(0, r.bottom - bottom);
}

// Focus without the browser's own scrolling, which knows nothing of the sticky bars. It also puts
// the focus back where it was before a dialog: a plain focus() made while the closed dialog's
// layout is still pending makes WebKitGTK scroll the element to the top of the main area, under
// the sticky header, once that layout is done.
export function focus_with_reveal(el: HTMLElement | null | undefined): void {
  if (el === null || el === undefined) return;
  el.focus({ preventScroll: true });
  reveal(el);
}
