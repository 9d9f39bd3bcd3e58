// The style sheet of a scene page (its base rules; the components' own CSS is appended).

/** The rules of design packs alone, for the studio's live renderer. */
export function designPackStyleSheet(): string {
  return sceneStyleSheet('transparent', 'transparent')
    .split('\n')
    .filter((rule) => /design|dynamic-category|overflow-/.test(rule))
    .join('\n')
}

/** The scene page's text face, also where its layers are drawn outside the page. */
export const SCENE_FONT_FAMILY = 'Inter,"PingFang SC","Microsoft YaHei",Arial,sans-serif'

export function sceneStyleSheet(pageBackground: string, stageBackground: string): string {
  return `
html,body{width:100%;height:100%;margin:0;background:${pageBackground};overflow:hidden;font-family:${SCENE_FONT_FAMILY}}
.stage-wrap{position:relative;width:100%;height:100%;overflow:hidden}
.stage{position:absolute;left:50%;top:50%;transform-origin:center center;background:${stageBackground};overflow:hidden}
.composition-shot,.timeline-binding-shot{position:absolute;inset:0;opacity:0;pointer-events:none}
.composition-shot.active,.timeline-binding-shot.active{opacity:1}
.composition-shot.active{pointer-events:auto}
.composition-layer{position:absolute;box-sizing:border-box;overflow:hidden;opacity:var(--layer-opacity,1);pointer-events:auto}
.layer-text,.layer-subtitle,.layer-card,.layer-hud,.layer-sticker{display:flex;align-items:center;justify-content:center;padding:22px;white-space:pre-wrap;word-break:break-word;overflow-wrap:anywhere}
.layer-text[style*="text-align:left"],.layer-subtitle[style*="text-align:left"],.layer-card[style*="text-align:left"]{justify-content:flex-start}
.layer-text[style*="text-align:right"],.layer-subtitle[style*="text-align:right"],.layer-card[style*="text-align:right"]{justify-content:flex-end}
.card-fill{position:absolute;inset:0;border-radius:inherit;background:linear-gradient(135deg,rgba(255,255,255,.08),transparent)}
.layer-card>:not(.card-fill,.timeline-binding-shot,.component-design-pack),.layer-hud>:not(.card-fill,.timeline-binding-shot,.component-design-pack),.layer-sticker>:not(.card-fill,.timeline-binding-shot,.component-design-pack){position:relative}
.stage-wrap>video.source-video{position:absolute;inset:0;width:100%;height:100%;object-fit:contain;object-position:center;background:#000}
.composition-layer>video,.composition-layer>img{position:absolute;inset:0;width:100%;height:100%;object-position:center}
.fit-cover>video,.fit-cover>img{object-fit:cover}
.fit-contain>video,.fit-contain>img{object-fit:contain}
.fit-fill>video,.fit-fill>img{object-fit:fill}
.layer-avatar_pip{border-radius:999px;clip-path:inset(0 round 999px)}
.component-design-pack{position:absolute;inset:0;z-index:1;container-type:size;overflow:hidden;border-radius:inherit;background:inherit}
.component-design-layer,.layer-progress-line{padding:0}
.design-pack-element{position:absolute;box-sizing:border-box;display:grid;align-content:center;padding:0 .18em;overflow:hidden;color:inherit;font-weight:950;line-height:1.15;text-align:left}
.design-pack-element.kind-text{justify-items:start}
.design-pack-element.kind-shape:has(.design-text-content:empty){color:transparent}
.design-pack-element.kind-shape .design-text-content:empty{display:none}
.design-pack-element.kind-image{border:1px dashed rgba(255,255,255,.28)}
.design-pack-element.kind-image img{width:100%;height:100%;object-fit:cover}
.design-text-content{display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:var(--element-lines,1);overflow:hidden;overflow-wrap:anywhere;text-align:inherit}
.overflow-clip .design-text-content{text-overflow:clip}
.overflow-ellipsis .design-text-content,.overflow-auto_scale .design-text-content{text-overflow:ellipsis}
.overflow-expand .design-text-content{display:block;-webkit-line-clamp:unset;overflow:visible}
.dynamic-category-element{padding:0;border:0;background:transparent}
.dynamic-category-cards{display:grid;grid-template-columns:repeat(var(--category-columns,2),minmax(0,1fr));gap:12px;padding:10px;width:100%;height:100%;box-sizing:border-box}
.dynamic-category-card{display:grid;gap:8px;padding:14px 16px;border:4px solid #38A8FF;border-radius:10px;background:rgba(15,23,42,.5);box-shadow:0 14px 28px rgba(15,23,42,.18)}
.dynamic-category-card b{font-size:clamp(12px,min(2cqw,3.56cqh),22px);font-weight:950}
.dynamic-category-card b:empty{display:none}
.dynamic-category-card strong{color:#fff;font-size:clamp(14px,min(3cqw,5.33cqh),34px);font-weight:950;line-height:1.12}
.template-render-pack{position:absolute;inset:0;z-index:1;container-type:size;display:flex;flex-direction:column;justify-content:center;gap:14px;padding:26px 30px;box-sizing:border-box;color:#fff;background:linear-gradient(135deg,rgba(7,14,23,.86),rgba(15,23,42,.62));box-shadow:inset 0 0 0 2px rgba(120,181,255,.46),0 18px 44px rgba(0,0,0,.28);text-shadow:0 4px 12px rgba(0,0,0,.68)}
.template-render-pack small{color:#78b5ff;font-size:clamp(16px,4cqw,28px);font-weight:950}
.template-render-pack strong{font-size:clamp(24px,7cqw,56px);font-weight:950;line-height:1.08}
.template-render-pack p,.template-render-pack span{color:rgba(255,255,255,.88);font-size:clamp(16px,3.2cqw,28px);font-weight:850;margin:0}
.template-render-visual div{display:grid;grid-template-columns:1fr 1fr;gap:12px}
.template-render-visual b{padding:12px 14px;border-radius:10px;background:rgba(255,255,255,.1);border:1px solid rgba(255,255,255,.16);font-size:clamp(15px,3.1cqw,24px);font-weight:900}
.template-render-visual b i{display:inline-grid;place-items:center;width:1.8em;height:1.8em;margin-right:.4em;border-radius:50%;background:#2f6df6;font-style:normal}
.template-render-hud em{position:absolute;right:24px;top:22px;width:104px;height:72px;display:grid;place-items:center;border-radius:12px;background:rgba(255,202,99,.14);border:1px solid rgba(255,202,99,.42);color:#ffca63;font-size:clamp(24px,7cqw,46px);font-style:normal}
.template-render-hud i,.template-render-progress i{display:block;width:var(--value,67%);height:10px;border-radius:999px;background:linear-gradient(90deg,#38a8ff,#50ed72);box-shadow:0 0 14px rgba(80,237,114,.34)}
.template-render-progress{padding:0;box-shadow:none;background:rgba(255,255,255,.14)}
.template-render-progress i{height:100%}
.composition-sfx{position:absolute;right:24px;bottom:24px;z-index:80;display:flex;gap:6px;opacity:0;transform:translateY(10px);transition:opacity .22s,transform .22s;pointer-events:none}
.composition-sfx.show{opacity:1;transform:none}
.composition-sfx i{width:10px;height:10px;border-radius:50%;background:#facc15;box-shadow:0 0 10px rgba(250,204,21,.8)}
.timeline-scan::after{content:"";position:absolute;inset:0;background:linear-gradient(105deg,transparent 30%,rgba(255,255,255,.46) 45%,transparent 60%);transform:translateX(var(--timeline-scan-x,-120%));mix-blend-mode:screen;pointer-events:none}
.composition-layer.selected{outline:3px solid rgba(250,204,21,.95);outline-offset:4px;box-shadow:0 0 0 8px rgba(250,204,21,.18);z-index:9999!important;overflow:visible}
.composition-snap-line{position:absolute;display:none;background:rgba(45,212,191,.95);z-index:10000;pointer-events:none}
.composition-snap-line.x{top:0;bottom:0;width:2px}
.composition-snap-line.y{left:0;right:0;height:2px}
.composition-snap-line.show{display:block}
.composition-resize-handle{position:absolute;display:none;width:18px;height:18px;margin:-9px 0 0 -9px;border-radius:50%;background:#0ea5e9;z-index:3}
.composition-editing .composition-layer.selected:not([data-locked="true"]) .composition-resize-handle{display:block;background:#facc15}
.composition-resize-handle[data-resize="nw"]{left:0;top:0;cursor:nwse-resize}
.composition-resize-handle[data-resize="n"]{left:50%;top:0;cursor:ns-resize}
.composition-resize-handle[data-resize="ne"]{left:100%;top:0;cursor:nesw-resize}
.composition-resize-handle[data-resize="e"]{left:100%;top:50%;cursor:ew-resize}
.composition-resize-handle[data-resize="se"]{left:100%;top:100%;cursor:nwse-resize}
.composition-resize-handle[data-resize="s"]{left:50%;top:100%;cursor:ns-resize}
.composition-resize-handle[data-resize="sw"]{left:0;top:100%;cursor:nesw-resize}
.composition-resize-handle[data-resize="w"]{left:0;top:50%;cursor:ew-resize}
.composition-drag-badge{position:absolute;display:none;padding:4px 10px;border-radius:6px;background:rgba(15,23,42,.88);color:#fff;font:bold 22px/1.3 Inter,Arial,sans-serif;z-index:10001;pointer-events:none;white-space:pre}
.composition-drag-badge.show{display:block}
.design-pack-element.selected{outline:3px solid rgba(34,211,238,.98)}
`
}
