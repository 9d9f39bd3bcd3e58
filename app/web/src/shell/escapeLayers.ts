// Escape closes the topmost layer only: a dialog of the component library, a
// message box, or one of the page's own overlays (marked with
// `data-escape-layer`, its close control with `data-escape-close`). Layers
// are compared by the stacking order of their overlay, the later one in the
// document winning a tie, so a confirmation over a dialog goes first.
import { isChoiceBox } from '@/shared/messageBoxes'

export const ESCAPE_LAYER = 'data-escape-layer'
export const ESCAPE_CLOSE = 'data-escape-close'

interface Layer {
  root: Element
  close: () => void
}

// Shown when neither it nor an ancestor is hidden (a closed dialog keeps its
// elements under an overlay that is only hidden).
function isShown(element: Element): boolean {
  for (let node: Element | null = element; node; node = node.parentElement) {
    const style = getComputedStyle(node)
    if (style.display === 'none' || style.visibility === 'hidden') return false
  }
  return true
}

const clickOn = (element: Element | null) => (element as HTMLElement | null)?.click()

function layers(): Layer[] {
  const found: Layer[] = []
  for (const dialog of document.querySelectorAll('.el-overlay-dialog .el-dialog')) {
    if (!isShown(dialog)) continue
    found.push({ root: dialog.closest('.el-overlay') ?? dialog, close: () => clickOn(dialog.querySelector('.el-dialog__headerbtn')) })
  }
  for (const box of document.querySelectorAll('.el-message-box')) {
    if (!isShown(box)) continue
    const close = box.querySelector('.el-message-box__headerbtn')
    // A box whose cancel button is a choice of its own is abandoned, never answered, by Escape.
    const cancel = isChoiceBox(box) ? null : box.querySelector('.el-message-box__btns .el-button:not(.el-button--primary)')
    found.push({ root: box.closest('.el-overlay') ?? box, close: () => clickOn(cancel ?? close) })
  }
  for (const overlay of document.querySelectorAll(`[${ESCAPE_LAYER}]`)) {
    if (!isShown(overlay)) continue
    found.push({ root: overlay, close: () => clickOn(overlay.querySelector(`[${ESCAPE_CLOSE}]`)) })
  }
  return found
}

const stackOrder = (element: Element) => {
  for (let node: Element | null = element; node; node = node.parentElement) {
    const value = Number.parseInt(getComputedStyle(node).zIndex, 10)
    if (Number.isFinite(value)) return value
  }
  return 0
}

/** Closes the topmost open layer; false when none is open. */
export function closeTopmostLayer(): boolean {
  const open = layers()
  if (!open.length) return false
  let top = open[0]
  for (const layer of open.slice(1)) {
    const difference = stackOrder(layer.root) - stackOrder(top.root)
    const later = top.root.compareDocumentPosition(layer.root) & Node.DOCUMENT_POSITION_FOLLOWING
    if (difference > 0 || (difference === 0 && later)) top = layer
  }
  top.close()
  return true
}
