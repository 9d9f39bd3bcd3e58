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
          await facility.load(`${weight} 32px ${family}`)
        } catch {
          // A family the browser cannot parse or load is drawn in a fallback.
        }
      }),
    ),
  )
  try {
    await facility.ready
  } catch {
    // Ready or not, drawing goes on.
  }
}
