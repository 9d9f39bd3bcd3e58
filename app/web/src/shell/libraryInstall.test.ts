import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import LibraryProbe from '@/testing/LibraryProbe.vue'
import { installLibrary } from './bootstrap'

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

// The shell installs the library's services and its Chinese texts only; the
// components come from the templates that use them.
function mountProbe(busy: boolean) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(LibraryProbe, { busy }) })
  installLibrary(app)
  app.mount(host)
  return { app, host }
}

describe('library install', () => {
  afterEach(() => {
    ElMessage.closeAll()
    ElMessageBox.close()
    document.body.innerHTML = ''
  })

  it('resolves template components and directives and shows their texts in Chinese', async () => {
    const { app, host } = mountProbe(true)
    await nextTick()
    await nextTick()
    expect(host.querySelector('.probe-table .el-table__empty-text')?.textContent).toBe('暂无数据')
    expect(host.querySelector('.probe-pages .el-pagination__total')?.textContent?.trim()).toBe('共 50 条')
    expect(host.querySelector('.probe-busy .el-loading-mask')?.textContent).toContain('读取中')
    expect(app.config.globalProperties.$message).toBe(ElMessage)
    expect(app.config.globalProperties.$loading).toBeTypeOf('function')
    app.unmount()
  })

  it('gives the programmatic message box the app context and its Chinese buttons', async () => {
    const { app } = mountProbe(false)
    expect((ElMessageBox as unknown as { _context: unknown })._context).toBe(app._context)
    const answer = ElMessageBox.confirm('确认删除？', '提示').catch((action) => action)
    await wait(20)
    const buttons = [...document.querySelectorAll('.el-message-box__btns button')].map((button) => button.textContent?.trim())
    expect(buttons).toEqual(['取消', '确定'])
    ;(document.querySelector('.el-message-box__btns button') as HTMLButtonElement).click()
    expect(await answer).toBe('cancel')
    app.unmount()
  })
})
