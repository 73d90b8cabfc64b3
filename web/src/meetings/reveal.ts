// Bringing a transcript line into view: centred in the main area, then clear of the sticky header
// and player.
import { focus_with_reveal } from "../foundation/reveal";

export function reveal_line(el: HTMLElement): void {
  el.scrollIntoView({ block: "center" });
  focus_with_reveal(el);
}
