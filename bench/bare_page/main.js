// The reference page of the window benchmark: Vue with the whole of
// Element Plus installed, mounting one card, and nothing else.
import { createApp, h } from 'vue'
import ElementPlus, { ElButton, ElCard } from 'element-plus'
import 'element-plus/dist/index.css'

const App = {
  render: () => h('div', { class: 'bare-page' }, [
    h(ElCard, null, () => [h('h1', '沃岚'), h('p', '正在启动创作工作台'), h(ElButton, { type: 'primary' }, () => '开始')]),
  ]),
}

createApp(App).use(ElementPlus).mount('#app')
