// The runtime skin sheet: rules that bring feature views onto the active dark
// skin. The shell keeps it as the last style element of the head in dark mode.

export const RUNTIME_SKIN_SHEET_ID = 'vorlane-runtime-theme-skin'

const PAGE_SET_A = [
  '.agent-workbench.dark-mode', '.replica-page.dark-mode', '.voice-agent-page', '.cutting-page', '.workbench-container',
  '.tool-page', '.tool-market-page', '.converter-page', '.cutout-page', '.watermark-page', '.video-watermark-page',
  '.cover-design-page', '.cover-design-tool-page', '.cover-template-page', '.digital-human-page', '.industry-hot-page',
  '.subtitle-template-page', '.system-audio-page', '.storyboard-assets-page', '.osv-page-root', '.page.one-sentence-video-page',
]

const TOOL_SET_T = [
  '.tool-page', '.tool-market-page', '.converter-page', '.audio-extractor-page', '.cutout-page', '.watermark-page',
  '.video-watermark-page', '.cover-design-page', '.cover-design-tool-page', '.cover-template-page',
  '.cover-template-designer-page', '.digital-human-page', '.digital-human-library', '.industry-hot-page',
  '.subtitle-template-page', '.system-audio-page', '.storyboard-assets-page', '.pip-material-page', '.highlight-page',
  '.osv-page-root', '.page.one-sentence-video-page',
]

const ONE_SENTENCE = ['.osv-page-root', '.page.one-sentence-video-page']
const OSV_PAGE = ['.page.one-sentence-video-page']

const v = (name: string) => `var(--${name})`
const surface = (bg: string, extra: Record<string, string> = {}) => ({
  'background-color': v(bg), color: v('skin-text'), 'border-color': v('skin-border'), ...extra,
})

interface Row {
  scope: string[] | null
  elements: string[] | null
  sets: Record<string, string>
  darkBlueOnly?: boolean
  important?: boolean
  // Elements the row leaves alone, whichever member of `elements` they match.
  except?: string[]
}

const PLAIN_BUTTON = 'button:not(.primary):not(.danger):not([class*="primary"]):not([class*="danger"]):not([class*="vl-action-"]):not([class*="vl-content-"]):not([role="switch"]):not(.component-category-tabs *):not(.text-category-tabs *)'
// Primary and danger buttons keep their own colours on hover as at rest.
const HOVER_BUTTON = 'button:not([class*="primary"]):not([class*="danger"]):not([class*="vl-content-"]):not([role="switch"]):not(.component-category-tabs *):not(.text-category-tabs *):hover:not(:disabled)'
// Chosen items: the plain-button rows weigh more than the row that highlights
// them, so those rows leave chosen items to it.
const CHOSEN = ['.active', '.selected', '.is-active', '.current']
// The UI library's link and text buttons are text, not filled buttons.
const NOT_FILLED = [...CHOSEN, '.el-button.is-link', '.el-button.is-text']
// Generic text rows leave the UI library's components and the text inside
// buttons alone: those colour their own text (status tags, danger and primary
// buttons, inputs) through the library's tokens, which row 1 puts on the skin.
const OWN_TEXT = ['button *', '[class^="el-"]', '[class*=" el-"]', ':is([class^="el-"], [class*=" el-"]) *']
const OSV_BUTTON = 'button:not([class*="vl-content-"]):not([class*="primary"]):not([class*="vl-action-"]):not([role="switch"]):not(.component-category-tabs *):not(.text-category-tabs *)'

