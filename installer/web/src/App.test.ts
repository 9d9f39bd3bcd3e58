import { describe, expect, it } from 'vitest'
import { createApp, nextTick } from 'vue'
import App from './App.vue'
import type { InstallerBackend } from './backend'

function backend(overrides: Partial<InstallerBackend> = {}): InstallerBackend {
  return {
    defaultPath: async () => '/home/u/.local/share/vorlane',
    setupInfo: async () => ({ exists: true, size_mb: 350.5 }),
    checkInstalled: async () => null,
    diskFree: async () => 10 * 1024 ** 3,
    installTo: async () => {},
    installCoreResources: async () => {},
    launch: async () => {},
    onResourceProgress: async () => () => {},
    pickDirectory: async () => null,
    closeWindow: async () => {},
    minimizeWindow: async () => {},
    ...overrides,
  }
}

async function render(fake: InstallerBackend) {
  const root = document.createElement('div')
  document.body.appendChild(root)
  const app = createApp(App, { backend: fake })
  app.mount(root)
  for (let i = 0; i < 10; ++i) {
    await Promise.resolve()
    await nextTick()
  }
  return {
    root,
    text: (css: string) => root.querySelector(css)?.textContent?.trim() ?? null,
    unmount: () => {
      app.unmount()
      root.remove()
    },
  }
}

describe('App', () => {
  it('shows the welcome view of a new installation', async () => {
    const page = await render(backend())
    expect(page.text('.welcome-heading')).toBe('一站式 AI 视频创作平台')
    expect(page.text('.panel-heading')).toBe('安装沃岚AI')
    expect(page.text('.panel-hint')).toBe('安装过程中将自动下载 AI 核心组件，请保持网络畅通')
    expect(page.text('.space-note')).toBe('需下载约 520MB 核心组件，安装占用约 950.5MB・安装到当前用户目录，无需管理员权限')
    expect(page.text('.install-button')).toBe('立即安装')
    expect(page.root.querySelector<HTMLButtonElement>('.install-button')!.disabled).toBe(true)
    expect(page.text('.low-disk-warning')).toBeNull()
    expect(page.text('.package-warning')).toBeNull()
    expect(page.root.querySelectorAll('.feature-list li').length).toBe(3)
    page.unmount()
  })

  it('words an upgrade, a small disk and a missing package', async () => {
    const page = await render(
      backend({
        checkInstalled: async () => '/opt/apps/沃岚AI',
        setupInfo: async () => ({ exists: false, size_mb: 0 }),
        diskFree: async () => 800 * 1048576,
      }),
    )
    expect(page.text('.panel-heading')).toBe('升级沃岚AI')
    expect(page.text('.panel-hint')).toBe('检测到已安装，可直接升级到最新版')
    expect(page.text('.install-button')).toBe('立即升级')
    expect(page.text('.low-disk-warning')).toBe('所选磁盘剩余空间不足（安装约需 900 MB），请更换安装位置')
    expect(page.text('.package-warning')).toBe('未找到安装包资源，请重新下载安装程序')
    page.unmount()
  })

  it('opens the policy texts from the consent line without ticking the box', async () => {
    const page = await render(backend())
    page.root.querySelector<HTMLAnchorElement>('.privacy-link')!.click()
    await nextTick()
    expect(page.text('.policy-title')).toBe('隐私政策')
    const headings = [...document.querySelectorAll('.policy-section h4')].map((node) => node.textContent)
    expect(headings).toEqual(['1. 数据收集', '2. 数据安全', '3. 安装说明'])
    expect(page.root.querySelector<HTMLInputElement>('.consent-box input')!.checked).toBe(false)
    page.root.querySelector<HTMLButtonElement>('.policy-close')!.click()
    await nextTick()
    expect(page.root.querySelector('.policy-box')).toBeNull()
    page.root.querySelector<HTMLAnchorElement>('.agreement-link')!.click()
    await nextTick()
    expect([...document.querySelectorAll('.policy-section h4')].map((node) => node.textContent)).toEqual([
      '1. 法律免责声明',
      '2. 合规使用准则',
      '3. 责任界定',
    ])
    expect(document.querySelectorAll('.policy-section li').length).toBe(4)
    page.unmount()
  })

  it('shows the demonstration state when the back end is missing', async () => {
    const page = await render(
      backend({
        defaultPath: async () => {
          throw new Error('The application shell is not available')
        },
      }),
    )
    expect(page.root.querySelector<HTMLInputElement>('#install-path')!.value).toBe('C:\\Users\\user\\AppData\\Local\\沃岚AI')
    expect(page.text('.space-note')).toContain('安装占用约 900MB')
    expect(page.text('.package-warning')).toBeNull()
    page.unmount()
  })
})
