import { afterEach, describe, expect, it } from 'vitest'
import { closeTopmostLayer } from './escapeLayers'

afterEach(() => {
  document.body.innerHTML = ''
})

// The layers as the component library and the history overlay put them in the page.
function page() {
  document.body.innerHTML = `
    <div class="el-overlay" style="z-index: 2001; display: none"><div class="el-overlay-dialog"><div class="el-dialog" id="closed">
      <button class="el-dialog__headerbtn"></button></div></div></div>
    <div class="el-overlay" style="z-index: 2003"><div class="el-overlay-dialog"><div class="el-dialog" id="dialog">
      <button class="el-dialog__headerbtn"></button></div></div></div>
    <div class="history-overlay" style="z-index: 1990" data-escape-layer id="history"><button data-escape-close></button></div>
    <div class="el-overlay is-message-box" style="z-index: 2005"><div class="el-message-box" id="box">
      <button class="el-message-box__headerbtn"></button>
      <div class="el-message-box__btns"><button class="el-button">取消</button><button class="el-button el-button--primary">确定</button></div>
    </div></div>`
  const clicked: string[] = []
  for (const button of document.querySelectorAll('button')) {
    button.addEventListener('click', () => {
      const owner = button.closest('#closed, #dialog, #history, #box')!
      clicked.push(`${owner.id}:${button.textContent || button.className}`)
      owner.closest('.el-overlay, .history-overlay')!.remove()
    })
  }
  return clicked
}

describe('Escape', () => {
  it('closes the topmost layer only, one per press, and nothing once they are gone', () => {
    const clicked = page()
    expect([closeTopmostLayer(), closeTopmostLayer(), closeTopmostLayer(), closeTopmostLayer()]).toEqual([true, true, true, false])
    // The box answers with its cancel button; the hidden dialog is never touched.
    expect(clicked).toEqual(['box:取消', 'dialog:el-dialog__headerbtn', 'history:'])
  })

  it('abandons a choice box by its close button and breaks a tie by document order', () => {
    document.body.innerHTML = `
      <div data-escape-layer id="a"><button data-escape-close>a</button></div>
      <div class="el-overlay"><div class="el-message-box vorlane-choice-box" id="b"><button class="el-message-box__headerbtn">x</button>
        <div class="el-message-box__btns"><button class="el-button">仅删除记录</button></div></div></div>`
    const clicked: string[] = []
    document.querySelectorAll('button').forEach((button) => button.addEventListener('click', () => clicked.push(button.textContent ?? '')))
    closeTopmostLayer()
    expect(clicked).toEqual(['x'])
  })
})
