// The library's custom properties only; its component rules follow the first frame (shell/libraryStyles).
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/dark/css-vars.css'
import './styles/tokens.css'
import './styles/global.css'
import './styles/dark-overrides.css'
import { bootstrap } from './shell/bootstrap'

void bootstrap()
