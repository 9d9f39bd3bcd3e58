// Fonts of a design must be loaded before its texts are measured, or the
// boxes are laid out in a fallback font and jump when the real one arrives.
import { builtinDesignFonts, ensureFontFaces, quoteFontFamily } from '@/fonts'
import { designFontFamilies } from '../canvas/designSource'

export const EDITOR_FONT_WEIGHTS = [400, 500, 700, 800, 900]
export const RENDERER_FONT_WEIGHTS = [400, 700, 900]

/** Registers the built-in design fonts under a key and asks the browser for every font the design names. */
export async function loadDesignFonts(json: unknown, options: { weights: number[]; key?: string }): Promise<void> {
  if (typeof document === 'undefined') return
  if (options.key) {
    try {
      await ensureFontFaces(builtinDesignFonts, options.key)
    } catch {
      // Without the files the browser falls back; the design still opens.
    }
  }
  const facility = document.fonts
  if (!facility) return
  const families = [...builtinDesignFonts.map((font) => quoteFontFamily(font.name)), ...designFontFamilies(json)]
  await Promise.all(
    families.flatMap((family) =>
      options.weights.map(async (weight) => {
        try {
          await withinLimit(facility.load(`${weight} 32px ${family}`))
        } catch {
          // A family the browser cannot parse or load is drawn in a fallback.
        }
      }),
    ),
  )
  try {
    await withinLimit(facility.ready)
  } catch {
    // Ready or not, drawing goes on.
  }
}

// A font face whose file never answers keeps the browser's load pending for
// a long time; a design must still open, drawn in the fallback.
export const FONT_LOAD_LIMIT_MS = 4000

function withinLimit<T>(work: Promise<T>): Promise<T | undefined> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const limit = new Promise<undefined>((resolve) => {
    timer = setTimeout(() => resolve(undefined), FONT_LOAD_LIMIT_MS)
  })
  return Promise.race([work, limit]).finally(() => clearTimeout(timer))
}
