import 'element-plus/dist/index.css'
import 'element-plus/theme-chalk/dark/css-vars.css'
import './styles/tokens.css'
import './styles/global.css'
import './styles/dark-overrides.css'
import { bootstrap } from './shell/bootstrap'

void bootstrap()
