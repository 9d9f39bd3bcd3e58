// The scene page's style sheet carries the components' own CSS as it came
// with the component (from the library or the maker's catalogue). The page is
// shown in the window and in the export's browser, which would fetch whatever
// that CSS names from the network. Every URL in the sheet (url(), src(), the
// strings of image-set(), image() and cross-fade(), @import) must therefore be
// inline data, one of the program's asset URLs or a path beside the page;
// anything else is replaced by `none`, which leaves that declaration or rule
// without effect. The sheet is read as the browser reads it (escapes,
// comments, unclosed strings and URLs included), by a tokenizer of the CSS
// syntax, so that no spelling of a URL slips through.
import { tokenize, TokenType, type CSSToken } from '@csstools/css-tokenizer'

const URL_FUNCTIONS = new Set(['url', 'src'])
const IMAGE_FUNCTIONS = new Set(['image-set', 'image', 'cross-fade'])
const VOID = ' none '

/** Whether a URL of the scene page stays on this machine: inline data, an asset URL, or a path resolved beside the page. */
export function isLocalSceneUrl(value: string): boolean {
  // What a URL parser passes over: spaces and controls at either end, tabs and line breaks anywhere.
  const url = value.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '')
  if (!url) return true
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(url)
  if (scheme) {
    const name = scheme[1].toLowerCase()
    if (name === 'data') return true
    return name === 'asset' && /^asset:\/\/localhost\//i.test(url)
  }
  // Without a scheme the reference resolves against the page's own place; a
  // file base is the strictest reading ("//host", "\\host" and "/\host" all name another machine there).
  try {
    const resolved = new URL(url, 'file:///scene/')
    return resolved.protocol === 'file:' && resolved.host === ''
  } catch {
    return false
  }
}

const nameOf = (token: CSSToken) => String((token[4] as { value?: unknown } | undefined)?.value ?? '').toLowerCase()
const plainName = (name: string) => name.replace(/^-[a-z0-9]+-/, '')
const valueOf = (token: CSSToken) => String((token[4] as { value?: unknown } | undefined)?.value ?? '')

/** The style sheet with every URL that would leave the machine replaced by `none`. */
export function localOnlyCss(css: string): string {
  const tokens = tokenize({ css })
  const out: string[] = []
  // The names of the functions open at this point ('' for a plain parenthesis).
  const open: string[] = []
  let importPrelude = false
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]
    const type = token[0]
    if (type === TokenType.EOF) break
    if (type === TokenType.URL || type === TokenType.BadURL) {
      out.push(type === TokenType.URL && isLocalSceneUrl(valueOf(token)) ? token[1] : VOID)
      continue
    }
    if (type === TokenType.Function && URL_FUNCTIONS.has(plainName(nameOf(token)))) {
      // url("…") or src("…"): the whole function stays only when every string in it is local.
      let depth = 1
      let local = true
      let end = i + 1
      for (; end < tokens.length && depth > 0; end++) {
        const inner = tokens[end]
        if (inner[0] === TokenType.EOF) break
        if (inner[0] === TokenType.Function || inner[0] === TokenType.OpenParen) depth++
        else if (inner[0] === TokenType.CloseParen) depth--
        else if (inner[0] === TokenType.String) local &&= isLocalSceneUrl(valueOf(inner))
        else if (inner[0] === TokenType.BadString || inner[0] === TokenType.URL || inner[0] === TokenType.BadURL) local = false
      }
      out.push(local ? tokens.slice(i, end).map((item) => item[1]).join('') : VOID)
      i = end - 1
      continue
    }
    if (type === TokenType.Function) open.push(plainName(nameOf(token)))
    else if (type === TokenType.OpenParen) open.push('')
    else if (type === TokenType.CloseParen) open.pop()
    else if (type === TokenType.AtKeyword) importPrelude = nameOf(token) === 'import'
    else if (type === TokenType.Semicolon || type === TokenType.OpenCurly || type === TokenType.CloseCurly) importPrelude = false
    else if (type === TokenType.String && (importPrelude || open.some((name) => IMAGE_FUNCTIONS.has(name))) && !isLocalSceneUrl(valueOf(token))) {
      out.push(VOID)
      continue
    }
    out.push(token[1])
  }
  return out.join('')
}