const ROWS: Row[] = [
  {
    scope: null, elements: null, important: false, sets: {
      '--el-bg-color': v('skin-surface'), '--el-bg-color-overlay': v('skin-surface-raised'),
      '--el-fill-color': v('skin-surface-hover'), '--el-fill-color-light': v('skin-surface-hover'),
      '--el-fill-color-lighter': v('skin-surface-raised'), '--el-fill-color-blank': v('skin-input'),
      '--el-border-color': v('skin-border'), '--el-border-color-light': v('skin-border'),
      '--el-text-color-primary': v('skin-text'), '--el-text-color-regular': v('skin-text-muted'),
      '--el-text-color-secondary': v('skin-text-faint'),
    },
  },
  {
    scope: PAGE_SET_A, elements: null, sets: {
      '--agent-bg': v('skin-surface-muted'), '--agent-panel': v('skin-surface'), '--agent-line': v('skin-border'),
      '--agent-muted': v('skin-text-muted'), '--agent-ink': v('skin-text'), '--agent-deep': v('skin-bg'),
      '--agent-blue': v('brand-color'), '--agent-teal': v('brand-color-dark'), '--va-ink': v('skin-text'),
      '--va-muted': v('skin-text-muted'), '--va-soft': v('skin-surface-hover'), '--va-line': v('skin-border'),
      '--va-panel': v('skin-surface'), '--va-primary': v('brand-color'), '--va-primary-strong': v('brand-color-dark'),
      '--va-accent': v('brand-color-dark'), '--st-bg': v('skin-bg'), '--st-text': v('skin-text'),
      '--st-heading': v('skin-text'), '--st-muted': v('skin-text-muted'), '--st-muted-2': v('skin-text-faint'),
      '--st-surface': v('skin-surface'), '--st-card-bg': v('skin-surface'), '--st-border': v('skin-border'),
      '--st-line': v('skin-border'), '--ih-page-bg': v('skin-bg'), '--ih-surface': v('skin-surface'),
      '--ih-surface-alt': v('skin-surface-muted'), '--ih-border': v('skin-border'), '--ih-text-muted': v('skin-text-muted'),
      '--ih-text-muted-2': v('skin-text-muted'), '--ih-text-muted-3': v('skin-text-faint'),
    },
  },
  {
    scope: PAGE_SET_A, sets: surface('skin-surface'), elements: [
      '.replica-card', '.panel', '.card', '.tool-card', '.stat-card', '.template-card', '.audio-card', '.avatar-card',
      '.asset-card', '.file-panel', '.editor-panel', '.option-panel', '.preview-panel', '.control-panel', '.result-panel',
      '.toolbar-panel', '.side-panel', '.search-band', '.flow-strip', '.video-pool', '.selected-panel', '.analysis-card',
      '.plan-panel', '.script-panel', '.soft-panel', '.settings-panel', '.copy-insight', '.copy-history-inline-panel',
      '.copy-history-inline-toolbar', '.copy-history-inline-head', '.copy-history-inline-item', '.template-toolbar',
      '.template-list-view', '.task-dialog-row', '.voice-task-dialog', '.account-panel', '.publish-loading-panel',
      '.storyboard-materials-panel', '.edit-option-item', '.live-preview', '.phone-preview', '.loading-state',
      '.empty-state', '.output-info', '.dir-input', '.ip-settings-dialog', '.group-style-dialog', '.cover-modal-shell',
      '.cover-fabric-designer-shell', '.storyboard-editor', '.avatar-manager-dialog', '.workspace-layout', '.topbar-panel',
      '.left-workflow-panel', '.preview-center-panel', '.workspace-panel', '.workflow-step-panel', '.workflow-module-card',
      '.workflow-step-card', '.workflow-step-body', '.workflow-step', '.module-library-panel', '.module-panel-block',
      '.module-base-component-group', '.module-component-row', '.module-asset-row', '.module-transition-row',
      '.module-sound-row', '.module-empty', '.module-sub-empty', '.finishing-flow-card', '.sound-timeline-panel',
      '.sound-timeline-head', '.sound-timeline-lane-body', '.timeline-ruler', '.timeline-vertical-scroll',
      '.timeline-layer-inspector', '.timeline-inspector-section',
    ],
  },
  {
    scope: null, sets: surface('skin-input'), elements: [
      'input', 'textarea', 'select', '.el-input__wrapper', '.el-select__wrapper', '.el-textarea__inner', '.search-input',
      '.form-input', '.text-input', '.content-textarea', '.keyword-textarea', '.replica-textarea', '.volume-input',
      '.device-select', '.history-audio-select', '.history-video-select', '.setting-select', '.voice-search-input',
      '.avatar-select', '.model-select', '.video-model-select', '.folder-filter-select',
    ],
  },
  { scope: ONE_SENTENCE, elements: null, sets: { background: v('skin-bg'), color: v('skin-text') } },
  {
    scope: ONE_SENTENCE, sets: surface('skin-surface', { 'box-shadow': 'none' }), elements: [
      '.control-panel', '.left-workflow-panel', '.workspace-layout', '.preview-center-panel', '.workspace-panel',
      '.workflow-step-panel', '.workflow-module-card', '.workflow-step-card', '.workflow-step-body', '.creation-launch-card',
      '.persona-voice-card', '.packaging-card', '.export-publish-card', '.module-library-panel', '.module-panel-block',
      '.module-base-component-group', '.module-component-row', '.module-asset-row', '.module-transition-row',
      '.module-sound-row', '.module-empty', '.module-sub-empty', '.finishing-flow-card', '.sound-timeline-panel',
      '.sound-timeline-head', '.sound-timeline-lane-body', '.timeline-ruler', '.timeline-vertical-scroll',
      '.timeline-bottom-scrollbar', '.timeline-layer-inspector', '.timeline-inspector-section', '.timeline-transition-menu',
      '.player-card', '.preview-player', '.preview-frame', '.video-floating-actions', '.video-volume-control',
    ],
  },
  {
    scope: ONE_SENTENCE, sets: { background: v('skin-surface-muted'), color: v('skin-text'), 'border-color': v('skin-border') },
    elements: [
      '.module-rail', '.timeline-track-row', '.timeline-layer-row', '.sound-timeline-lane', '.track-main-visual',
      '.track-layer', '.timeline-drop-zone', '.timeline-lane', '.timeline-inspector-row', '.export-folder-field',
    ],
  },
  {
    scope: ONE_SENTENCE, sets: { background: v('skin-input'), color: v('skin-text'), 'border-color': v('skin-border') },
    elements: [
      '.module-rail-item', '.module-secondary-action', '.module-row-actions button:not([class*="vl-action-"])',
      '.step-actions button', '.timeline-zoom-controls button', '.video-floating-actions button',
      '.video-volume-control > button', '.top-actions button:not(.primary)', '.workflow-tab', '.step-list-item',
      '.transition-option',
    ],
  },
  {
    scope: ONE_SENTENCE, sets: { background: v('skin-surface-hover'), color: v('skin-text'), 'border-color': v('brand-color') },
    elements: [
      '.module-rail-item:hover', '.module-component-row:hover', '.module-asset-row:hover', '.module-transition-row:hover',
      '.module-sound-row:hover', '.step-actions button:hover:not(:disabled)', '.timeline-zoom-controls button:hover:not(:disabled)',
      '.workflow-tab:hover', '.step-list-item:hover:not(.disabled)', '.transition-option:hover',
    ],
  },
  {
    scope: ONE_SENTENCE, sets: { background: v('brand-color-soft'), color: v('brand-color'), 'border-color': v('brand-color') },
    elements: ['.module-rail-item.active', '.workflow-tab.active', '.step-list-item.active', '.transition-option.active'],
  },
  {
    scope: ONE_SENTENCE,
    sets: {
      background: `linear-gradient(135deg, ${v('brand-color')}, ${v('brand-color-dark')})`,
      color: 'var(--skin-on-brand, #fff)', 'border-color': v('brand-color'),
    },
    elements: ['.module-primary-action', '.step-actions button.primary', 'button.primary', '.primary-action'],
  },
  {
    scope: ONE_SENTENCE, sets: { color: v('skin-text') }, elements: [
      '.module-panel-title strong', '.module-base-component-title strong', '.module-library-title strong',
      '.module-component-row b', '.module-asset-meta b', '.step-section-head strong', '.workflow-step-body strong',
      '.timeline-track-title', '.sound-timeline-head strong', 'h1', 'h2', 'h3', 'h4', 'b', 'strong',
    ],
  },
  {
    scope: ONE_SENTENCE, sets: { color: v('skin-text-muted') }, elements: [
      '.module-panel-title span', '.module-base-component-title span', '.module-library-title span',
      '.module-component-row span', '.module-asset-meta span', '.workflow-step-body span', '.step-section-head span',
      '.step-tag', '.timeline-track-meta', '.timeline-empty', '.sound-timeline-head span', 'p', 'label', 'small',
    ],
  },
  {
    scope: ONE_SENTENCE, sets: surface('skin-input'), elements: [
      'input', 'textarea', 'select', '.step-input', '.step-textarea', '.step-select', '.video-progress-track',
      '.video-volume-slider',
    ],
  },
  { scope: ['.page-container', ...TOOL_SET_T], elements: null, sets: { background: v('skin-bg'), color: v('skin-text') } },
  {
    scope: TOOL_SET_T, sets: surface('skin-surface'), elements: [
      '.panel', '.card', '.tool-card', '.stat-card', '.template-card', '.template-item-card', '.template-create-card',
      '.template-list-view', '.template-toolbar', '.template-empty-state', '.editor-panel', '.option-panel', '.preview-panel',
      '.result-panel', '.side-panel', '.side-card', '.path-panel', '.status-panel', '.file-panel', '.workspace-panel',
      '.toolbar', '.search-band', '.flow-strip', '.video-pool', '.selected-panel', '.analysis-card', '.blog-article-card',
      '.blog-analysis-card', '.empty-state', '.empty-box', '.loading-state', '.library-status', '.library-loading',
      '.output-info', '.dir-input', '.audio-list', '.audio-card', '.material-grid', '.folder-sidebar', '.folder-list',
      '.detail-preview', '.detail-body', '.summary-item', '.task-dialog-row', '.voice-task-dialog', '.account-panel',
      '.publish-loading-panel', '.storyboard-materials-panel', '.live-preview', '.phone-preview', '.search-box',
      '.settings-panel', '.soft-panel', '.modal', '.dialog', '.preview-content', '.transcript-dialog', '.history-dialog',
      '.rewrite-dialog', '.video-preview-dialog', '.fine-modal', '.update-dialog', '.personal-center-dialog', '.el-dialog',
      '.el-message-box',
    ],
  },
  {
    scope: TOOL_SET_T, sets: surface('skin-surface-muted'), elements: [
      '.workbench', '.workspace', '.content-layout', '.library-grid', '.template-grid', '.catalog-grid', '.workflow-strip',
      '.source-grid', '.video-grid', '.selected-list', '.history-toolbar', '.toolbar-left', '.batch-actions',
      '.inline-actions', '.header-actions', '.panel-head', '.section-title', '.folder-sidebar-header', '.card-body',
      '.card-info', '.meta-row', '.tag-row', '.info-grid', '.setting-grid', '.effect-settings', '.effect-card',
      '.effect-empty', '.empty-canvas', '.empty-list', '.empty-result', '.preview-fallback', '.processing-state',
      '.preview-no-video', '.preview-wrap', '.result-preview', '.preview-frame', '.preview-box', '.media-box',
      '.source-strip', '.tip-banner', '.info-strip',
    ],
  },
  {
    scope: TOOL_SET_T, sets: surface('skin-surface-raised'), elements: [
      '.tab-group', '.filter-tabs', '.source-tabs', '.template-category-tabs', '.library-tabs', '.library-tags',
      '.mode-toggle', '.toggle-group', '.selection-toolbar', '.selection-tool-group', '.folder-item', '.dropdown-item',
      '.template-image-btn', '.audio-main', '.material-card', '.asset-card', '.avatar-card', '.video-card', '.selected-card',
      '.history-card', '.plan-panel', '.script-panel', '.step-card', '.main-audio-card', '.effect-card', '.option-group',
      '.range-group',
    ],
  },
  {
    // A focused field keeps its focus ring.
    scope: TOOL_SET_T, sets: surface('skin-input', { 'box-shadow': 'none' }), except: [':focus', '.is-focus', '.is-focused'], elements: [
      'input', 'textarea', 'select', '.el-input__wrapper', '.el-select__wrapper', '.el-textarea__inner', '.search-input',
      '.form-input', '.text-input', '.content-textarea', '.keyword-textarea', '.volume-input', '.device-select',
      '.folder-filter-select', '.search-box input', '.dir-input input',
    ],
  },
  {
    scope: TOOL_SET_T, sets: surface('skin-surface-raised'), except: NOT_FILLED, elements: [
      PLAIN_BUTTON, '.secondary-btn', '.ghost-btn', '.tab-btn', '.filter-tab', '.category-tab', '.library-tab',
      '.toolbar button', '.header-actions button', '.card-actions button', '.inline-actions button',
      '.template-card-actions button', '.audio-actions button', '.detail-actions button', '.history-actions button',
    ],
  },
  {
    scope: TOOL_SET_T,
    except: NOT_FILLED,
    sets: {
      'background-color': v('skin-surface-hover'), color: v('skin-text'),
      'border-color': `color-mix(in srgb, ${v('brand-color')} 48%, ${v('skin-border')})`,
    },
    elements: [
      HOVER_BUTTON, '.tab-btn:hover', '.filter-tab:hover', '.category-tab:hover', '.library-tab:hover', '.folder-item:hover',
      '.dropdown-item:hover',
    ],
  },
  {
    scope: TOOL_SET_T,
    sets: { 'background-color': v('brand-color-soft'), color: v('brand-color'), 'border-color': v('brand-color') },
    elements: [
      '.active', '.selected', '.is-active', '.current', '.tab-btn.active', '.filter-tab.active', '.category-tab.active',
      '.library-tab.active', '.folder-item.active',
    ],
  },
  {
    scope: TOOL_SET_T, sets: { color: v('skin-text') }, except: OWN_TEXT, elements: [
      'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'b', '.title', '.header-title', '.page-title', '.section-title',
      '.card-name', '.template-card-title', '.brand-title',
    ],
  },
  {
    scope: TOOL_SET_T, sets: { color: v('skin-text-muted') }, except: OWN_TEXT, elements: [
      'p', 'span:not([class*="vl-content-"])', 'label', 'small', 'em', 'time', '.subtitle', '.desc', '.hint', '.meta',
      '.card-time', '.selected-meta', '.history-meta', '.tag-row', '.panel-subtitle',
    ],
  },
  {
    scope: OSV_PAGE, sets: { background: v('skin-bg'), color: v('skin-text'), 'border-color': v('skin-border') }, elements: [
      '.topbar-panel', '.workspace-layout', '.workspace-panel', '.preview-center-panel', '.shot-design-panel',
      '.sound-timeline-panel', '.left-workflow-panel', '.workflow-step-panel', '.workflow-module-card',
    ],
  },
  {
    scope: ['.page.one-sentence-video-page .left-workflow-panel'],
    sets: surface('skin-surface-raised', { 'box-shadow': 'none' }), elements: [
      '.creation-launch-card', '.creation-launch-panel', '.workflow-step-card', '.finishing-flow-card', '.persona-voice-card',
      '.packaging-card', '.export-publish-card', '.source-video-picker', '.copy-analysis-panel',
      '.copy-analysis-summary div', '.export-folder-field', '.finishing-flow-item',
    ],
  },
  {
    scope: ['.page.one-sentence-video-page .left-workflow-panel'],
    sets: { background: v('skin-surface-muted'), color: v('skin-text'), 'border-color': v('skin-border') }, elements: [
      '.launch-card-head', '.step-section-head', '.workflow-step-body', '.finishing-flow-body', '.module-rail', '.module-rail-item',
      '.step-list-item', '.module-panel-block', '.module-component-row', '.module-asset-row', '.module-transition-row',
      '.module-sound-row', '.module-empty', '.module-sub-empty',
    ],
  },
  {
    scope: ['.page.one-sentence-video-page .left-workflow-panel'],
    sets: {
      background: `color-mix(in srgb, ${v('brand-color')} 12%, ${v('skin-surface-muted')})`,
      'border-color': `color-mix(in srgb, ${v('brand-color')} 55%, ${v('skin-border')})`,
    },
    elements: ['.module-rail-item.active', '.workflow-step-card[open] .step-section-head', '.creation-launch-card[open] .launch-card-head'],
  },
  {
    scope: ['.page.one-sentence-video-page .left-workflow-panel'],
    sets: {
      background: v('brand-color-soft'), 'border-color': `color-mix(in srgb, ${v('brand-color')} 45%, ${v('skin-border')})`,
      color: v('brand-color'),
    },
    elements: [
      '.launch-card-head small', '.launch-card-head > span', '.step-section-head small', '.step-section-head > span', '.step-badge',
      '.launch-badge',
    ],
  },
  {
    scope: ['.page.one-sentence-video-page .left-workflow-panel'], sets: { color: v('skin-text') }, elements: [
      '.launch-card-head strong', '.step-section-head strong', '.copy-analysis-head span', '.copy-analysis-summary strong',
      '.workflow-step-body strong', '.source-video-picker strong',
    ],
  },
  {
    scope: ['.page.one-sentence-video-page .left-workflow-panel'], sets: { color: v('skin-text-muted') }, elements: [
      '.copy-analysis-summary small', '.workflow-step-body span', '.source-video-picker span', '.module-panel-title span',
      '.module-asset-meta span',
    ],
  },
  {
    scope: ['.page.one-sentence-video-page .shot-design-panel'],
    sets: surface('skin-surface-raised', { 'box-shadow': 'none' }), elements: ['.shot-design-empty', '.shot-item'],
  },
  { scope: ['.page.one-sentence-video-page .shot-design-panel .shot-design-empty strong'], elements: null, sets: { color: v('skin-text') } },
  { scope: ['.page.one-sentence-video-page .shot-design-panel .shot-design-empty span'], elements: null, sets: { color: v('skin-text-muted') } },
  {
    scope: ['.page.one-sentence-video-page .sound-timeline-panel'],
    sets: { 'background-color': v('skin-surface-muted'), color: v('skin-text-muted'), 'border-color': v('skin-border') },
    elements: [
      '.sound-timeline-head', '.timeline-ruler', '.timeline-vertical-scroll', '.sound-timeline-lane', '.sound-timeline-lane > label',
      '.sound-timeline-lane-body', '.track-main-visual', '.media-drop-lane', '.component-drop-lane', '.sound-ruler-gutter',
      '.timeline-bottom-scrollbar',
    ],
  },
  {
    scope: ['.page.one-sentence-video-page .sound-timeline-panel'],
    sets: { 'background-image': `linear-gradient(90deg, color-mix(in srgb, ${v('skin-border')} 58%, transparent) 1px, transparent 1px)` },
    elements: ['.sound-timeline-lane-body', '.media-drop-lane', '.component-drop-lane'],
  },
  {
    scope: OSV_PAGE, sets: surface('skin-surface-raised'), elements: [
      '.video-floating-actions', '.video-floating-actions button', '.video-progress-track', '.video-volume-control',
      '.timeline-zoom-controls button',
    ],
  },
  // The dark-blue skin also paints the one-sentence page's panels and cards.
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: {
      background: v('skin-bg'), 'background-color': v('skin-bg'), color: v('skin-text'), 'border-color': v('skin-border'),
    },
    elements: [
      '&', '.workspace-layout', '.preview-center-panel', '.workspace-panel', '.control-panel', '.left-workflow-panel',
      '.workflow-step-panel', '.workflow-module-card', '.shot-design-panel', '.sound-timeline-panel',
    ],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: {
      background: v('skin-surface'), 'background-color': v('skin-surface'), color: v('skin-text'),
      'border-color': v('skin-border'), 'box-shadow': 'none',
    },
    elements: [
      '.topbar-panel', '.workflow-step-card', '.workflow-step-body', '.creation-launch-card', '.persona-voice-card',
      '.packaging-card', '.export-publish-card', '.module-library-panel', '.module-panel-block',
      '.module-base-component-group', '.module-component-row', '.module-asset-row', '.module-transition-row',
      '.module-sound-row', '.module-empty', '.module-sub-empty', '.finishing-flow-card', '.shot-design-empty', '.shot-item',
      '.timeline-layer-inspector', '.timeline-inspector-section', '.player-card', '.preview-player', '.preview-frame',
      '.component-browser', '.recommended-combos', '.design-component-library-block', '.design-component-list',
    ],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: {
      background: v('skin-surface-muted'), 'background-color': v('skin-surface-muted'), color: v('skin-text'),
      'border-color': v('skin-border'),
    },
    elements: [
      '.module-rail', '.module-rail-item', '.workflow-step-card > summary', '.launch-card-head', '.step-section-head',
      '.timeline-track-row', '.timeline-layer-row', '.sound-timeline-head', '.sound-timeline-lane', '.track-main-visual',
      '.track-layer', '.timeline-drop-zone', '.timeline-lane', '.timeline-inspector-row', '.export-folder-field', '.timeline-ruler',
      '.timeline-vertical-scroll', '.timeline-bottom-scrollbar', '.component-source-tabs button',
    ],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: {
      background: v('skin-surface-raised'), 'background-color': v('skin-surface-raised'), color: v('skin-text'),
      'border-color': v('skin-border'),
    },
    elements: [
      OSV_BUTTON, '.module-secondary-action', '.module-row-actions button', '.step-actions button',
      '.timeline-zoom-controls button', '.video-floating-actions button', '.video-volume-control > button',
      '.top-actions button:not(.primary)', '.workflow-tab', '.step-list-item', '.transition-option',
      '.component-source-tabs button',
    ],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: {
      background: v('skin-surface-hover'), 'background-color': v('skin-surface-hover'), color: v('skin-text'),
      'border-color': `color-mix(in srgb, ${v('brand-color')} 42%, ${v('skin-border')})`,
    },
    elements: [
      `${OSV_BUTTON}:hover:not(:disabled)`, '.module-rail-item:hover', '.module-component-row:hover', '.module-asset-row:hover',
      '.module-transition-row:hover', '.module-sound-row:hover', '.design-component-row:hover', '.step-list-item:hover:not(.disabled)',
      '.transition-option:hover', '.workflow-tab:hover',
    ],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: {
      background: `color-mix(in srgb, ${v('brand-color')} 18%, ${v('skin-surface-muted')})`, color: v('skin-text'),
      'border-color': `color-mix(in srgb, ${v('brand-color')} 68%, ${v('skin-border')})`,
    },
    elements: [
      '.module-rail-item.active', '.workflow-tab.active', '.step-list-item.active', '.transition-option.active',
      '.component-source-tabs button.active', '.workflow-step-card[open] > summary', '.creation-launch-card[open] .launch-card-head',
    ],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: {
      background: v('skin-input'), 'background-color': v('skin-input'), color: v('skin-text'), 'border-color': v('skin-border'),
    },
    elements: [
      'input', 'textarea', 'select', '.step-input', '.step-textarea', '.step-select', '.component-search',
      '.video-progress-track', '.video-volume-slider',
    ],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: { color: v('skin-text-faint') },
    elements: ['input::placeholder', 'textarea::placeholder', '.component-search::placeholder'],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: { color: v('skin-text') }, elements: [
      'h1', 'h2', 'h3', 'h4', 'strong', 'b', '.module-panel-title strong', '.module-base-component-title strong',
      '.module-library-title strong', '.module-component-row b', '.module-asset-meta b', '.design-component-title strong',
      '.design-component-row b', '.timeline-track-title', '.sound-timeline-head strong',
    ],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: { color: v('skin-text-muted') }, elements: [
      'p', 'label', 'small', 'span:not([class*="vl-content-"])', '.step-tag', '.timeline-track-meta', '.timeline-empty',
      '.module-panel-title span', '.module-base-component-title span', '.module-library-title span', '.module-component-row span',
      '.module-asset-meta span', '.design-component-title span', '.design-component-row span', '.sound-timeline-head span',
    ],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: {
      background: `linear-gradient(135deg, ${v('brand-color')}, ${v('brand-color-dark')})`,
      'border-color': `color-mix(in srgb, ${v('brand-color')} 76%, ${v('skin-border')})`, color: '#fff',
    },
    elements: ['.module-primary-action', '.step-actions button.primary', 'button.primary', '.primary-action'],
  },
  {
    darkBlueOnly: true, scope: OSV_PAGE, sets: {
      'background-color': v('skin-surface-muted'),
      'background-image': `linear-gradient(90deg, color-mix(in srgb, ${v('skin-border')} 52%, transparent) 1px, transparent 1px)`,
    },
    elements: ['.sound-timeline-lane-body', '.media-drop-lane', '.component-drop-lane'],
  },
  {
    scope: null, sets: { 'background-color': v('skin-surface'), color: v('skin-text'), 'border-color': v('skin-border') },
    elements: ['.el-dialog', '.el-message-box', '.el-popper', '.el-popover', '.el-select-dropdown', '.el-dropdown-menu', '.el-drawer'],
  },
]

