// The studio's own preview of a saved or generated scene page: shown over the
// source video in a frame, so the page must be transparent, must not play its
// own copy of the video, and must run without the render framework's files.
import { escapeHtml } from './types'

/**
 * A stand-in for the animation runtime the page loads from ./assets/gsap.min.js:
 * timelines whose from/to steps are applied with CSS transitions at their
 * positions, enough for the generated pages' entrance animations.
 */
const MINIMAL_TIMELINE_RUNTIME = String.raw`<script>
(function () {
  function targets(t) { return typeof t === 'string' ? Array.prototype.slice.call(document.querySelectorAll(t)) : [].concat(t || []); }
  function apply(list, vars, seconds) {
    list.forEach(function (el) {
      if (!el || !el.style) return;
      el.style.transition = seconds > 0 ? 'all ' + seconds + 's ease-out' : 'none';
      if (vars.opacity !== undefined) el.style.opacity = String(vars.opacity);
      var parts = [];
      if (vars.x !== undefined) parts.push('translateX(' + vars.x + 'px)');
      if (vars.y !== undefined) parts.push('translateY(' + vars.y + 'px)');
      if (vars.scale !== undefined) parts.push('scale(' + vars.scale + ')');
      if (parts.length) el.style.transform = parts.join(' ');
    });
  }
  function timeline() {
    var steps = [], api = {};
    function add(kind, t, a, b, at) { steps.push({ kind: kind, list: targets(t), from: a, to: b, at: typeof at === 'number' ? at : 0 }); return api; }
    api.from = function (t, vars, at) { return add('from', t, vars, null, at); };
    api.to = function (t, vars, at) { return add('to', t, null, vars, at); };
    api.fromTo = function (t, a, b, at) { return add('fromTo', t, a, b, at); };
    api.set = function (t, vars, at) { return add('set', t, null, vars, at); };
    api.seek = function (time) {
      steps.forEach(function (s) {
        var on = time >= s.at;
        if (s.from) apply(s.list, on ? { opacity: 1, x: 0, y: 0, scale: 1 } : s.from, on ? (s.to && s.to.duration) || 0.3 : 0);
        if (s.to && on) apply(s.list, s.to, s.to.duration || 0);
      });
      return api;
    };
    api.pause = function () { return api; };
    api.play = function () { return api; };
    api.progress = function () { return api; };
    api.duration = function () { return 0; };
    return api;
  }
  window.gsap = { timeline: timeline, to: function () { return timeline(); }, from: function () { return timeline(); }, set: function () {}, registerPlugin: function () {} };
})();
</script>`

const TRANSPARENT_RULES = `<style>
html,body,.stage-wrap,.stage,main.stage,.overlay,.composition-shot{background:transparent!important}
*{backdrop-filter:none!important;-webkit-backdrop-filter:none!important}
video.source-video,#source-video{display:none!important}
</style>`

/** The page made ready for the studio's frame over `sourceVideo` (a URL the page can load, or empty). */
export function transparentPreviewHtml(html: string, sourceVideo = ''): string {
  let page = html.replace(/<script[^>]*src=["']\.\/assets\/gsap\.min\.js["'][^>]*>\s*<\/script>/gi, MINIMAL_TIMELINE_RUNTIME)
  // Older pages named their seek function differently; the studio only calls the current names.
  page = page.replace(/window\.__seek\s*=/g, 'window.__previewSeek =')
  // Blur backdrops and click-to-play would cover or fight the studio's own controls.
  page = page.replace(/backdrop-filter\s*:\s*blur\([^)]*\)\s*;?/gi, '')
  page = page.replace(/document\.addEventListener\(\s*['"]click['"][^;]*?playAt[^;]*;/g, '')
  if (sourceVideo) {
    page = page.split('./source.mp4').join(escapeHtml(sourceVideo))
  } else {
    page = page.split('./source.mp4').join('')
    page = page.replace(/\bwith-source-video\b/g, 'without-source-video')
    page = page.replace(/<video\b[^>]*class=["'][^"']*\b(source-video|clip-video)\b[^"']*["'][^>]*>[\s\S]*?<\/video>/gi, '')
  }
  return page.includes('</head>') ? page.replace('</head>', `${TRANSPARENT_RULES}</head>`) : TRANSPARENT_RULES + page
}
