// Transcript de-duplication. Recognisers and the extraction tool sometimes
// hand back the whole text twice, or repeat single sentences; the copy step
// needs each sentence once. Every pass is linear or close to it, so a long
// transcript never stalls the card.

const PUNCTUATION = new Set('，。！？、；：,.!?;:"\'“”‘’（）()[]【】《》<>')
const SENTENCE_ENDS = new Set('，。！？；,.!?;')

const isDropped = (char: string) => PUNCTUATION.has(char) || /\s/.test(char)

/** The text without whitespace and punctuation, as a list of characters. */
function normalizedChars(text: string): string[] {
  return Array.from(text).filter((char) => !isDropped(char))
}

export function normalizeTranscript(text: string): string {
  return normalizedChars(text).join('')
}

/** Pieces after each sentence mark; a piece of punctuation alone joins the one before. */
export function splitTranscriptSentences(text: string): string[] {
  const pieces: string[] = []
  let current = ''
  for (const char of Array.from(text)) {
    current += char
    if (SENTENCE_ENDS.has(char)) {
      pieces.push(current)
      current = ''
    }
  }
  if (current) pieces.push(current)
  const sentences: string[] = []
  for (const piece of pieces) {
    const onlyMarks = Array.from(piece).every(isDropped) && Array.from(piece).some((char) => PUNCTUATION.has(char))
    if (onlyMarks && sentences.length) sentences[sentences.length - 1] += piece
    else sentences.push(piece)
  }
  return sentences
}

// The running text of kept sentences, with the positions of each character,
// so that "does this sentence appear in order" is a walk of binary searches.
class RunningText {
  text = ''
  private length = 0
  private positions = new Map<string, number[]>()

  append(chars: string[]) {
    for (const char of chars) {
      let list = this.positions.get(char)
      if (!list) this.positions.set(char, (list = []))
      list.push(this.length++)
    }
    this.text += chars.join('')
  }

  /** How many of the characters a greedy in-order walk finds. */
  inOrderMatches(chars: string[]): number {
    let at = -1
    let matched = 0
    for (const char of chars) {
      const list = this.positions.get(char)
      if (!list) continue
      let low = 0
      let high = list.length
      while (low < high) {
        const middle = (low + high) >> 1
        if (list[middle] > at) high = middle
        else low = middle + 1
      }
      if (low < list.length) {
        at = list[low]
        matched++
      }
    }
    return matched
  }
}

const MIN_LENGTH = 20
const SPLIT_WINDOW = 12
const MIN_HALF = 10
const MIN_FUZZY = 8
const FUZZY_SHARE = 0.78

/** The transcript with a doubled text cut to once and repeated sentences dropped. */
export function dedupeTranscript(input: unknown): string {
  const trimmed = String(input ?? '').trim()
  const chars = Array.from(trimmed)
  const normalized = normalizedChars(trimmed)
  if (chars.length < MIN_LENGTH || normalized.length < MIN_LENGTH) return trimmed

  // The whole text twice: cut where the second half of the normalised form starts.
  if (normalized.length % 2 === 0) {
    const half = normalized.length / 2
    if (normalized.slice(0, half).join('') === normalized.slice(half).join('')) {
      let kept = 0
      for (let index = 0; index < chars.length; index++) {
        if (isDropped(chars[index])) continue
        if (kept === half) return chars.slice(0, index).join('').trim()
        kept++
      }
    }
  }

  // Twice with something between the copies: a split near the middle with equal halves.
  const middle = Math.floor(chars.length / 2)
  for (let split = Math.max(1, middle - SPLIT_WINDOW); split <= Math.min(chars.length - 1, middle + SPLIT_WINDOW); split++) {
    const first = chars.slice(0, split).join('').trim()
    const second = chars.slice(split).join('').trim()
    if (!first || !second) continue
    const a = normalizeTranscript(first)
    if (a.length < MIN_HALF) continue
    if (a === normalizeTranscript(second)) return first
  }

  // Sentence by sentence.
  const running = new RunningText()
  const kept: string[] = []
  for (const sentence of splitTranscriptSentences(trimmed)) {
    const form = normalizedChars(sentence)
    if (!form.length) {
      if (kept.length) kept[kept.length - 1] += sentence
      else kept.push(sentence)
      continue
    }
    const text = form.join('')
    if (running.text.includes(text)) continue
    if (form.length >= MIN_FUZZY && running.inOrderMatches(form) >= FUZZY_SHARE * form.length) continue
    kept.push(sentence)
    running.append(form)
  }
  return kept.join('').trim()
}
