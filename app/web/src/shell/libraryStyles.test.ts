import { afterEach, describe, expect, it } from 'vitest'
import { LIBRARY_STYLES_ID, loadLibraryStyles } from './libraryStyles'

describe('library style sheet', () => {
  afterEach(() => {
    document.head.innerHTML = ''
  })

  it('goes in once, ahead of the entry styles and the runtime skin sheet', () => {
    document.head.innerHTML = '<meta charset="utf-8"><link rel="stylesheet" href="entry.css"><style id="skin"></style>'
    loadLibraryStyles(document, 'library.css')
    loadLibraryStyles(document, 'library.css')
    const sheets = [...document.head.querySelectorAll('link[rel="stylesheet"], style')]
    expect(sheets.map((sheet) => sheet.id || sheet.getAttribute('href'))).toEqual([LIBRARY_STYLES_ID, 'entry.css', 'skin'])
    expect(sheets[0].getAttribute('href')).toBe('library.css')
  })

  it('goes last in a head without styles', () => {
    document.head.innerHTML = '<meta charset="utf-8">'
    loadLibraryStyles(document, 'library.css')
    expect(document.head.lastElementChild?.id).toBe(LIBRARY_STYLES_ID)
  })
})
