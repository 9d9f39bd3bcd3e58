// The component designer: the prompt that asks the language model for an
// editable component, and turning its answer into a local component.
import { callLlmWithRetry } from '@/shared/llm'
import { BUILTIN_COMPONENTS } from './studioCatalog'
import { componentFromModelAnswer, exportComponentDocument, type ComponentDefinition } from './componentDocument'

export const DESIGNER_MAX_TOKENS = 5200

const REQUIREMENTS = [
  '只输出一个 JSON 对象，不要 Markdown，不要解释。',
  'format 必须是 "one-sentence-video.component"，schemaVersion 为 1。',
  '设计画布为 1120 x 630，所有 elements 的坐标和尺寸都基于这个画布。',
  '所有元素必须位于画布内，文字不能溢出元素框。',
  'fields 的 source 只能是 project、shot、subtitleSegment、computed。',
  '随时间变化的内容 mode 用 "timeline"，全局固定内容 mode 用 "fixed"。',
  '字段 key 使用方案字段名，例如 topic、documentSubtitle、title、subtitle、voiceover、text、visualTitle、visualSubline、visualCards、visualItems。',
  '需要特殊样式的元素写 className，并把样式写进 customCss。',
  '不要输出 HTML 或任何界面代码。',
  'kind 只能是 viral_title、visual_script、glass_hud、shot_card、subtitle、progress_line 之一。',
]

const AVAILABLE_FIELDS = [
  'project.topic 方案标题', 'project.documentSubtitle 方案副标题', 'shot.title 镜头标题', 'shot.subtitle 镜头副标题', 'shot.voiceover 口播文案',
  'shot.task 分镜内容', 'subtitleSegment.text 当前字幕', 'computed.visualTitle 画面标题', 'computed.visualSubline 画面说明',
  'computed.visualCards 分类卡组', 'computed.visualItems 内容列表', 'computed.shotProgress 镜头进度', 'computed.progressLabel 进度标签',
]

function summary(component: ComponentDefinition | null) {
  if (!component) return '无'
  return JSON.stringify({
    name: component.name, kind: component.kind, fields: component.fields, style: component.style,
    elements: component.designElements.map(({ id, name, kind, bindingKey, role }) => ({ id, name, kind, bindingKey, role })),
  })
}

export function componentDesignerPrompt(request: string, current: ComponentDefinition | null) {
  const reference = exportComponentDocument(BUILTIN_COMPONENTS.find((entry) => entry.id === 'viral_title_dedad_help')!)
  return [
    '你是一个短视频 HTML DOM 包装组件设计师。请根据用户需求生成一个可编辑组件 JSON。',
    '',
    '硬性要求：',
    ...REQUIREMENTS.map((line, index) => `${index + 1}. ${line}`),
    '',
    `可用字段：${AVAILABLE_FIELDS.join('；')}`,
    '',
    `参考文档：${JSON.stringify(reference)}`,
    '',
    `当前组件：${summary(current)}`,
    '',
    `用户需求：${request}`,
  ].join('\n')
}

/** A new local component from the model; the caller puts it first in the local list. */
export async function generateComponentWithAi(request: string, current: ComponentDefinition | null, call = callLlmWithRetry): Promise<ComponentDefinition> {
  const wanted = request.trim()
  if (!wanted) throw new Error('请输入 AI 组件需求')
  const answer = await call(componentDesignerPrompt(wanted, current), DESIGNER_MAX_TOKENS)
  return componentFromModelAnswer(answer)
}
