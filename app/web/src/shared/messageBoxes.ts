// Message boxes whose cancel button is a choice of its own (for example
// "仅删除记录" beside "删除记录和本地文件") carry this class: Escape and the
// close button abandon such a box, they never press its cancel button.
export const CHOICE_BOX_CLASS = 'vorlane-choice-box'

export function isChoiceBox(box: Element): boolean {
  return box.classList.contains(CHOICE_BOX_CLASS)
}
