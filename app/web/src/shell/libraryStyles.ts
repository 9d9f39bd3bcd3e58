// The component library's full style sheet (about 360 KB) is read after the
// first frame: nothing the title bar or the splash draws uses it, and as a
// stylesheet of the document it would hold up the entry script and the first
// paint while the engine parses it. Its custom properties come with the entry
// styles, so the shell's own rules see them from the start.
import libraryStylesUrl from 'element-plus/dist/index.css?url'

export const LIBRARY_STYLES_ID = 'vorlane-library-styles'

/** Adds the sheet once, ahead of every other style of the head, so the
 *  cascade order stays the one of a bundled import: the library first, the
 *  application's and the views' own rules after it. */
export function loadLibraryStyles(doc: Document = document, href: string = libraryStylesUrl) {
  if (doc.getElementById(LIBRARY_STYLES_ID)) return
  const link = doc.createElement('link')
  link.id = LIBRARY_STYLES_ID
  link.rel = 'stylesheet'
  link.href = href
  doc.head.insertBefore(link, doc.head.querySelector('link[rel="stylesheet"], style'))
}
