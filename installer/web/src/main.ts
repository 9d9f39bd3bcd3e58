import 'element-plus/es/components/button/style/css'
import 'element-plus/es/components/checkbox/style/css'
import 'element-plus/es/components/input/style/css'
import './styles.css'
import { createApp } from 'vue'
import App from './App.vue'

createApp(App).mount('#app')
