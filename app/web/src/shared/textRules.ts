// Text rules shared by the workflow cards, their history dialogs and the
// workflow page: clipping for list texts, the script's one-sentence-per-line
// form, keyword lists, and the title and tag forms the platforms accept.
//
// Lengths count characters (code points), so a cut never splits an emoji
// into half a surrogate pair.

const chars = (text: string) => Array.from(text)

const asText = (value: unknown) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value))

/** Whitespace runs become one blank; longer than `max` characters: the first `max` and "...". */
export function cutText(text: unknown, max: number): string {
  const flat = asText(text).replace(/\s+/g, ' ').trim()
  const list = chars(flat)
  return list.length > max ? list.slice(0, max).join('') + '...' : flat
}

const SENTENCE_ENDS = new Set('，,。.!！?？…；;：:')

// A point, comma or colon between two digits belongs to a number ("1.5 倍",
// "1,000", "12:30"): cutting there would leave "1." on a line of its own,
// which speech then drops as a list marker.
const NUMBER_MARKS = new Set(['.', '．', ',', ':', '：'])
const isDigit = (c: string | undefined) => !!c && /^[0-9０-９]$/.test(c)

/** One sentence per piece: lines, each cut after a sentence mark that a non-blank character follows. */
export function splitScriptLines(text: unknown): string[] {
  const pieces: string[] = []
  for (const line of asText(text).split(/\r\n|\r|\n/)) {
    const list = chars(line)
    let current = ''
    for (let index = 0; index < list.length; index++) {
      current += list[index]
      const next = list[index + 1]
      const inNumber = NUMBER_MARKS.has(list[index]) && isDigit(list[index - 1]) && isDigit(next)
      if (SENTENCE_ENDS.has(list[index]) && next !== undefined && !/\s/.test(next) && !inNumber) {
        pieces.push(current)
        current = ''
      }
    }
    pieces.push(current)
  }
  return pieces.map((piece) => piece.trim()).filter(Boolean)
}

/** A keyword list as lines: list items, or a text split at commas, "、" and line breaks. */
export function keywordLines(value: unknown): string {
  const parts = Array.isArray(value) ? value.map(asText) : asText(value).split(/[,，、\r\n]+/)
  return parts.map((part) => part.trim()).filter(Boolean).join('\n')
}

/** A title without marks and whitespace, cut to `max` characters (no "..."). */
export function cleanTitleText(text: unknown, max: number): string {
  const cleaned = asText(text)
    .replace(/\r\n|\r|\n/g, ' ')
    .replace(/[#【】「」"']/g, '')
    .replace(/\s+/g, '')
  return chars(cleaned).slice(0, max).join('')
}

export const MAX_TAGS = 5

/** At most five tags, joined by ", ". */
export function normalizeTags(text: unknown): string {
  return asText(text)
    .split(/[，,、;；]+/)
    .map((part) => part.trim())
    .filter(Boolean)
    .slice(0, MAX_TAGS)
    .join(', ')
}

/** The number of keywords in a words text: pieces between commas, "、" and whitespace. */
export function countKeywords(words: unknown): number {
  return asText(words).split(/[,，、\s]+/).filter(Boolean).length
}
