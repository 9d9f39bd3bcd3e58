// Cutting-view benchmark (not a test): the words of a one-hour talk (about
// 20,000 words in about 2,000 recognised phrases with pauses) are built from a
// recognition reply, grouped into subtitle lines and turned into the player's
// skip intervals for a selection of every pause and every tenth word; each
// rebuild is timed, and the median and worst of 30 runs are reported.
//
//     cd app/web && npx vite-node --root ../.. ../../bench/cutting_transcript_bench.ts
import { performance } from 'node:perf_hooks'
import { buildOralWordsFromAsr, readAsrReply } from '../app/web/src/views/cutting/oralWords'
import { buildTranscriptLines, currentWordIndex, skipIntervalsOf, visibleLines } from '../app/web/src/views/cutting/transcriptLines'

const HOUR = 3600
const PHRASES = ['今天我们聊一聊短视频剪辑', '嗯', '这个方法其实很简单', '第一步先把停顿剪掉', '然后呢把重复的句子删掉', '最后加上字幕就可以了']

function hourLongReply() {
  const segments: { start: number; end: number; text: string }[] = []
  let clock = 0.5
  let n = 0
  while (clock < HOUR - 3) {
    const phrase = PHRASES[n % PHRASES.length] + (n % 3 === 2 ? '。' : '，')
    const length = Array.from(phrase).length * 0.15
    // Times in milliseconds, as the vendor relay writes them.
    segments.push({ start: Math.round(clock * 1000), end: Math.round((clock + length) * 1000), text: phrase })
    clock += length + (n % 4 === 0 ? 0.9 : 0.15)
    n++
  }
  return { success: true, data: { result: { text: segments.map((segment) => segment.text).join(''), sentences: segments } } }
}

function time<T>(work: () => T): [T, number] {
  const start = performance.now()
  const value = work()
  return [value, performance.now() - start]
}

const stats = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b)
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] }
}

const reply = hourLongReply()
const runs = { words: [] as number[], lines: [] as number[], skips: [] as number[], view: [] as number[], total: [] as number[] }
let counts = { words: 0, gaps: 0, lines: 0, intervals: 0 }
for (let run = 0; run < 30; run++) {
  const [read, readTime] = time(() => readAsrReply(reply))
  const [words, wordsTime] = time(() => buildOralWordsFromAsr(read.text, read.segments, HOUR))
  const [lines, linesTime] = time(() => buildTranscriptLines(words))
  const selection = new Set<number>()
  words.forEach((word, index) => {
    if (word.isGap || index % 10 === 0) selection.add(index)
  })
  const [intervals, skipsTime] = time(() => skipIntervalsOf(words, selection))
  // What the viewer does per selection change and per playhead move.
  const [, viewTime] = time(() => {
    visibleLines(lines, words, selection, { preview: true, search: '', category: 'all' })
    currentWordIndex(words, HOUR / 2)
  })
  runs.words.push(readTime + wordsTime)
  runs.lines.push(linesTime)
  runs.skips.push(skipsTime)
  runs.view.push(viewTime)
  runs.total.push(readTime + wordsTime + linesTime + skipsTime)
  counts = { words: words.filter((word) => !word.isGap).length, gaps: words.filter((word) => word.isGap).length, lines: lines.length, intervals: intervals.length }
}

console.log(`one-hour talk: ${counts.words} words, ${counts.gaps} pauses, ${counts.lines} lines, ${counts.intervals} skip intervals`)
for (const [name, values] of Object.entries(runs)) {
  const { median, worst } = stats(values)
  console.log(`${name.padEnd(6)} median ${median.toFixed(2)} ms, worst ${worst.toFixed(2)} ms`)
}
