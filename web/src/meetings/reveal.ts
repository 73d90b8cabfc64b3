// Bringing a transcript line into view inside the main area, clear of the sticky header and player.
export { focus_with_reveal, reveal } from "../foundation/reveal";

const MARGIN = 8;

const sticky = (el: Element | null): el is HTMLElement =>
  el instanceof HTMLElement && getComputedStyle(el).position === "sticky";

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
