/** The view follows its bottom while it is scrolled to within this distance of it. */
export const FOLLOW_THRESHOLD_PX = 24;

/** Whether the view, as scrolled now, follows its bottom. */
export function followsBottom(view: HTMLElement): boolean {
  return view.scrollHeight - view.scrollTop - view.clientHeight < FOLLOW_THRESHOLD_PX;
}
