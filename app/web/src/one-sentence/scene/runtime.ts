// The script inside every scene page: the clock, timing and animation of
// shots and timeline layers, transitions, the control messages of the parent
// window and the editing of layers. It is plain JavaScript kept as text, so
// the page carries it whole whatever the build does to the studio's code; it
// reads the `data` record written just before it.

export const SCENE_RUNTIME = String.raw`
(function () {
  var stage = document.querySelector('main.stage');
  if (!stage) return;
  var W = data.canvas.width, H = data.canvas.height, duration = Math.max(0, data.duration);
  var current = 0, playing = false, timer = null, lastTick = 0, scale = 1, editing = false, selectedId = '';
  var firedCues = {};
  var parentOrigin = data.parentOrigin || '';
  function clamp(v, a, b) { return Math.min(b, Math.max(a, v)); }
  function num(v, d) { v = parseFloat(v); return isFinite(v) ? v : d; }
  function ease(p) { return 1 - Math.pow(1 - clamp(p, 0, 1), 3); }
  function post(type, payload) {
    if (window.parent === window || !parentOrigin) return;
    var message = { type: type };
    for (var k in payload) message[k] = payload[k];
    window.parent.postMessage(message, parentOrigin);
  }
  function all(selector, root) { return Array.prototype.slice.call((root || document).querySelectorAll(selector)); }
  var shotEls = all('section.composition-shot');
  var timelineEls = all('[data-timeline-layer="true"]');
  var groupEls = all('.timeline-binding-shot');
  var snapX = stage.querySelector('[data-snap-line="x"]'), snapY = stage.querySelector('[data-snap-line="y"]');
  var badge = stage.querySelector('[data-drag-badge]');
  var sfx = document.createElement('div');
  sfx.className = 'composition-sfx';
  sfx.innerHTML = '<i></i><i></i><i></i>';
  stage.appendChild(sfx);

  function layerEl(id) {
    var found = null;
    all('[data-layer-id]').forEach(function (el) { if (el.getAttribute('data-layer-id') === id) found = el; });
    return found;
  }
  function isTemplate(el) { return el.getAttribute('data-track-id') === 'template_track' || (el.id || '').indexOf('template_') === 0; }

  // The look of a preset at progress p: opacity and transform.
  function presetState(preset, p, entering, el) {
    p = clamp(p, 0, 1);
    if (preset === 'fade') return { opacity: p, transform: '' };
    if (preset === 'pop') return { opacity: p, transform: 'scale(' + (0.88 + 0.12 * p) + ')' };
    if (preset === 'slide_up') return { opacity: p, transform: 'translateY(' + ((entering ? 42 : -42) * (1 - p)) + 'px)' };
    if (preset === 'slide_down') return { opacity: p, transform: 'translateY(' + ((entering ? -42 : 42) * (1 - p)) + 'px)' };
    if (preset === 'scan') {
      el.classList.add('timeline-scan');
      el.style.setProperty('--timeline-scan-x', (-120 + 240 * p) + '%');
      return { opacity: Math.max(0.28, p), transform: '' };
    }
    return null;
  }
  function baseTransform(el) { return el.getAttribute('data-base-transform') || ''; }
  function applyState(el, state) {
    var base = num(el.getAttribute('data-base-opacity'), 1);
    el.style.opacity = String(base * (state ? state.opacity : 1));
    el.style.transform = ((baseTransform(el) + ' ' + (state ? state.transform : '')).trim()) || '';
  }

  function drawTimelineLayer(el, t) {
    var start = num(el.getAttribute('data-start'), 0), end = num(el.getAttribute('data-end'), duration);
    var active = start <= t && t < end;
    el.classList.toggle('active', active);
    el.classList.remove('timeline-scan');
    el.style.zIndex = el.getAttribute('data-base-z-index') || '';
    if (!active) { el.style.opacity = '0'; el.style.transform = baseTransform(el); return; }
    var d = Math.max(0.01, num(el.getAttribute('data-animation-duration'), 0));
    var state = null;
    if (d > 0.01 && !(isTemplate(el) && !playing)) {
      var enterP = (t - start) / d, exitP = (end - t) / d;
      if (enterP < 1) state = presetState(el.getAttribute('data-enter-animation'), enterP, true, el);
      else if (exitP < 1) state = presetState(el.getAttribute('data-exit-animation'), exitP, false, el);
    }
    applyState(el, state);
  }

  function drawTransitions(t) {
    (data.timelineTransitions || []).forEach(function (tr) {
      if (t < tr.start || t > tr.end) return;
      var from = layerEl(tr.fromId), to = layerEl(tr.toId);
      if (!from || !to) return;
      var p = tr.end > tr.start ? (t - tr.start) / (tr.end - tr.start) : 1;
      var top = Math.max(num(from.getAttribute('data-base-z-index'), 0), num(to.getAttribute('data-base-z-index'), 0));
      to.style.zIndex = String(top + 1);
      from.classList.add('active'); to.classList.add('active');
      var out = tr.exit === 'slide_down' ? { opacity: 1, transform: '' } : presetState(tr.exit, 1 - p, false, from);
      var inn = tr.enter === 'slide_down' ? { opacity: 1, transform: 'translateY(' + (-(1 - ease(p)) * 100) + '%)' } : presetState(tr.enter, p, true, to);
      applyState(from, out);
      applyState(to, inn);
    });
  }

  function parseFrom(text) {
    var state = { tx: 0, ty: 0, s: 1, sx: 1 };
    var m;
    if ((m = /translateX\(([-\d.]+)px\)/.exec(text))) state.tx = parseFloat(m[1]);
    if ((m = /translateY\(([-\d.]+)px\)/.exec(text))) state.ty = parseFloat(m[1]);
    if ((m = /scale\(([-\d.]+)\)/.exec(text))) state.s = parseFloat(m[1]);
    if ((m = /scaleX\(([-\d.]+)\)/.exec(text))) state.sx = parseFloat(m[1]);
    return state;
  }
  function drawShotAnimations(t) {
    (data.animations || []).forEach(function (a) {
      var el = layerEl(a.targetLayerId);
      if (!el || el.getAttribute('data-timeline-layer') === 'true') return;
      var from = a.from || { opacity: 1 };
      var exit = a.params && a.params.phase === 'exit';
      var p = num(a.duration, 0) > 0 ? (t - num(a.start, 0)) / num(a.duration, 0) : 1;
      if (!exit && p <= 0) p = 0;
      var k = ease(p);
      if (exit) k = 1 - k;
      var f = parseFrom(from.transform || '');
      var opacity = num(from.opacity, 1) + (1 - num(from.opacity, 1)) * k;
      var transform = 'translate(' + f.tx * (1 - k) + 'px,' + f.ty * (1 - k) + 'px) scale(' + (f.s + (1 - f.s) * k) + ') scaleX(' + (f.sx + (1 - f.sx) * k) + ')';
      el.style.opacity = String(num(el.getAttribute('data-base-opacity'), 1) * opacity);
      el.style.transform = (baseTransform(el) + ' ' + transform).trim();
    });
  }

  function drawCues(t) {
    (data.audioCues || []).forEach(function (cue) {
      var since = t - num(cue.start, 0);
      if (since >= 0 && since <= 0.16 && !firedCues[cue.id]) {
        firedCues[cue.id] = true;
        sfx.classList.add('show');
        setTimeout(function () { sfx.classList.remove('show'); }, 220);
      }
    });
  }

  function syncVideos(root, active, t) {
    all('video', root).forEach(function (video) {
      if (!active) { if (!video.paused) video.pause(); return; }
      if (Math.abs((video.currentTime || 0) - t) > 0.18) { try { video.currentTime = t; } catch (e) {} }
      if (playing && video.paused) { var played = video.play(); if (played && played.catch) played.catch(function () {}); }
      if (!playing && !video.paused) video.pause();
    });
  }

  // The project's source video, put under the stage by the project save: it
  // follows the clock like a layer, and exactly while paused, because a paused
  // page is a frame being captured.
  var sourceVideo = document.getElementById('sourceVideo');
  function syncSourceVideo(t) {
    if (!sourceVideo) return;
    var limit = isFinite(sourceVideo.duration) ? sourceVideo.duration : t;
    var target = clamp(t, 0, limit);
    if (Math.abs((sourceVideo.currentTime || 0) - target) > (playing ? 0.18 : 0.001)) { try { sourceVideo.currentTime = target; } catch (e) {} }
    if (playing && sourceVideo.paused) { var played = sourceVideo.play(); if (played && played.catch) played.catch(function () {}); }
    if (!playing && !sourceVideo.paused) sourceVideo.pause();
  }

  function draw(t) {
    current = t;
    syncSourceVideo(t);
    var shots = data.shots || [];
    shotEls.forEach(function (el, i) {
      var s = num(el.getAttribute('data-start'), 0), e = num(el.getAttribute('data-end'), duration);
      var active = (s <= t && t < e) || (i === shots.length - 1 && t >= duration);
      el.classList.toggle('active', active);
      syncVideos(el, active, t);
    });
    groupEls.forEach(function (el) {
      var s = num(el.getAttribute('data-start'), 0), e = num(el.getAttribute('data-end'), duration);
      el.classList.toggle('active', s <= t && t < e);
    });
    timelineEls.forEach(function (el) {
      drawTimelineLayer(el, t);
      syncVideos(el, el.classList.contains('active'), t - num(el.getAttribute('data-start'), 0));
    });
    drawTransitions(t);
    drawShotAnimations(t);
    drawCues(t);
  }

  function stop() {
    playing = false;
    if (timer) { clearInterval(timer); timer = null; }
    all('video').forEach(function (v) { if (!v.paused) v.pause(); });
  }
  function playAt(t) {
    stop();
    playing = true;
    draw(clamp(num(t, 0), 0, duration));
    lastTick = Date.now();
    timer = setInterval(function () {
      var now = Date.now();
      var next = current + (now - lastTick) / 1000;
      lastTick = now;
      if (next >= duration) { draw(duration); stop(); return; }
      draw(next);
    }, 50);
  }
  function seek(t) { firedCues = {}; draw(clamp(num(t, 0), 0, duration)); }
  function setEditing(on) {
    editing = !!on;
    stage.classList.toggle('composition-editing', editing);
    if (editing) stop();
  }

  window.__previewSeek = seek;
  window.__previewPause = stop;
  window.__previewPlay = function () { playAt(0); };
  window.__previewPlayAt = playAt;
  window.__previewSetVolume = function () {};
  window.__setCompositionEditMode = setEditing;

  // Editing. Rects are canvas pixels read from the element's inline style.
  function rectOf(el) {
    return { x: num(el.style.left, 0), y: num(el.style.top, 0), width: num(el.style.width, 0), height: num(el.style.height, 0), unit: 'px' };
  }
  function place(el, r) {
    el.style.left = r.x + 'px'; el.style.top = r.y + 'px'; el.style.width = r.width + 'px'; el.style.height = r.height + 'px';
  }
  function select(el, elementId, notify) {
    all('.composition-layer.selected').forEach(function (other) { other.classList.remove('selected'); });
    all('.design-pack-element.selected').forEach(function (other) { other.classList.remove('selected'); });
    selectedId = el ? el.getAttribute('data-layer-id') : '';
    if (!el) return;
    el.classList.add('selected');
    var element = null;
    if (elementId) all('[data-design-element-id]', el).forEach(function (d) { if (d.getAttribute('data-design-element-id') === elementId) element = d; });
    if (element) element.classList.add('selected');
    if (notify) post('one-sentence-composition-layer-selected', { layerId: selectedId, elementId: elementId || '', elementKind: element ? element.getAttribute('data-design-element-kind') : '', rect: rectOf(el) });
  }
  function snapTargets(skip) {
    var xs = [0, W / 2, W], ys = [0, H / 2, H];
    all('.composition-layer').forEach(function (el) {
      if (el === skip || el.style.display === 'none') return;
      var r = rectOf(el);
      if (!r.width || String(el.style.width).indexOf('%') >= 0) return;
      xs.push(r.x, r.x + r.width / 2, r.x + r.width);
      ys.push(r.y, r.y + r.height / 2, r.y + r.height);
    });
    return { xs: xs, ys: ys };
  }
  // The nearest snap of a box's edges and centre within the threshold: the offset to move by, or null.
  function snapAxis(start, size, targets, threshold) {
    var best = null;
    [start, start + size / 2, start + size].forEach(function (edge) {
      targets.forEach(function (target) {
        var d = target - edge;
        if (Math.abs(d) <= threshold && (best === null || Math.abs(d) < Math.abs(best.d))) best = { d: d, at: target };
      });
    });
    return best;
  }
  function showSnap(line, at, axis) {
    if (!line) return;
    if (at === null) { line.classList.remove('show'); return; }
    line.classList.add('show');
    if (axis === 'x') line.style.left = at + 'px'; else line.style.top = at + 'px';
  }
  function showBadge(r) {
    if (!badge) return;
    badge.classList.add('show');
    badge.textContent = 'X ' + Math.round(r.x) + '  Y ' + Math.round(r.y) + '  ' + Math.round(r.width) + 'x' + Math.round(r.height);
    badge.style.left = r.x + 'px';
    badge.style.top = Math.max(0, r.y - 40) + 'px';
  }
  function hideMarks() {
    showSnap(snapX, null); showSnap(snapY, null);
    if (badge) badge.classList.remove('show');
  }
  // The moved or resized box: inside the canvas, snapped, at least 72 x 48.
  function settle(el, r, mode) {
    var threshold = Math.max(6, 10 / scale);
    var targets = snapTargets(el);
    r.width = Math.min(Math.max(72, r.width), W);
    r.height = Math.min(Math.max(48, r.height), H);
    var sx = snapAxis(r.x, r.width, targets.xs, threshold), sy = snapAxis(r.y, r.height, targets.ys, threshold);
    if (mode === 'move') {
      if (sx) r.x += sx.d;
      if (sy) r.y += sy.d;
    }
    r.x = clamp(r.x, 0, W - r.width);
    r.y = clamp(r.y, 0, H - r.height);
    showSnap(snapX, sx ? sx.at : null, 'x');
    showSnap(snapY, sy ? sy.at : null, 'y');
    return r;
  }
  var drag = null;
  stage.addEventListener('pointerdown', function (event) {
    if (!editing) return;
    var el = event.target.closest ? event.target.closest('.composition-layer') : null;
    if (!el || el.getAttribute('data-locked') === 'true') return;
    var element = event.target.closest('[data-design-element-id]');
    select(el, element ? element.getAttribute('data-design-element-id') : '', true);
    var handle = event.target.closest('[data-resize]');
    drag = { el: el, x: event.clientX, y: event.clientY, before: rectOf(el), mode: handle ? handle.getAttribute('data-resize') : 'move' };
    if (stage.setPointerCapture && event.pointerId !== undefined) { try { stage.setPointerCapture(event.pointerId); } catch (e) {} }
    event.preventDefault();
  });
  stage.addEventListener('pointermove', function (event) {
    if (!drag) return;
    var dx = (event.clientX - drag.x) / scale, dy = (event.clientY - drag.y) / scale;
    var b = drag.before, r = { x: b.x, y: b.y, width: b.width, height: b.height, unit: 'px' };
    var m = drag.mode;
    if (m === 'move') { r.x += dx; r.y += dy; }
    else {
      if (m.indexOf('e') >= 0) r.width = b.width + dx;
      if (m.indexOf('s') >= 0) r.height = b.height + dy;
      if (m.indexOf('w') >= 0) { r.width = Math.max(72, b.width - dx); r.x = b.x + b.width - r.width; }
      if (m.indexOf('n') >= 0) { r.height = Math.max(48, b.height - dy); r.y = b.y + b.height - r.height; }
    }
    place(drag.el, settle(drag.el, r, m === 'move' ? 'move' : 'resize'));
    showBadge(rectOf(drag.el));
  });
  function endDrag() {
    if (!drag) return;
    var el = drag.el, before = drag.before;
    drag = null;
    hideMarks();
    var after = rectOf(el);
    if (after.x !== before.x || after.y !== before.y || after.width !== before.width || after.height !== before.height)
      post('one-sentence-composition-layer-update', { layerId: el.getAttribute('data-layer-id'), rect: after, beforeRect: before });
  }
  stage.addEventListener('pointerup', endDrag);
  stage.addEventListener('pointercancel', endDrag);
  window.addEventListener('keydown', function (event) {
    if (!editing) return;
    var key = (event.key || '').toLowerCase();
    if ((event.ctrlKey || event.metaKey) && (key === 'z' || key === 'y')) {
      post('one-sentence-composition-history', { direction: key === 'y' || event.shiftKey ? 'redo' : 'undo' });
      event.preventDefault();
      return;
    }
    var el = selectedId ? layerEl(selectedId) : null;
    if (!el || el.getAttribute('data-locked') === 'true') return;
    var step = event.shiftKey ? 10 : 1, before = rectOf(el), r = rectOf(el);
    if (key === 'arrowleft') r.x -= step; else if (key === 'arrowright') r.x += step;
    else if (key === 'arrowup') r.y -= step; else if (key === 'arrowdown') r.y += step; else return;
    event.preventDefault();
    place(el, settle(el, r, 'move'));
    hideMarks();
    post('one-sentence-composition-layer-update', { layerId: selectedId, rect: rectOf(el), beforeRect: before });
  });
  document.addEventListener('click', function () { if (!editing) playAt(current >= duration ? 0 : current); });

  // Control messages are taken from the parent window only.
  window.addEventListener('message', function (event) {
    if (event.source !== window.parent || window.parent === window) return;
    var message = event.data;
    if (!message || typeof message !== 'object' || message.type !== 'one-sentence-preview-control') return;
    var value = message.value;
    switch (message.command) {
      case 'seek': seek(value); break;
      case 'pause': stop(); break;
      case 'volume': break;
      case 'play': playAt(0); break;
      case 'playAt': playAt(value); break;
      case 'compositionEdit': setEditing(value && value.enabled); break;
      case 'selectCompositionLayer': select(value && value.layerId ? layerEl(String(value.layerId)) : null, value && value.elementId ? String(value.elementId) : '', false); break;
      case 'previewTimelineLayerTiming':
        var el = value && layerEl(String(value.id));
        if (el && el.getAttribute('data-timeline-layer') === 'true') {
          if (isFinite(value.start)) el.setAttribute('data-start', String(value.start));
          if (isFinite(value.end)) el.setAttribute('data-end', String(value.end));
          draw(current);
        }
        break;
    }
  });

  function fit() {
    var wrap = stage.parentElement || document.body;
    var vw = wrap.clientWidth || window.innerWidth, vh = wrap.clientHeight || window.innerHeight;
    scale = Math.min(vw / W, vh / H) || 1;
    stage.style.transform = 'translate(-50%, -50%) scale(' + scale + ')';
  }
  // A picture layer takes its image's aspect ratio: height from width, inside the canvas, centred on the old box.
  function fitPictures() {
    timelineEls.forEach(function (el) {
      if (!el.classList.contains('layer-image') || el.style.width.indexOf('%') >= 0) return;
      var img = el.querySelector('img');
      if (!img) return;
      function apply() {
        if (!img.naturalWidth || !img.naturalHeight) return;
        var before = rectOf(el), r = rectOf(el);
        r.height = Math.min(H, before.width * img.naturalHeight / img.naturalWidth);
        if (r.height === H) r.width = Math.min(W, H * img.naturalWidth / img.naturalHeight);
        r.x = clamp(before.x + (before.width - r.width) / 2, 0, W - r.width);
        r.y = clamp(before.y + (before.height - r.height) / 2, 0, H - r.height);
        if (Math.abs(r.height - before.height) < 0.5 && Math.abs(r.width - before.width) < 0.5) return;
        place(el, r);
        post('one-sentence-composition-layer-update', { layerId: el.getAttribute('data-layer-id'), rect: rectOf(el), beforeRect: before });
      }
      if (img.complete) apply(); else img.addEventListener('load', apply, { once: true });
    });
  }
  window.addEventListener('resize', fit);
  fit();
  draw(0);
  fitPictures();
})();
`
