// Bringing an element into view inside the main area, clear of the sticky header and player.
const MARGIN = 8;

const sticky = (el: Element | null): el is HTMLElement =>
  el instanceof HTMLElement && getComputedStyle(el).position === "sticky";

export function reveal(el: HTMLElement): void {
  const main = el.closest(".main");
  if (main === null) return;
  const box = main.getBoundingClientRect();
  const head = main.querySelector(".detail-head");
  const top = (sticky(head) ? head.getBoundingClientRect().bottom : box.top) + MARGIN;
  const bottom = box.bottom - MARGIN;
  const r = el.getBoundingClientRect();
  if (r.top < top || r.height > bottom - top) main.scrollBy(0, r.top - top);
  else if (r.bottom > bottom) main.scrollBy(0, r.bottom - bottom);
}

export function focus_with_reveal(el: HTMLElement | null): void {
  if (el === null) return;
  el.focus({ preventScroll: true });
  reveal(el);
}

export function reveal_line(el: HTMLElement): void {
  el.scrollIntoView({ block: "center" });
  el.focus({ preventScroll: true });
  const main = el.closest(".main");
  if (main === null) return;
  const r = el.getBoundingClientRect();
  const head = main.querySelector(".detail-head");
  const player = main.querySelector(".player");
  if (sticky(head) && r.top < head.getBoundingClientRect().bottom + MARGIN) {
    main.scrollBy(0, r.top - head.getBoundingClientRect().bottom - MARGIN);
  } else if (sticky(player) && r.bottom > player.getBoundingClientRect().top - MARGIN) {
    main.scrollBy(0, r.bottom - player.getBoundingClientRect().top + MARGIN);
  }
}
