import { describe, expect, it } from 'vitest'
import { dedupeTranscript, splitTranscriptSentences } from './copyTranscript'
import {
  ACCOUNT_REJECTED, EMPTY_RECOGNITION, isTimedList, recognitionStageError, recognizedSegments, recognizedText, serviceErrorText,
} from './copyRecognition'

const BLOCK = '今天给大家分享三个提高工作效率的实用方法，'
const KEY_HINT = '请检查语音识别 API Key 是否正确、过期，或是否填到了对应服务商。'
const QUOTA_HINT = '请检查语音识别账号是否欠费、余额不足、额度用尽，或模型权限未开通。'
const ADDRESS_HINT = '请检查语音识别接口地址和模型名称是否匹配当前服务商。'
const SERVER_HINT = '语音识别服务暂时异常，请稍后重试。'
const OTHER_HINT = '请检查音频处理后的地址是否可访问，以及模型地址、模型名称和 key 是否对应。'

describe('transcript de-duplication', () => {
  it.each([
    // Shorter than 20 characters, even when it repeats.
    ['好的好的好的好的', '好的好的好的好的'],
    ['  短句。短句。  ', '短句。短句。'],
    // The whole block twice: cut where the second copy starts, punctuation of the first kept.
    [`${BLOCK}${BLOCK}`, BLOCK],
    [`${BLOCK} ${BLOCK.replace('，', '。')}`, BLOCK],
    // Twice with a different mark between the copies: a split near the middle.
    ['第一点要早起锻炼身体保持健康！第一点要早起锻炼身体保持健康', '第一点要早起锻炼身体保持健康！'],
    // Sentence by sentence: an exact repeat and a near repeat (78 % in order) are dropped.
    [
      '我们先说第一个方法。每天早上先做最重要的事情。然后说第二个方法。每天早上先做最重要的事情。最后总结一下。',
      '我们先说第一个方法。每天早上先做最重要的事情。然后说第二个方法。最后总结一下。',
    ],
    [
      '坚持每天阅读半小时以上的好书。其实很简单。坚持每天阅读半小时的好书。',
      '坚持每天阅读半小时以上的好书。其实很简单。',
    ],
    // Short sentences (under 8 characters) are only dropped when they repeat exactly.
    ['这一点非常重要大家记住。记住了吗？这一点重要吗？当然重要。', '这一点非常重要大家记住。记住了吗？这一点重要吗？当然重要。'],
  ])('dedupeTranscript(%j)', (text, expected) => {
    expect(dedupeTranscript(text)).toBe(expected)
  })

  it('keeps a mark-only piece with its sentence and is quick on a long transcript', () => {
    expect(splitTranscriptSentences('好。。真的吗？！ 是')).toEqual(['好。。', '真的吗？！', ' 是'])
    const sentences = Array.from({ length: 4000 }, (_, index) => `这是第${index}句不同的内容用于测试性能。`).join('')
    const started = performance.now()
    expect(dedupeTranscript(sentences + sentences).length).toBe(sentences.length)
    expect(performance.now() - started).toBeLessThan(2000)
  })
})

describe('recognition replies', () => {
  it.each([
    [{ text: ' 顶层 ' }, '顶层'],
    [{ text: '', data: { text: '数据里' } }, '数据里'],
    [{ result: { text: '结果里' } }, '结果里'],
    [{ raw: { text: '原始' } }, '原始'],
    [{ data: { result: { text: '更深' } } }, '更深'],
    [{ data: { items: [] } }, ''],
  ])('recognizedText(%j)', (body, expected) => {
    expect(recognizedText(body)).toBe(expected)
  })

  const timed = [{ start: 0, end: 1, text: 'a' }]
  it.each([
    [{ segments: timed }, timed],
    [{ utterances: [{ beginTime: 0, endTime: 5 }] }, [{ beginTime: 0, endTime: 5 }]],
    [{ data: { sentences: timed } }, timed],
    [{ result: { timestamps: [[0, 100], [100, 200]] } }, [[0, 100], [100, 200]]],
    [{ raw: { words: [{ from: 1, to: 2 }] } }, [{ from: 1, to: 2 }]],
    // Not timed: no start/end pair, or single-element arrays; then found deeper.
    [{ segments: [{ text: 'x' }], data: { payload: { detail: { items: timed } } } }, timed],
    [{ segments: [[1]] }, []],
    // Deeper than four levels is not searched.
    [{ a: { b: { c: { d: { e: { segments: timed } } } } } }, []],
    [{ list: [{ inner: { timestamp: timed } }] }, timed],
  ])('recognizedSegments(%j)', (body, expected) => {
    expect(recognizedSegments(body)).toEqual(expected)
  })

  it('tells a timed list apart', () => {
    expect(isTimedList([{ start_time: 0, finish: 1 }])).toBe(true)
    expect(isTimedList([{ start: 0 }])).toBe(false)
    expect(isTimedList([])).toBe(false)
  })

  it.each([
    // A 401 without a message: the generic lead with the key hint.
    [{}, 401, undefined, `语音识别服务处理失败。${KEY_HINT}`],
    [{ success: true }, 200, EMPTY_RECOGNITION, `${EMPTY_RECOGNITION}。${OTHER_HINT}`],
    [{ message: '处理失败', code: 'InvalidApiKey' }, 400, undefined, `语音识别服务处理失败（错误码：InvalidApiKey）。${KEY_HINT}`],
    [{ raw: { errorMessage: 'Arrearage: 账户欠费' }, errorCode: 'Arrearage' }, 400, undefined, `Arrearage: 账户欠费（错误码：Arrearage）。${QUOTA_HINT}`],
    [{ data: { error: 'model not found' } }, 400, undefined, `model not found。${ADDRESS_HINT}`],
    [{ detail: '  ', reason: 'busy', statusCode: 503 }, 503, undefined, `busy（错误码：503）。${SERVER_HINT}`],
    [{ error: 'Cloud ASR failed' }, 403, undefined, `语音识别服务处理失败。${QUOTA_HINT}`],
    [null, undefined, undefined, `语音识别服务处理失败。${OTHER_HINT}`],
  ])('serviceErrorText(%j, %s)', (body, status, fallback, expected) => {
    expect(serviceErrorText(body, status, fallback)).toBe(expected)
  })

  it.each([
    ['授权校验失败，请重新登录。' + KEY_HINT, ACCOUNT_REJECTED],
    ['HTTP 401 Unauthorized', ACCOUNT_REJECTED],
    ['', `语音识别服务处理失败。${OTHER_HINT}`],
    ['Remote ASR failed', `语音识别服务处理失败。${OTHER_HINT}`],
    ['本地识别失败', '本地识别失败'],
  ])('recognitionStageError(%j)', (message, expected) => {
    expect(recognitionStageError(message)).toBe(expected)
  })
})