function guard(row: Row): string {
  return row.darkBlueOnly ? ':root.app-dark-theme[data-theme-skin="dark-blue"]' : ':root.app-dark-theme[data-theme-skin]'
}

/**
 * The element list as one group. A pseudo-element is not allowed inside
 * `:is()` (the member would be dropped and the rule match nothing), so members
 * that end in one (`input::placeholder`) are written as `:is(input, …)::placeholder`,
 * which matches the same and weighs as the heaviest member.
 */
function elementGroup(elements: string[], except = ''): string {
  const pseudo = /^(.*[^:])(::[-\w]+)$/
  const ending = elements.map((element) => pseudo.exec(element)?.[2] ?? '')
  if (ending.every((end) => end === '')) return `:is(${elements.join(', ')})${except}`
  if (ending.some((end) => end !== ending[0])) throw new Error('a row mixes elements with and without a pseudo-element')
  return `:is(${elements.map((element) => element.slice(0, -ending[0].length)).join(', ')})${except}${ending[0]}`
}

function selectorGroup(row: Row): string {
  const root = guard(row)
  if (!row.scope) {
    if (!row.elements) return root
    return `${root} ${elementGroup(row.elements)}`
  }
  const scope = `:is(${row.scope.join(', ')})`
  if (!row.elements) return `${root} ${scope}`
  const self = row.elements.includes('&')
  const inner = row.elements.filter((element) => element !== '&')
  const except = row.except?.length ? `:not(${row.except.join(', ')})` : ''
  const parts = [`${root} ${scope} ${elementGroup(inner, except)}`]
  if (self) parts.unshift(`${root} ${scope}`)
  return parts.join(',\n')
}

/** The text of the runtime skin sheet. */
export function runtimeSkinSheetText(): string {
  return ROWS.filter((row) => Object.keys(row.sets).length > 0)
    .map((row) => {
      const important = row.important === false ? '' : ' !important'
      const body = Object.entries(row.sets)
        .map(([property, value]) => `  ${property}: ${value}${important};`)
        .join('\n')
      return `${selectorGroup(row)} {\n${body}\n}`
    })
    .join('\n')
}

/** Puts the sheet in (dark) as the last child of the head, or removes it (light). */
export function syncRuntimeSkinSheet(dark: boolean, doc: Document = document) {
  const existing = doc.getElementById(RUNTIME_SKIN_SHEET_ID)
  if (!dark) {
    existing?.remove()
    return
  }
  let sheet = existing as HTMLStyleElement | null
  if (!sheet) {
    sheet = doc.createElement('style')
    sheet.id = RUNTIME_SKIN_SHEET_ID
    sheet.type = 'text/css'
    sheet.textContent = runtimeSkinSheetText()
  }
  doc.head.appendChild(sheet)
}
