export declare const ENGINE_PACKAGE: 'vezaza'
export declare const ENGINE_VERSION: '1.8.0'
export declare const ENGINE_RASTERIZER: 'vezaza-offscreen-canvas2d'

export interface GradientStop { color: string; offset: number }
export interface ScanBand { color: string; width: number; speed: number; opacity: number }
export interface Bounce { amplitude: number; speed: number }

export interface EngineInput {
  engine: 'vezaza'
  version: '1.8.0'
  text: string
  time: number
  width: number
  height: number
  padding: number
  font: { family: string; size: number; weight: number; style: 'italic' | 'normal'; lineHeight: number; tracking: number }
  fill: { type: 'solid' | 'gradient'; color: string; stops: GradientStop[]; angle: number }
  stroke: { color: string; width: number; lineJoin: string } | null
  shadow: { color: string; blur: number; offsetX: number; offsetY: number } | null
  glow: { color: string; radius: number; intensity: number } | null
  skew: number
  scan: ScanBand | null
  bounce: Bounce | null
}

export interface AlphaCrop { left: number; top: number; width: number; height: number; evalWidth: number; evalHeight: number }

type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D

/** The engine input of a studio text effect record at a time and raster size. */
export declare function createEngineInput(effect: unknown, time: number, size: { width: number; height: number }): EngineInput
/** The font families a render of the input needs. */
export declare function inputFontFamilies(input: EngineInput): string[]
/** Draws the input on a cleared context of its size. */
export declare function renderEngineFrame(context: Ctx2D, input: EngineInput): void
/** The smallest box of pixels with any alpha, or null when all are transparent. */
export declare function scanAlphaBounds(data: Uint8ClampedArray, width: number, height: number): AlphaCrop | null
