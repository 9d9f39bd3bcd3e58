// The page's form of the back end's log redaction, for error texts that are
// shown or stored: tool output and service replies can carry signed links,
// bearer tokens and keys.

const BEARER = /\bbearer\s+[A-Za-z0-9._~+/=-]+/gi
const URL_PATTERN = /\b(?:https?|wss?|ftp):\/\/[^\s"'<>]+/gi
// Secret-bearing fields in JSON, query and key=value forms, snake_case and camelCase.
const FIELD = /("?\b(?:api[_-]?key|access[_-]?token|token|secret|password|authorization)"?\s*[:=]\s*)("(?:[^"\\]|\\.)*"|[^\s,&;}\]]+)/gi

export function redactText(text: unknown): string {
  const value = typeof text === 'string' ? text : String(text ?? '')
  return value
    .replace(BEARER, 'Bearer [REDACTED]')
    .replace(URL_PATTERN, '[REDACTED_URL]')
    .replace(FIELD, (_match, key: string, secret: string) => {
      if (secret === 'Bearer') return key + secret
      return key + (secret.startsWith('"') ? '"[REDACTED]"' : '[REDACTED]')
    })
}
